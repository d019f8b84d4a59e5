// What the stand-in server hands its handlers and what they hand back.
//
// A handler answers a Request with either a Response, which the server frames itself (status line,
// the headers as given, Content-Length unless the handler set its own framing), or a Script: exact
// bytes and timed steps for the wire cases a client must survive (odd heads, chunked bodies,
// trailing bytes, stalls, dropped connections).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "devnet/body_source.hpp"

namespace tamsel::devnet {

struct Header {
    std::string name;
    std::string value;

    friend bool operator==(const Header&, const Header&) = default;
};

// The first header of that name (ASCII case-insensitive), or null.
const Header* find_header(std::span<const Header> headers, std::string_view name);

// Set once when the server stops; handlers that wait (slow answers) wait on it so stop() never
// hangs on them. Shared, so a Request kept in a log outlives its server safely.
class StopToken {
public:
    StopToken();
    ~StopToken();
    StopToken(const StopToken&) = delete;
    StopToken& operator=(const StopToken&) = delete;

    bool stopped() const;
    // Waits `duration` or until the stop, whichever comes first; true when stopped.
    bool wait_for(std::chrono::milliseconds duration) const;
    // Becomes readable at the stop and stays readable, for poll() beside a socket.
    int poll_descriptor() const { return event_fd_; }

    void request_stop();

private:
    struct State;
    std::unique_ptr<State> state_;
    int event_fd_ = -1;
};

struct Request {
    std::string method;
    // The Host header's host, lower-cased, without its port.
    std::string host;
    // The request target as sent, and its two halves: the path (before "?") and the query (after
    // "?", without it; empty when there is none).
    std::string target;
    std::string path;
    std::string query;
    // In arrival order, repeated names kept; names and values as sent (values trimmed of blanks).
    std::vector<Header> headers;
    std::string body;
    // The connection's serial number (1 for the server's first) and this request's position on it
    // (1 for the first), so a test can tell whether a client kept its connection.
    std::uint64_t connection = 0;
    std::uint32_t sequence = 0;
    // What the route pattern captured: "{name}" segments by name, a trailing "*" as "*".
    std::vector<std::pair<std::string, std::string>> params;
    // The server's stop, for handlers that wait; null outside a server.
    std::shared_ptr<const StopToken> stop;

    const Header* header(std::string_view name) const { return find_header(headers, name); }
    // A captured parameter, or empty.
    std::string_view param(std::string_view name) const;
    // Waits like StopToken::wait_for; without a server it just sleeps. True when the server stops.
    bool wait_unless_stopped(std::chrono::milliseconds duration) const;
};

struct Response {
    int status = 200;
    // Written in this order, repeated names kept. When they name Content-Length or
    // Transfer-Encoding the server adds no framing of its own and writes the body as it is (and
    // closes the connection afterwards unless the handler's Content-Length is exactly the body's
    // length), so a handler can send any length variant.
    std::vector<Header> headers;
    std::string body;
    // Bytes written after the framed body, as if the server had more to say than it declared.
    std::string trailing_bytes;
    // The reason phrase; empty picks the usual one for the status.
    std::string reason;

    static Response json(int status, std::string body);
    static Response text(int status, std::string body);
    static Response bytes(std::string body, std::string content_type = "application/octet-stream");
    // A redirect with Location and an empty body.
    static Response redirect(std::string location, int status = 302);
    // The JSON error answer of the stand-in network: {"error":"<message>"}.
    static Response error(int status, std::string_view message);

