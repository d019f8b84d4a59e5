/*
 * Turns a base address text into a client and sends single requests through it. The address passes
 * one policy check before a client exists, and each request path is then resolved against it and
 * checked again, so the origin cannot change between building and sending. Copies of a client
 * share one session behind a mutex, held for a whole transfer. Failures come back as an
 * ApiErrorKind; when a sink stops the answer, the caller has to ask the sink for the precise
 * reason.
 */
#include "api/api_client.hpp"

#include <array>
#include <mutex>
#include <utility>
#include <vector>

#include "build_config.hpp"
#include "core/secret.hpp"
#include "core/utf8.hpp"
#include "net/build_transport.hpp"

namespace tamsel::api {
namespace {

bool is_apex_or_subdomain(std::string_view host, std::string_view apex) {
    if (host == apex) return true;
    // With the apex "example.org", "api.example.org" passes, while "myexample.org" fails because
    // the byte before the suffix is not a dot. The size test demands at least one byte before that
    // dot, so ".example.org" fails too, and it keeps the index below from wrapping.
    return host.size() > apex.size() + 1 && host.ends_with(apex) &&
           host[host.size() - apex.size() - 1] == '.';
}

std::unexpected<ApiErrorKind> fail(ApiErrorKind kind) {
    return std::unexpected(kind);
}

}  // namespace

std::string_view to_string(ApiErrorKind kind) {
    switch (kind) {
        case ApiErrorKind::NotConfigured:
            return "NotConfigured";
        case ApiErrorKind::PolicyRejected:
            return "PolicyRejected";
        case ApiErrorKind::Transport:
            return "Transport";
        case ApiErrorKind::Unauthorized:
            return "Unauthorized";
        case ApiErrorKind::Unavailable:
            return "Unavailable";
        case ApiErrorKind::InvalidResponse:
            return "InvalidResponse";
        case ApiErrorKind::Rejected:
            return "Rejected";
    }
    // Reached only by a value outside the enumerators; with no default label the compiler can warn
    // when a new kind lacks its case.
    return "unknown API failure";
}

std::string built_in_base_address() {
    std::string address = "https://";
    address += build::apex_domain;
    address += '/';
    return address;
}

std::expected<net::Url, ApiErrorKind> check_base_address(std::string_view text) {
    text = core::trim_white_space(text);
    if (text.empty()) return fail(ApiErrorKind::NotConfigured);
    auto url = net::parse_url(text);
    if (!url) return fail(ApiErrorKind::PolicyRejected);
    const bool allowed =
        url->username().empty() && url->password().empty() && !url->query().has_value() &&
        !url->fragment().has_value() && url->pathname() == "/" && !url->hostname().empty() &&
        url->scheme() == net::Scheme::Https &&
        is_apex_or_subdomain(url->hostname(), build::apex_domain) && url->port_number() == 443;
    if (!allowed) return fail(ApiErrorKind::PolicyRejected);
    return std::move(*url);
}

ApiMode mode_for_host(std::string_view host) {
    // A plain substring search over the whole host, apex included; it is case-sensitive and relies
    // on the lower-casing done by the URL parser.
    return host.find("staging") != std::string_view::npos ? ApiMode::Staging : ApiMode::Production;
}

net::HttpSettings api_http_settings() {
    // Only the two time-outs are replaced; every other setting stays as the launcher's common
    // settings have it.
    net::HttpSettings settings = net::launcher_http_settings();
    settings.connect_timeout = api_connect_timeout;
    settings.total_timeout = api_total_timeout;
    return settings;
}

// One HTTP session serves one request at a time; copies of a client take turns on it.
struct ApiClient::Shared {
    explicit Shared(net::HttpSession session) : session(std::move(session)) {}
    std::mutex mutex;
    net::HttpSession session;
};

// Private, so a client comes only from build_api_client, after its address has passed the policy.
ApiClient::ApiClient(net::Url base_url, std::shared_ptr<Shared> http, ApiMode mode)
    : base_url_(std::move(base_url)), http_(std::move(http)), mode_(mode) {}

std::expected<net::Url, ApiErrorKind> ApiClient::endpoint(std::string_view path) const {
    auto url = base_url_.resolve(path);
    // A reference such as "//elsewhere/" resolves fine but would carry the token to another host
    // (and one with credentials would add its own authorisation).
    if (!url || url->origin() != base_url_.origin() || url->includes_credentials()) {
        return fail(ApiErrorKind::PolicyRejected);
    }
    return std::move(*url);
}

std::expected<net::HttpHead, ApiErrorKind> ApiClient::send(
    const ApiRequest& request, net::HttpSink& sink, const concurrency::CancelToken* cancel) const {
    // Resolved before anything is assembled, so a refused path never touches the session or the
    // token.
    auto url = endpoint(request.path);
    if (!url) return fail(url.error());

    net::HttpRequest http{.method = request.method,
                          .url = std::move(*url),
                          .headers = {},
                          .sensitive_headers = {},
                          .body = {},
                          .deadline = {}};
    // curl sends the same by default; written out so the wire does not depend on its version.
    http.headers.push_back({"Accept", "*/*"});
    if (request.json_body) {
        http.headers.push_back({"Content-Type", "application/json"});
        // The body starts empty and the length is known, so this allocates once and leaves no
        // outgrown buffer that the wipe would miss.
        http.body.assign(request.json_body->begin(), request.json_body->end());
    }
    if (request.bearer) {
        // Built at its final size, so no reallocation leaves a copy of the token behind.
        std::string value;
        // 7 is the length of "Bearer " with its space: a 40-byte token needs 47 bytes.
        value.reserve(7 + request.bearer->size());
        value += "Bearer ";
        value += *request.bearer;
        http.sensitive_headers.push_back({"Authorization", core::SecretString(std::move(value))});
    }

    // The body may hold a password or a refresh token: wiped however the send ends.
    struct WipeBody {
        // A reference into `http`, which is declared earlier and so destroyed later: the buffer
        // still exists when the wipe runs.
        std::vector<std::uint8_t>& body;
        ~WipeBody() { core::wipe(body); }
    } wipe_body{http.body};
    std::expected<net::HttpHead, net::HttpError> head = [&] {
        // The lambda's scope ends the lock with the transfer, before the result is judged; a
        // request through another copy waits here until then.
        std::lock_guard lock(http_->mutex);
        return http_->session.send(http, sink, cancel);
    }();
    if (head) return std::move(*head);
    if (head.error().kind == net::HttpErrorKind::StoppedBySink) {
        return fail(ApiErrorKind::InvalidResponse);
    }
    return fail(ApiErrorKind::Transport);
}

std::expected<ApiClient, ApiErrorKind> build_api_client() {
    return build_api_client(built_in_base_address());
}

std::expected<ApiClient, ApiErrorKind> build_api_client(std::string_view base_address) {
    auto base = check_base_address(base_address);
    if (!base) return fail(base.error());
    // Read here because the base address is moved into the client below.
    const ApiMode mode = mode_for_host(base->hostname());
    auto session = net::HttpSession::create(api_http_settings());
    if (!session) return fail(ApiErrorKind::Transport);
    return ApiClient(std::move(*base), std::make_shared<ApiClient::Shared>(std::move(*session)),
                     mode);
}

}  // namespace tamsel::api
