// The client of the network's HTTPS API: the one origin the launcher may talk to, the HTTP
// settings of every API request, and the kinds every failed exchange is classified into.
//
// Each command that talks to the API builds its own client and drops it when it ends:
//
//     auto client = build_api_client();
//     if (!client) return std::unexpected(client.error());
//     auto body = write_login_request(request);              // compact JSON, wiped afterwards
//     auto session = read_json<SessionResponse>(             // read_json.hpp
//         *client, ApiRequest::post("api/v1/auth/login", *body));
//     auto skin = read_json<SkinResponse>(
//         *client, ApiRequest::get("api/v1/account/skin").with_bearer(token.view()));
//
// Building makes no network traffic. Requests go out once (no retries), over HTTP/1.1 and TLS,
// with a 3 s connect and a 60 s whole-request time-out, redirects not followed, the launcher's
// User-Agent, "Accept: */*", no request for compressed answers and the proxy of the environment.
// The bearer token and request bodies (which may hold a password or a refresh token) never reach
// a diagnostic; the client wipes its own copies of them once a request is done.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "core/json_record.hpp"
#include "net/http.hpp"
#include "net/url.hpp"

namespace tamsel::concurrency {
class CancelToken;
}

namespace tamsel::api {

// How the page sees the API. "local" belongs to the form but no path of the launcher gives it;
// a client only ever holds Staging or Production.
enum class ApiMode : std::uint8_t { Disabled, Local, Staging, Production };

// The result of get_api_connection: {"configured":…,"mode":…}.
struct ApiConnection {
    bool configured = false;
    ApiMode mode = ApiMode::Disabled;

    friend bool operator==(const ApiConnection&, const ApiConnection&) = default;
};

// The kind of a failed exchange with the API; internal, it reaches the page only as the launcher
// error the command layer turns it into.
enum class ApiErrorKind : std::uint8_t {
    NotConfigured,    // the base address is empty once trimmed
    PolicyRejected,   // the base address breaks the address policy; an endpoint cannot be joined
    Transport,        // no client, or the request not sent or its answer not received in full
    Unauthorized,     // status 401
    Unavailable,      // status 503
    InvalidResponse,  // any other non-2xx status; a bad head, size or body; a failed data check
    Rejected,         // status 400 or 403
};

// "NotConfigured", …: for diagnostics and test messages.
std::string_view to_string(ApiErrorKind kind);

inline constexpr std::chrono::milliseconds api_connect_timeout{3'000};
inline constexpr std::chrono::milliseconds api_total_timeout{60'000};

// "https://" + the apex domain + "/": the API origin built into this program.
std::string built_in_base_address();

// The address policy: `text`, trimmed of Unicode white space, parsed by the URL Standard, must be
// https on the apex domain or a subdomain of it, on port 443, with the path "/" and no user name,
// password, query or fragment. Empty once trimmed is NotConfigured; anything else that fails is
// PolicyRejected.
std::expected<net::Url, ApiErrorKind> check_base_address(std::string_view text);

// Staging when the (lower-case) host contains "staging" anywhere, else Production.
ApiMode mode_for_host(std::string_view host);

// The HTTP settings of every API client, with this build's transport added.
net::HttpSettings api_http_settings();

// One request to the API. Views only: whatever it points at must outlive the send.
struct ApiRequest {
    net::HttpMethod method = net::HttpMethod::Get;
    // Joined onto the base address: "api/v1/…", without a leading slash.
    std::string_view path;
    // The access token, sent as "Authorization: Bearer <token>" and marked sensitive.
    std::optional<std::string_view> bearer;
    // Compact JSON text (POST and PUT only), sent with "Content-Type: application/json". A POST
    // without it carries no body and no Content-Type, only "Content-Length: 0".
    std::optional<std::string_view> json_body;

    static ApiRequest get(std::string_view path) { return {net::HttpMethod::Get, path, {}, {}}; }
    static ApiRequest post_without_body(std::string_view path) {
        return {net::HttpMethod::Post, path, {}, {}};
    }
    static ApiRequest remove(std::string_view path) {
        return {net::HttpMethod::Delete, path, {}, {}};
    }
    static ApiRequest post(std::string_view path, std::string_view json) {
        return {net::HttpMethod::Post, path, {}, json};
    }
    static ApiRequest post(std::string_view path, std::span<const std::uint8_t> json) {
        return post(path, as_text(json));
    }
    static ApiRequest put(std::string_view path, std::string_view json) {
        return {net::HttpMethod::Put, path, {}, json};
    }
    static ApiRequest put(std::string_view path, std::span<const std::uint8_t> json) {
        return put(path, as_text(json));
    }

    ApiRequest with_bearer(std::string_view access_token) const {
        ApiRequest request = *this;
        request.bearer = access_token;
        return request;
    }

private:
    static std::string_view as_text(std::span<const std::uint8_t> bytes) {
        return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
    }
};

// The API origin, its HTTP client and its mode. Copies share one HTTP session (and its kept
// connection); requests through copies on different threads run one after another.
class ApiClient {
public:
    const net::Url& base_url() const { return base_url_; }
    ApiMode mode() const { return mode_; }

    // The endpoint's address: `path` resolved against the base address. A path that does not
    // resolve, that would leave the API origin or that carries credentials is PolicyRejected.
    std::expected<net::Url, ApiErrorKind> endpoint(std::string_view path) const;

    // Sends `request` once and feeds the answer to `sink` (read_json.hpp has the API's readers).
    // Succeeds with the final head once the body has gone to the sink. An endpoint that cannot be
    // joined is PolicyRejected; a request that cannot be set up, sent or answered in full is
    // Transport, and so is a cancellation. When the sink stopped the transfer the result is
    // InvalidResponse, and the sink knows why.
    std::expected<net::HttpHead, ApiErrorKind> send(
        const ApiRequest& request, net::HttpSink& sink,
        const concurrency::CancelToken* cancel = nullptr) const;

private:
    struct Shared;
    friend std::expected<ApiClient, ApiErrorKind> build_api_client(std::string_view);
    ApiClient(net::Url base_url, std::shared_ptr<Shared> http, ApiMode mode);

    net::Url base_url_;
    std::shared_ptr<Shared> http_;
    ApiMode mode_;
};

// A client for the built-in base address. No network traffic; fails only with NotConfigured,
// PolicyRejected or Transport (the HTTP client cannot be made).
std::expected<ApiClient, ApiErrorKind> build_api_client();
// The same for another base address text (tests), under the same policy.
std::expected<ApiClient, ApiErrorKind> build_api_client(std::string_view base_address);

}  // namespace tamsel::api

template <>
struct tamsel::core::JsonEnum<tamsel::api::ApiMode> {
    static constexpr std::string_view name = "ApiMode";
    static constexpr std::pair<tamsel::api::ApiMode, std::string_view> values[] = {
        {tamsel::api::ApiMode::Disabled, "disabled"},
        {tamsel::api::ApiMode::Local, "local"},
        {tamsel::api::ApiMode::Staging, "staging"},
        {tamsel::api::ApiMode::Production, "production"}};
};

template <>
struct tamsel::core::JsonRecord<tamsel::api::ApiConnection> {
    static constexpr std::string_view name = "ApiConnection";
    static constexpr auto fields =
        std::make_tuple(json_field("configured", &tamsel::api::ApiConnection::configured),
                        json_field("mode", &tamsel::api::ApiConnection::mode));
};