    Response& with_header(std::string name, std::string value);
};

// Whether the request declares a JSON body: a Content-Type beginning with "application/json" in
// any ASCII case (parameters do not matter), as the API reads its request bodies.
bool is_json_request(const Request& request);

// A time as the stand-in API words its time stamps: "2026-01-01T00:15:00Z".
std::string iso_time(std::chrono::system_clock::time_point at);
std::string iso_time_now();

// The usual reason phrase for a status ("Not Found"), or "Status" for one without a common name.
std::string_view reason_phrase(int status);

// The bytes of a Response on the wire. `close` adds "Connection: close".
std::string serialize_response(const Response& response, bool close);

// An answer given as exact steps on the wire. Each write goes out at once (nothing is buffered),
// so a pause or stall after it leaves the client holding exactly those bytes. When the script
// ends the connection is closed with a TLS close_notify, unless keep_alive() was called.
class Script {
public:
    struct Write {
        std::string bytes;
    };
    struct Pause {
        std::chrono::milliseconds duration;
    };
    // Waits until the client goes away or the server stops; nothing after it runs.
    struct Stall {};
    // Closes the socket at once, without a TLS close_notify; nothing after it runs. (libcurl
    // takes this like a clean close: a body cut short by it fails only through its framing.)
    struct Drop {};
    // Resets the TCP connection (RST): the client's next read fails with "connection reset".
    struct Reset {};
    // `length` bytes of `source` from `offset`, read and written a piece at a time; with an
    // interval, `piece` bytes at a time with a pause after each but the last (a trickle).
    struct Stream {
        std::shared_ptr<const BodySource> source;
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
        std::size_t piece = 256 * 1024;
        std::chrono::milliseconds interval{0};
    };
    using Step = std::variant<Write, Pause, Stall, Drop, Reset, Stream>;

    // What a plain answer is made of, kept by Script::plain so a scripted fault can reshape it.
    struct Plain {
        int status = 200;
        std::vector<Header> headers;  // without Content-Length
        std::shared_ptr<const BodySource> body;
    };

    Script& write(std::string bytes);
    // A status line, the headers and the blank line; nothing is added (no framing, no Connection).
    Script& head(int status, std::vector<Header> headers);
    // One chunk of a chunked body: its size in hex, CRLF, the data, CRLF.
    Script& chunk(std::string_view data);
    // The last chunk "0", the trailer fields and the final CRLF.
    Script& last_chunk(std::span<const Header> trailers = {});
    Script& pause(std::chrono::milliseconds duration);
    Script& stall();
    Script& drop();
    Script& reset();
    // Bytes of `source` (all of them by default), read as they are written.
    Script& stream(std::shared_ptr<const BodySource> source, std::uint64_t offset = 0,
                   std::uint64_t length = UINT64_MAX);
    // Like stream, `piece` bytes (at least 1) at a time with `interval` between the pieces.
    Script& trickle(std::shared_ptr<const BodySource> source, std::size_t piece,
                    std::chrono::milliseconds interval, std::uint64_t offset = 0,
                    std::uint64_t length = UINT64_MAX);
    // After the last step the server reads the connection's next request (the script must have
    // framed its answer for that to make sense).
    Script& keep_alive();

    // `head` and then `body`, byte for byte.
    static Script exact(std::string head, std::string body = {});
    // A head with Transfer-Encoding: chunked, the chunks, the last chunk with `trailers`.
    static Script chunked(int status, std::vector<Header> headers,
                          std::span<const std::string> chunks,
                          std::span<const Header> trailers = {});
    // Nothing at all until the client gives up or the server stops.
    static Script stall_before_head();
    // The response's framed head and its first `body_bytes` bytes of body, then a stall.
    static Script stall_after(const Response& response, std::size_t body_bytes);
    // The response's framed head and its first `body_bytes` bytes of body, then a dropped
    // connection.
    static Script drop_after(const Response& response, std::size_t body_bytes);
    // The response's framed head and its first `body_bytes` bytes of body, then a reset.
    static Script reset_after(const Response& response, std::size_t body_bytes);
    // The connection closed before any byte of an answer.
    static Script dropped();
    // A whole answer whose body is streamed from `body`: the head with the body's exact
    // Content-Length, the body, and the connection kept. A HEAD request gets the head alone.
    static Script plain(int status, std::vector<Header> headers,
                        std::shared_ptr<const BodySource> body);

    const std::vector<Step>& steps() const { return steps_; }
    bool keeps_alive() const { return keep_alive_; }
    // The parts of a Script made by plain(), or null.
    const Plain* plain_form() const { return plain_.get(); }

private:
    std::vector<Step> steps_;
    bool keep_alive_ = false;
    std::shared_ptr<const Plain> plain_;
};

using Answer = std::variant<Response, Script>;
using Handler = std::function<Answer(const Request&)>;

}  // namespace tamsel::devnet
