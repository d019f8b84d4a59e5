#include "net/http.hpp"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <utility>

#include "build_config.hpp"
#include "concurrency/notifier.hpp"
#include "core/ascii.hpp"
#include "core/secret.hpp"

namespace tamsel::net {
namespace {

constexpr int poll_backstop_ms = 30'000;

std::unexpected<HttpError> fail(HttpErrorKind kind, std::string detail,
                                std::optional<HttpHead> head = std::nullopt) {
    return std::unexpected(HttpError{kind, std::move(head), std::move(detail)});
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// RFC 9110 token characters: what a header name may hold.
bool is_token(std::string_view name) {
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        if (core::is_ascii_alnum(c)) return true;
        return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
    });
}

// A value curl would write onto the wire as is: a line break or NUL would end the header line
// early and let the rest pose as another header.
bool is_safe_value(std::string_view value) {
    return std::none_of(value.begin(), value.end(),
                        [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// curl_global_init is not thread-safe and must run once per process.
CURLcode global_init() {
    static std::once_flag once;
    static CURLcode result = CURLE_FAILED_INIT;
    std::call_once(once, [] {
        result = start_tls_library() ? curl_global_init(CURL_GLOBAL_DEFAULT) : CURLE_FAILED_INIT;
    });
    return result;
}

// A header list that zeroes every line before freeing it, since one may carry a bearer token.
class HeaderList {
public:
    HeaderList() = default;
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;
    ~HeaderList() {
        for (curl_slist* item = list_; item != nullptr; item = item->next) {
            core::secure_zero(item->data, std::strlen(item->data));
        }
        curl_slist_free_all(list_);
    }

    bool append(const std::string& line) {
        curl_slist* grown = curl_slist_append(list_, line.c_str());
        if (grown == nullptr) return false;
        list_ = grown;
        return true;
    }
    curl_slist* get() const { return list_; }

private:
    curl_slist* list_ = nullptr;
};

// Why a transfer was stopped from inside a callback; it decides the error kind over curl's code.
enum class Stop : std::uint8_t { None, Sink, Cancelled, Deadline, Stalled, NoHead, Fault };

using Clock = std::chrono::steady_clock;

struct Transfer {
    HttpSink* sink = nullptr;
    const concurrency::CancelToken* cancel = nullptr;
    std::optional<Clock::time_point> deadline;
    // The settings' stall limit, if any, and when a byte of the answer last arrived (or the
    // connection came up).
    std::optional<Clock::duration> stall_limit;
    Clock::time_point last_arrival{};

    // The head being read; reset at every status line, so only the final one reaches the sink.
    HttpHead head;
    bool in_head = false;
    bool head_delivered = false;
    // Set once the connection (TCP and TLS, new or reused) is up and the request is about to go;
    // a time-out before that point belongs to the connect phase.
    bool connected = false;

    Stop stop = Stop::None;
    std::exception_ptr fault;
};

int parse_status(std::string_view line) {
    // "HTTP/1.1 200 OK": curl has checked the line's shape; take the three digits after the blank.
    const auto space = line.find(' ');
    if (space == std::string_view::npos || line.size() < space + 4) return 0;
    int status = 0;
    for (std::size_t i = space + 1; i < space + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') return 0;
        status = status * 10 + (line[i] - '0');
    }
    return status;
}

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    transfer.last_arrival = Clock::now();
    try {
        // Trailers after a chunked body come here too; the head has been judged already.
        if (transfer.head_delivered) return length;

        std::string_view line(data, length);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

        if (line.starts_with("HTTP/")) {
            transfer.head = HttpHead{parse_status(line), {}};
            transfer.in_head = true;
            return length;
        }
        if (!transfer.in_head) return length;

        if (line.empty()) {
            transfer.in_head = false;
            // An interim answer (100 Continue, 103 Early Hints): the real head follows.
            if (transfer.head.status >= 100 && transfer.head.status < 200) return length;
            transfer.head_delivered = true;
            if (!transfer.sink->on_head(transfer.head)) {
                transfer.stop = Stop::Sink;
                return 0;
            }
            return length;
        }

        if (is_blank(line.front())) {
            // An obsolete folded continuation line: part of the previous value, joined by a blank.
            if (!transfer.head.headers.empty()) {
                auto& value = transfer.head.headers.back().value;
                const auto more = trim_blanks(line);
                if (!more.empty()) {
                    if (!value.empty()) value += ' ';
                    value += more;
                }
            }
            return length;
        }

        const auto colon = line.find(':');
        if (colon == std::string_view::npos) return length;  // not a header; nothing to judge
        transfer.head.headers.push_back(HttpHeader{
            std::string(line.substr(0, colon)), std::string(trim_blanks(line.substr(colon + 1)))});
        return length;
    } catch (...) {
        transfer.fault = std::current_exception();
        transfer.stop = Stop::Fault;
        return 0;
    }
}

int on_connected(void* user, char*, char*, int, int) {
    auto& transfer = *static_cast<Transfer*>(user);
    transfer.connected = true;
    transfer.last_arrival = Clock::now();
    return CURL_PREREQFUNC_OK;
}

size_t on_body_bytes(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    if (length == 0) return 0;
    transfer.last_arrival = Clock::now();
    try {
        if (transfer.cancel != nullptr && transfer.cancel->is_cancelled()) {
            transfer.stop = Stop::Cancelled;
            return CURL_WRITEFUNC_ERROR;
        }
        if (!transfer.head_delivered) {
            transfer.stop = Stop::NoHead;
            return CURL_WRITEFUNC_ERROR;
        }
        if (!transfer.sink->on_body({reinterpret_cast<const std::uint8_t*>(data), length})) {
            transfer.stop = Stop::Sink;
            return CURL_WRITEFUNC_ERROR;
        }
        return length;
    } catch (...) {
        transfer.fault = std::current_exception();
        transfer.stop = Stop::Fault;
        return CURL_WRITEFUNC_ERROR;
    }
}

// Whether the connection is up and the answer has been silent for the whole stall limit.
bool stalled_since(const Transfer& transfer) {
    return transfer.stall_limit && transfer.connected &&
           Clock::now() - transfer.last_arrival >= *transfer.stall_limit;
}

HttpErrorKind kind_of(CURLcode code) {
    switch (code) {
        case CURLE_UNSUPPORTED_PROTOCOL:
            return HttpErrorKind::NotHttps;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return HttpErrorKind::Resolve;
        case CURLE_COULDNT_CONNECT:
            return HttpErrorKind::Connect;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CLIENTCERT:
        case CURLE_USE_SSL_FAILED:
            return HttpErrorKind::Tls;
        case CURLE_OPERATION_TIMEDOUT:
            return HttpErrorKind::Timeout;
        case CURLE_WRITE_ERROR:
            return HttpErrorKind::StoppedBySink;
        case CURLE_ABORTED_BY_CALLBACK:
            return HttpErrorKind::Cancelled;
        case CURLE_FAILED_INIT:
        case CURLE_URL_MALFORMAT:
        case CURLE_NOT_BUILT_IN:
        case CURLE_OUT_OF_MEMORY:
        case CURLE_BAD_FUNCTION_ARGUMENT:
        case CURLE_UNKNOWN_OPTION:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CRL_BADFILE:
            return HttpErrorKind::Setup;
        default:
            return HttpErrorKind::Transport;
    }
}

// Sets one option; the first failure is kept so configuration reads as a flat list.
class Options {
public:
    explicit Options(CURL* easy) : easy_(easy) {}

    template <class T>
    Options& set(CURLoption option, T value) {
        if (result_ == CURLE_OK) result_ = curl_easy_setopt(easy_, option, value);
        return *this;
    }
    CURLcode result() const { return result_; }

private:
    CURL* easy_;
    CURLcode result_ = CURLE_OK;
};

std::string curl_detail(CURLcode code, const char* buffer) {
    std::string detail = curl_easy_strerror(code);
    if (buffer[0] != '\0') {
        detail += ": ";
        detail += buffer;
        while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) {
            detail.pop_back();
        }
    }
    return detail;
}

}  // namespace

bool start_tls_library() {
    // Command threads are detached and may still be inside the TLS library while the process
    // exits. The library's own clean-up at exit would free what they use, and lose the state of a
    // thread that ends meanwhile; the system takes all of it back with the process instead.
    return OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
}

std::string_view to_string(HttpErrorKind kind) {
    switch (kind) {
        case HttpErrorKind::Setup:
            return "the request could not be set up";
        case HttpErrorKind::NotHttps:
            return "the address is not https";
        case HttpErrorKind::Resolve:
            return "the host name could not be resolved";
        case HttpErrorKind::Connect:
            return "the connection could not be made";
        case HttpErrorKind::Tls:
            return "the secure connection could not be established";
        case HttpErrorKind::Timeout:
            return "the request timed out";
        case HttpErrorKind::Transport:
            return "the request or its answer was cut off";
        case HttpErrorKind::StoppedBySink:
            return "the answer was refused";
        case HttpErrorKind::Cancelled:
            return "the request was cancelled";
        case HttpErrorKind::DeadlinePassed:
            return "the request's deadline passed";
    }
    return "unknown HTTP failure";
}

const HttpHeader* HttpHead::first(std::string_view name) const {
    for (const auto& header : headers) {
        if (core::ascii_iequals(header.name, name)) return &header;
    }
    return nullptr;
}

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
    value = trim_blanks(value);
    if (!value.empty() && value.front() == '+') value.remove_prefix(1);
    if (value.empty()) return std::nullopt;
    std::uint64_t number = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (number > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        number = number * 10 + digit;
    }
    return number;
}

