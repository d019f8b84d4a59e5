// HTTPS requests on libcurl, with the launcher's transport rules built in: https only, HTTP/1.1,
// no redirects (a 3xx is handed back like any answer), no Accept-Encoding, the proxy of the
// environment, connect and whole-request time-outs, and cancellation that wakes a stalled
// transfer at once.
//
// The answer is judged as it arrives: the final head goes to the sink before any body byte (so a
// status or a declared length can stop the transfer there), and every body chunk goes to the sink
// before it is kept anywhere, so a sink that counts bytes caps memory exactly.
//
// An HttpSession owns its curl handles; it serves one request at a time on one thread and keeps
// its connection for the next request. Sessions are cheap enough to make one per command or per
// download worker.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/secret.hpp"
#include "net/url.hpp"

namespace tamsel::concurrency {
class CancelToken;
}

namespace tamsel::net {

enum class HttpMethod : std::uint8_t { Get, Post, Put, Delete };

struct HttpHeader {
    std::string name;   // as the server or the caller wrote it
    std::string value;  // raw bytes after the colon, leading and trailing blanks removed
};

// A request header whose value must never appear in any diagnostic (the bearer token).
struct SensitiveHeader {
    std::string name;
    core::SecretString value;
};

struct HttpRequest {
    HttpMethod method = HttpMethod::Get;
    Url url;  // only its serialised form reaches curl; anything but https is refused
    std::vector<HttpHeader> headers;
    std::vector<SensitiveHeader> sensitive_headers;
    // Sent as is (with Content-Length) for POST and PUT, with no Content-Type unless a header
    // names one; GET and DELETE requests must leave it empty.
    std::vector<std::uint8_t> body;
    // A moment after which the request is abandoned (DeadlinePassed), within the session's own
    // time-outs: a slow route given up early for another one.
    std::optional<std::chrono::steady_clock::time_point> deadline;
};

// The final (non-1xx) head of an answer.
struct HttpHead {
    int status = 0;
    std::vector<HttpHeader> headers;  // in arrival order; repeated names kept

    // The first header of that name (ASCII case-insensitive), if any.
    const HttpHeader* first(std::string_view name) const;
};

// What the caller does with the answer as it arrives. Returning false from either callback stops
// the transfer at once; send() then fails with StoppedBySink. An exception thrown by a callback
// stops the transfer too and is rethrown by send() once curl has let go of it.
class HttpSink {
public:
    virtual ~HttpSink() = default;
    // Once, when the final head has ended, before any body byte.
    virtual bool on_head(const HttpHead& head) = 0;
    // Each body chunk (never an empty one), in order, before anything else sees it.
    virtual bool on_body(std::span<const std::uint8_t> chunk) = 0;
};

enum class HttpErrorKind : std::uint8_t {
    Setup,           // the curl handles could not be made or configured
    NotHttps,        // the request's URL is not https
    Resolve,         // the host name could not be resolved
    Connect,         // no connection within the connect time-out, or it was refused
    Tls,             // the handshake or the certificate check failed
    Timeout,         // the whole-request time-out expired
    Transport,       // the request could not be sent or the answer not received in full
    StoppedBySink,   // the sink refused the head or a body chunk
    Cancelled,       // the cancel token fired
    DeadlinePassed,  // the request's own deadline came first
};

struct HttpError {
    HttpErrorKind kind = HttpErrorKind::Transport;
    // The head, when one had arrived before the failure (a sink that stopped a body still wants
    // to know the status).
    std::optional<HttpHead> head;
    // curl's description, for diagnostics; it never holds a sensitive header's value.
    std::string detail;
    // One of the session's time-outs ended the transfer (the connect time-out included, which
    // is reported as Connect).
    bool timed_out = false;
};

std::string_view to_string(HttpErrorKind kind);

// Starts the TLS library so that it keeps its state until the process is gone, however many
// threads still use it then. Only the first start of the library decides this: the HTTP library's
// start calls it, and start-up calls it earlier, right after choosing the allocator. False when
// the library cannot start.
bool start_tls_library();

struct HttpSettings {
    std::chrono::milliseconds connect_timeout{10'000};  // DNS, TCP and the TLS handshake
    std::chrono::milliseconds total_timeout{60'000};    // from the start to the last body byte
    // Once the connection is up, an answer of which no byte (head or body) arrives for this long
    // ends as a time-out, whatever time the whole-request limit still leaves; zero: no such
    // limit. A large file may be given a long whole-request limit, which alone would let a body
    // that stops without closing hold its transfer for most of that time.
    std::chrono::milliseconds stall_timeout{0};
    std::string user_agent;  // empty: no User-Agent header
    // Non-production builds only (the stand-in network and the tests): an extra trust anchor
    // file (PEM) used instead of the system store, and "host:port:address:port" mappings that
    // keep the URL, Host header, SNI and certificate name while connecting elsewhere. Production
    // builds do not honour them: create() fails with Setup when either is set there.
    std::string ca_file;
    std::vector<std::string> connect_to;
};

class HttpSession {
public:
    // Fails with Setup when curl cannot be initialised, a time-out is not positive (curl would
    // read zero as no limit), the stall limit is negative, or a setting holds a line break.
    static std::expected<HttpSession, HttpError> create(HttpSettings settings);

    HttpSession(HttpSession&&) noexcept;
    HttpSession& operator=(HttpSession&&) noexcept;
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;
    ~HttpSession();

    // Sends one request and feeds its answer to `sink`. Succeeds with the final head once the
    // whole body has gone to the sink. With `cancel`, a cancellation wakes the transfer at once
    // and fails it with Cancelled. A header whose name is not a token or whose value holds a line
    // break or NUL, or a body on GET or DELETE, fails with Setup before anything is sent.
    std::expected<HttpHead, HttpError> send(const HttpRequest& request, HttpSink& sink,
                                            const concurrency::CancelToken* cancel = nullptr);

    const HttpSettings& settings() const;

    // Changes the whole-request time-out of the requests sent from now on (a large download may
    // be given longer than the session's usual limit). A time-out that is not positive is refused
    // with Setup and the old one kept.
    std::expected<void, HttpError> set_total_timeout(std::chrono::milliseconds timeout);

private:
    struct Impl;
    explicit HttpSession(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// An answer read whole into memory.
struct HttpResponse {
    HttpHead head;
    std::vector<std::uint8_t> body;
};

enum class FetchLimitError : std::uint8_t { None, DeclaredTooLarge, TooLarge, NotSuccess };

// Which statuses fetch_bounded reads a body for.
enum class FetchStatuses : std::uint8_t {
    Any,          // every final status
    SuccessOnly,  // 200 to 299; any other is refused at its head, before the body
    OkOnly,       // 200 alone; any other is refused at its head, before the body
};

// Reads a whole answer, refusing a declared Content-Length above `max_body_bytes` before the
// body, and a body that grows past it before the chunk that would cross it is kept. With
// SuccessOnly a status outside 200..299 (with OkOnly any but 200) is refused at the head too. Each
// refusal fails with StoppedBySink (the error's head says the status) and `*limit` (when given)
// says which.
std::expected<HttpResponse, HttpError> fetch_bounded(
    HttpSession& session, const HttpRequest& request, std::size_t max_body_bytes,
    const concurrency::CancelToken* cancel = nullptr, FetchLimitError* limit = nullptr,
    FetchStatuses statuses = FetchStatuses::Any);

// Reads a Content-Length value the way the launcher's rules do: TAB or printable ASCII only, at
// most one leading "+", then one or more digits fitting 64 bits. Anything else is no number.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

}  // namespace tamsel::net