struct HttpSession::Impl {
    HttpSettings settings;
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    // Lives across requests: it carries the host mappings and must outlive every transfer.
    curl_slist* connect_to = nullptr;
    std::array<char, CURL_ERROR_SIZE> error_buffer{};

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() {
        if (easy != nullptr) curl_easy_cleanup(easy);
        if (multi != nullptr) curl_multi_cleanup(multi);
        curl_slist_free_all(connect_to);
    }

    std::expected<void, HttpError> configure(const HttpRequest& request, const HeaderList& headers,
                                             Transfer& transfer);
    std::expected<HttpHead, HttpError> run(Transfer& transfer);
};

std::expected<HttpSession, HttpError> HttpSession::create(HttpSettings settings) {
    if constexpr (!build::is_devnet) {
        if (!settings.ca_file.empty() || !settings.connect_to.empty()) {
            return fail(HttpErrorKind::Setup,
                        "a trust anchor file or host mapping is not honoured in this build");
        }
    }
    if (settings.connect_timeout.count() <= 0 || settings.total_timeout.count() <= 0) {
        // curl reads zero as "no limit"; a request without one could hang for ever.
        return fail(HttpErrorKind::Setup, "time-outs must be positive");
    }
    if (settings.stall_timeout.count() < 0) {
        return fail(HttpErrorKind::Setup, "the stall limit cannot be negative");
    }
    if (!is_safe_value(settings.user_agent) || !is_safe_value(settings.ca_file)) {
        return fail(HttpErrorKind::Setup, "a setting holds a line break or NUL");
    }
    if (const CURLcode code = global_init(); code != CURLE_OK) {
        return fail(HttpErrorKind::Setup, curl_easy_strerror(code));
    }

    auto impl = std::make_unique<Impl>();
    impl->multi = curl_multi_init();
    impl->easy = curl_easy_init();
    if (impl->multi == nullptr || impl->easy == nullptr) {
        return fail(HttpErrorKind::Setup, "curl handles could not be made");
    }
    for (const auto& mapping : settings.connect_to) {
        if (!is_safe_value(mapping))
            return fail(HttpErrorKind::Setup, "a host mapping holds a NUL");
        curl_slist* grown = curl_slist_append(impl->connect_to, mapping.c_str());
        if (grown == nullptr) return fail(HttpErrorKind::Setup, "out of memory");
        impl->connect_to = grown;
    }
    impl->settings = std::move(settings);
    return HttpSession(std::move(impl));
}

HttpSession::HttpSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpSession::HttpSession(HttpSession&&) noexcept = default;
HttpSession& HttpSession::operator=(HttpSession&&) noexcept = default;
HttpSession::~HttpSession() = default;

const HttpSettings& HttpSession::settings() const {
    return impl_->settings;
}

std::expected<void, HttpError> HttpSession::set_total_timeout(std::chrono::milliseconds timeout) {
    if (!impl_) return fail(HttpErrorKind::Setup, "the session was moved from");
    // curl would read zero as no limit at all.
    if (timeout.count() <= 0) return fail(HttpErrorKind::Setup, "the time-out must be positive");
    impl_->settings.total_timeout = timeout;
    return {};
}

std::expected<void, HttpError> HttpSession::Impl::configure(const HttpRequest& request,
                                                            const HeaderList& headers,
                                                            Transfer& transfer) {
    // A reset drops every option of the previous request but keeps the connection cache.
    curl_easy_reset(easy);
    error_buffer[0] = '\0';

    // The fragment is never sent; everything else is our own serialisation, never the caller's
    // text, so curl cannot read a host the URL Standard would not.
    Url target = request.url;
    target.set_hash("");
    const std::string href = target.href();

    Options options(easy);
    options.set(CURLOPT_ERRORBUFFER, error_buffer.data())
        .set(CURLOPT_URL, href.c_str())
        .set(CURLOPT_PROTOCOLS_STR, "https")
        .set(CURLOPT_REDIR_PROTOCOLS_STR, "https")
        .set(CURLOPT_FOLLOWLOCATION, 0L)
        .set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1))
        .set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2))
        .set(CURLOPT_NOSIGNAL, 1L)
        .set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()))
        .set(CURLOPT_TIMEOUT_MS, static_cast<long>(settings.total_timeout.count()))
        // A proxy's CONNECT answer would otherwise reach the header callback as a head of its own.
        .set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L)
        .set(CURLOPT_HTTPHEADER, headers.get())
        .set(CURLOPT_HEADERFUNCTION, &on_header_line)
        .set(CURLOPT_HEADERDATA, static_cast<void*>(&transfer))
        .set(CURLOPT_WRITEFUNCTION, &on_body_bytes)
        .set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer))
        .set(CURLOPT_PREREQFUNCTION, &on_connected)
        .set(CURLOPT_PREREQDATA, static_cast<void*>(&transfer));
    if (!settings.user_agent.empty()) options.set(CURLOPT_USERAGENT, settings.user_agent.c_str());
    if (!settings.ca_file.empty()) {
        options.set(CURLOPT_CAINFO, settings.ca_file.c_str())
            .set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    if (connect_to != nullptr) options.set(CURLOPT_CONNECT_TO, connect_to);

    switch (request.method) {
        case HttpMethod::Get:
            options.set(CURLOPT_HTTPGET, 1L);
            break;
        case HttpMethod::Delete:
            options.set(CURLOPT_HTTPGET, 1L).set(CURLOPT_CUSTOMREQUEST, "DELETE");
            break;
        case HttpMethod::Post:
        case HttpMethod::Put:
            // The body is sent from the caller's buffer, which outlives the transfer.
            options.set(CURLOPT_POST, 1L)
                .set(CURLOPT_POSTFIELDS, static_cast<const void*>(request.body.data()))
                .set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            if (request.method == HttpMethod::Put) options.set(CURLOPT_CUSTOMREQUEST, "PUT");
            break;
    }
    if (options.result() != CURLE_OK) {
        return fail(HttpErrorKind::Setup, curl_easy_strerror(options.result()));
    }
    return {};
}

std::expected<HttpHead, HttpError> HttpSession::Impl::run(Transfer& transfer) {
    if (const CURLMcode code = curl_multi_add_handle(multi, easy); code != CURLM_OK) {
        return fail(HttpErrorKind::Setup, curl_multi_strerror(code));
    }

    // Register the waker first, then look at the flag, then wait: a cancellation between the
    // look and the wait still ends the wait, since the wake-up is kept until the next poll.
    concurrency::Notifier::Registration waker;
    if (transfer.cancel != nullptr) {
        CURLM* handle = multi;
        waker = transfer.cancel->notifier().on_notify([handle] { curl_multi_wakeup(handle); });
    }

    CURLcode result = CURLE_OK;
    bool finished = false;
    std::string multi_failure;
    while (true) {
        if (transfer.cancel != nullptr && transfer.cancel->is_cancelled()) {
            if (transfer.stop == Stop::None) transfer.stop = Stop::Cancelled;
            break;
        }
        if (transfer.deadline && Clock::now() >= *transfer.deadline) {
            if (transfer.stop == Stop::None) transfer.stop = Stop::Deadline;
            break;
        }
        if (stalled_since(transfer)) {
            if (transfer.stop == Stop::None) transfer.stop = Stop::Stalled;
            break;
        }
        int running = 0;
        if (const CURLMcode code = curl_multi_perform(multi, &running); code != CURLM_OK) {
            multi_failure = curl_multi_strerror(code);
            break;
        }
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                result = message->data.result;
                finished = true;
            }
        }
        if (finished) break;
        if (running == 0) {
            // Not running yet no message: treat as an unexplained end rather than spin.
            multi_failure = "the transfer ended without a result";
            break;
        }
        // Only curl's sockets, curl's own timers (which shorten this wait) and the cancel waker
        // end the wait; the bound is a backstop, not a polling interval.
        int wait_ms = poll_backstop_ms;
        const auto wait_for = [&](Clock::time_point until) {
            // Rounded up, so the wake-up never comes before the limit and spins.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
            wait_ms = std::min(wait_ms, static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(
                                            left.count(), 0, poll_backstop_ms)));
        };
        if (transfer.deadline) wait_for(*transfer.deadline);
        if (transfer.stall_limit && transfer.connected) {
            wait_for(transfer.last_arrival + *transfer.stall_limit);
        }
        if (const CURLMcode code = curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
            code != CURLM_OK) {
            multi_failure = curl_multi_strerror(code);
            break;
        }
    }
    waker.reset();
    curl_multi_remove_handle(multi, easy);

    std::optional<HttpHead> head;
    if (transfer.head_delivered) head = transfer.head;

    switch (transfer.stop) {
        case Stop::Sink:
            return fail(HttpErrorKind::StoppedBySink, "the sink refused the answer",
                        std::move(head));
        case Stop::Cancelled:
            return fail(HttpErrorKind::Cancelled, "cancelled", std::move(head));
        case Stop::Deadline:
            return fail(HttpErrorKind::DeadlinePassed, "the request's deadline passed",
                        std::move(head));
        case Stop::Stalled: {
            auto failure =
                fail(HttpErrorKind::Timeout, "no byte of the answer arrived within the stall limit",
                     std::move(head));
            failure.error().timed_out = true;
            return failure;
        }
        case Stop::NoHead:
            return fail(HttpErrorKind::Transport, "a body arrived without a head", std::move(head));
        case Stop::Fault:
            std::rethrow_exception(transfer.fault);
        case Stop::None:
            break;
    }
    if (!multi_failure.empty()) {
        return fail(HttpErrorKind::Transport, std::move(multi_failure), std::move(head));
    }
    if (result == CURLE_OK) {
        if (!head) return fail(HttpErrorKind::Transport, "the answer had no head");
        return std::move(*head);
    }

    HttpErrorKind kind = kind_of(result);
    const bool timed_out = result == CURLE_OPERATION_TIMEDOUT;
    if (kind == HttpErrorKind::Timeout && !transfer.connected &&
        settings.connect_timeout < settings.total_timeout) {
        // curl reports both time-outs alike. Before the connection was up, the shorter limit is
        // the one that ran out; which one that was is known from the settings, not from a clock
        // read after curl's own.
        kind = HttpErrorKind::Connect;
    }
    auto failure = fail(kind, curl_detail(result, error_buffer.data()), std::move(head));
    failure.error().timed_out = timed_out;
    return failure;
}

std::expected<HttpHead, HttpError> HttpSession::send(const HttpRequest& request, HttpSink& sink,
                                                     const concurrency::CancelToken* cancel) {
    if (!impl_) return fail(HttpErrorKind::Setup, "the session was moved from");
    if (request.url.scheme() != Scheme::Https) {
        return fail(HttpErrorKind::NotHttps, "only https addresses are fetched");
    }
    const bool has_body = request.method == HttpMethod::Post || request.method == HttpMethod::Put;
    if (!has_body && !request.body.empty()) {
        return fail(HttpErrorKind::Setup, "a GET or DELETE request carries no body");
    }
    if (cancel != nullptr && cancel->is_cancelled()) {
        return fail(HttpErrorKind::Cancelled, "cancelled");
    }

    HeaderList headers;
    bool has_content_type = false;
    bool ok = true;
    const auto add = [&](std::string_view name, std::string_view value) {
        if (!is_token(name) || !is_safe_value(value)) return false;
        if (core::ascii_iequals(name, "Content-Type")) has_content_type = true;
        // "Name:" alone tells curl to drop a header; "Name;" sends it with an empty value.
        std::string line;
        line.reserve(name.size() + value.size() + 2);
        line += name;
        if (value.empty()) {
            line += ';';
        } else {
            line += ": ";
            line += value;
        }
        const bool appended = headers.append(line);
        core::wipe(line);
        ok = ok && appended;
        return true;
    };
    for (const auto& header : request.headers) {
        if (!add(header.name, header.value)) {
            return fail(HttpErrorKind::Setup, "a request header is malformed: " + header.name);
        }
    }
    for (const auto& header : request.sensitive_headers) {
        if (!add(header.name, header.value.view())) {
            return fail(HttpErrorKind::Setup, "a request header is malformed: " + header.name);
        }
    }
    // Without these, curl would label a body as a form and hold large bodies back for a
    // "100 Continue" that some servers never send.
    if (has_body && !has_content_type) ok = ok && headers.append("Content-Type:");
    if (has_body) ok = ok && headers.append("Expect:");
    if (!ok) return fail(HttpErrorKind::Setup, "out of memory");

    Transfer transfer;
    transfer.sink = &sink;
    transfer.cancel = cancel;
    transfer.deadline = request.deadline;
    if (impl_->settings.stall_timeout.count() > 0)
        transfer.stall_limit = impl_->settings.stall_timeout;
    if (auto configured = impl_->configure(request, headers, transfer); !configured) {
        return std::unexpected(std::move(configured.error()));
    }
    auto result = impl_->run(transfer);
    // The handle still points at this call's header list and buffers; leave nothing dangling.
    curl_easy_setopt(impl_->easy, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    return result;
}

namespace {

class BoundedSink final : public HttpSink {
public:
    BoundedSink(std::size_t max, FetchStatuses statuses) : max_(max), statuses_(statuses) {}

    bool on_head(const HttpHead& head) override {
        const bool refused =
            (statuses_ == FetchStatuses::SuccessOnly && (head.status < 200 || head.status > 299)) ||
            (statuses_ == FetchStatuses::OkOnly && head.status != 200);
        if (refused) {
            refusal = FetchLimitError::NotSuccess;
            return false;
        }
        if (const HttpHeader* length = head.first("Content-Length")) {
            if (const auto declared = parse_content_length(length->value)) {
                if (*declared > max_) {
                    refusal = FetchLimitError::DeclaredTooLarge;
                    return false;
                }
                body.reserve(static_cast<std::size_t>(*declared));
            }
        }
        return true;
    }

    bool on_body(std::span<const std::uint8_t> chunk) override {
        // Judged before the append, so nothing past the limit is ever held.
        if (chunk.size() > max_ - body.size()) {
            refusal = FetchLimitError::TooLarge;
            return false;
        }
        body.insert(body.end(), chunk.begin(), chunk.end());
        return true;
    }

    std::vector<std::uint8_t> body;
    FetchLimitError refusal = FetchLimitError::None;

private:
    std::size_t max_;
    FetchStatuses statuses_;
};

}  // namespace

std::expected<HttpResponse, HttpError> fetch_bounded(
    HttpSession& session, const HttpRequest& request, std::size_t max_body_bytes,
    const concurrency::CancelToken* cancel, FetchLimitError* limit, FetchStatuses statuses) {
    BoundedSink sink(max_body_bytes, statuses);
    auto head = session.send(request, sink, cancel);
    if (limit != nullptr) *limit = sink.refusal;
    if (!head) return std::unexpected(std::move(head.error()));
    return HttpResponse{std::move(*head), std::move(sink.body)};
}

}  // namespace tamsel::net
