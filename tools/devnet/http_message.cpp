/*
 * Turns answers into HTTP/1.1 bytes, builds scripts of timed wire steps, and carries the stop
 * signal that waiting handlers watch. A Response becomes one string through serialize_response,
 * which adds a Content-Length when the handler gave no framing. A Script merely records its steps
 * in order: nothing is sent or waited for here, and its builder methods return the script itself
 * so that calls can be chained. The variants that cut an answer short start from a serialized
 * Response and differ in their last step. StopToken announces one stop in two ways, to threads
 * waiting on a condition variable and to polls on a descriptor.
 */
#include "devnet/http_message.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>

#include "core/ascii.hpp"

namespace tamsel::devnet {
namespace {

// Lower-case hex without a prefix, as a chunk size is written: 26 gives "1a".
std::string hex_size(std::size_t size) {
    char text[32];
    std::snprintf(text, sizeof text, "%zx", size);
    return text;
}

// Ends after the last header line, without the blank line that closes a head. The caller can
// therefore add framing headers first, and must write the final CRLF itself.
std::string head_bytes(int status, std::string_view reason, std::span<const Header> headers) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " ";
    out += reason.empty() ? reason_phrase(status) : reason;
    out += "\r\n";
    for (const auto& header : headers) out += header.name + ": " + header.value + "\r\n";
    return out;
}

}  // namespace

const Header* find_header(std::span<const Header> headers, std::string_view name) {
    for (const auto& header : headers) {
        if (core::ascii_iequals(header.name, name)) return &header;
    }
    return nullptr;
}

struct StopToken::State {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool stopped = false;
};

// If eventfd fails the descriptor is -1. The flag and the timed wait still work then, and poll
// ignores a negative descriptor.
StopToken::StopToken()
    : state_(std::make_unique<State>()), event_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

// Defined here because the unique_ptr can delete State only where its definition is complete.
StopToken::~StopToken() {
    if (event_fd_ >= 0) ::close(event_fd_);
}

bool StopToken::stopped() const {
    std::lock_guard lock(state_->mutex);
    return state_->stopped;
}

bool StopToken::wait_for(std::chrono::milliseconds duration) const {
    std::unique_lock lock(state_->mutex);
    // The predicate is tested before sleeping and after each wake, so an earlier stop returns at
    // once and a spurious wake does not end the wait.
    return state_->changed.wait_for(lock, duration, [&] { return state_->stopped; });
}

void StopToken::request_stop() {
    {
        std::lock_guard lock(state_->mutex);
        // A repeated call ends here, so the descriptor is written to once.
        if (state_->stopped) return;
        // Set under the mutex so that a waiter cannot test the flag, miss the change and then
        // sleep through the notification.
        state_->stopped = true;
    }
    state_->changed.notify_all();
    // Never read back, so every poll on it sees it readable from now on.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(event_fd_, &one, sizeof one);
}

// An absent name and an empty capture look the same to the caller. The view points into this
// request, so it must not outlive it.
std::string_view Request::param(std::string_view name) const {
    for (const auto& [key, value] : params) {
        if (key == name) return value;
    }
    return {};
}

bool Request::wait_unless_stopped(std::chrono::milliseconds duration) const {
    if (stop) return stop->wait_for(duration);
    std::this_thread::sleep_for(duration);
    return false;
}

Response Response::json(int status, std::string body) {
    // The last two braces leave trailing_bytes and reason empty, so the status gets its usual
    // phrase.
    return Response{status, {{"Content-Type", "application/json"}}, std::move(body), {}, {}};
}

Response Response::text(int status, std::string body) {
    return Response{
        status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::move(body), {}, {}};
}

Response Response::bytes(std::string body, std::string content_type) {
    return Response{200, {{"Content-Type", std::move(content_type)}}, std::move(body), {}, {}};
}

Response Response::redirect(std::string location, int status) {
    return Response{status, {{"Location", std::move(location)}}, {}, {}, {}};
}

Response Response::error(int status, std::string_view message) {
    std::string body = "{\"error\":\"";
    for (char c : message) {
        // Our own fixed texts; escape what JSON needs so a careless caller cannot break the body.
        if (c == '"' || c == '\\') body += '\\';
        // Control characters are dropped, not escaped. The cast matters where char is signed:
        // bytes from 0x80 up, as in UTF-8 text, would be negative there and be dropped too.
        if (static_cast<unsigned char>(c) < 0x20) continue;
        body += c;
    }
    body += "\"}";
    return json(status, std::move(body));
}

// Appends without replacing, so a name added twice is sent twice.
Response& Response::with_header(std::string name, std::string value) {
    headers.push_back({std::move(name), std::move(value)});
    return *this;
}

bool is_json_request(const Request& request) {
    const Header* type = request.header("Content-Type");
    constexpr std::string_view json = "application/json";
    return type != nullptr && core::ascii_istarts_with(type->value, json);
}

std::string iso_time(std::chrono::system_clock::time_point at) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    std::array<char, 32> text{};
    const std::size_t length =
        std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%SZ", &parts);
    return std::string(text.data(), length);
}

std::string iso_time_now() {
    return iso_time(std::chrono::system_clock::now());
}

// The views point at string literals, so they stay valid for the whole run of the program.
std::string_view reason_phrase(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 204:
            return "No Content";
        case 206:
            return "Partial Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 409:
            return "Conflict";
        case 413:
            return "Content Too Large";
        case 416:
            return "Range Not Satisfiable";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return "Status";
    }
}

std::string serialize_response(const Response& response, bool close) {
    std::string out = head_bytes(response.status, response.reason, response.headers);
    // Either header means the handler frames the body itself, so even a deliberately wrong length
    // goes out untouched. Otherwise the body alone is counted: "hello" with the trailing bytes
    // "xy" declares 5 and sends 7.
    const bool own_framing = find_header(response.headers, "Content-Length") != nullptr ||
                             find_header(response.headers, "Transfer-Encoding") != nullptr;
    if (!own_framing) out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    if (close) out += "Connection: close\r\n";
    out += "\r\n";
    out += response.body;
    out += response.trailing_bytes;
    return out;
}

Script& Script::write(std::string bytes) {
    steps_.emplace_back(std::in_place_type<Write>, std::move(bytes));
    return *this;
}

Script& Script::head(int status, std::vector<Header> headers) {
    return write(head_bytes(status, {}, headers) + "\r\n");
}

// "hello" becomes "5", CRLF, "hello", CRLF. Empty data would give "0", CRLF, CRLF, which a client
// reads as the end of the whole body, so pass it no empty piece while more chunks are to follow.
Script& Script::chunk(std::string_view data) {
    return write(hex_size(data.size()) + "\r\n" + std::string(data) + "\r\n");
}

Script& Script::last_chunk(std::span<const Header> trailers) {
    std::string bytes = "0\r\n";
    for (const auto& trailer : trailers) bytes += trailer.name + ": " + trailer.value + "\r\n";
    return write(bytes + "\r\n");
}

Script& Script::pause(std::chrono::milliseconds duration) {
    steps_.emplace_back(std::in_place_type<Pause>, duration);
    return *this;
}

Script& Script::stall() {
    steps_.emplace_back(std::in_place_type<Stall>);
    return *this;
}

Script& Script::drop() {
    steps_.emplace_back(std::in_place_type<Drop>);
    return *this;
}

Script& Script::reset() {
    steps_.emplace_back(std::in_place_type<Reset>);
    return *this;
}

Script& Script::stream(std::shared_ptr<const BodySource> source, std::uint64_t offset,
                       std::uint64_t length) {
    // A null source counts as empty. The offset is clamped before the length so that size - offset
    // cannot wrap below zero. With a size of 100, offset 90 and the default length give 10 bytes,
    // while offset 150 becomes 100 with a length of 0.
    const std::uint64_t size = source ? source->size() : 0;
    offset = std::min(offset, size);
    length = std::min(length, size - offset);
    steps_.emplace_back(std::in_place_type<Stream>, std::move(source), offset, length);
    return *this;
}

Script& Script::trickle(std::shared_ptr<const BodySource> source, std::size_t piece,
                        std::chrono::milliseconds interval, std::uint64_t offset,
                        std::uint64_t length) {
    stream(std::move(source), offset, length);
    // The step that stream has just appended is the last one and holds a Stream, so it can be
    // adjusted in place. A piece of 0 becomes 1, since a piece of no bytes would make no progress.
    auto& step = std::get<Stream>(steps_.back());
    step.piece = std::max<std::size_t>(piece, 1);
    step.interval = interval;
    return *this;
}

Script& Script::keep_alive() {
    keep_alive_ = true;
    return *this;
}

Script Script::exact(std::string head, std::string body) {
    Script script;
    script.write(std::move(head) + body);
    return script;
}

Script Script::chunked(int status, std::vector<Header> headers, std::span<const std::string> chunks,
                       std::span<const Header> trailers) {
    headers.push_back({"Transfer-Encoding", "chunked"});
    Script script;
    script.head(status, std::move(headers));
    for (const auto& data : chunks) script.chunk(data);
    script.last_chunk(trailers);
    return script;
}

Script Script::stall_before_head() {
    Script script;
    script.stall();
    return script;
}

Script Script::stall_after(const Response& response, std::size_t body_bytes) {
    Response cut = response;
    // The cut below counts back from the end of the text, so the body must be the last thing in
    // it.
    cut.trailing_bytes.clear();
    std::string bytes = serialize_response(cut, false);
    // The total less the body is the length of the head. With a 60-byte head, a 10-byte body and
    // body_bytes of 4, 70 - 10 + 4 keeps 64 bytes. Asking for more than the body holds keeps all
    // of it. A Content-Length added by the serializer still declares the full body, so the client
    // goes on expecting the rest.
    const std::size_t keep = bytes.size() - cut.body.size() + std::min(body_bytes, cut.body.size());
    bytes.resize(keep);
    Script script;
    script.write(std::move(bytes)).stall();
    return script;
}

Script Script::drop_after(const Response& response, std::size_t body_bytes) {
    Script script = stall_after(response, body_bytes);
    // stall_after leaves its Stall as the last step, and that is the step replaced here. Changing
    // what it ends with would break this and reset_after.
    script.steps_.back() = Drop{};
    return script;
}

Script Script::reset_after(const Response& response, std::size_t body_bytes) {
    Script script = stall_after(response, body_bytes);
    script.steps_.back() = Reset{};
    return script;
}

Script Script::plain(int status, std::vector<Header> headers,
                     std::shared_ptr<const BodySource> body) {
    // A null body becomes an empty one, so its size can be read and the kept form has a body to
    // stream.
    if (!body) body = bytes_body({});
    // The length goes into a copy because the kept plain form needs the headers without it.
    // Callers should pass no Content-Length of their own, or it would be sent twice.
    std::vector<Header> framed = headers;
    framed.push_back({"Content-Length", std::to_string(body->size())});
    Script script;
    // The stream step takes its own share of the body, which is still needed for the plain form
    // below. Keeping the connection relies on the exact length, which tells the client where this
    // answer ends.
    script.head(status, std::move(framed)).stream(body).keep_alive();
    script.plain_ =
        std::make_shared<const Plain>(Plain{status, std::move(headers), std::move(body)});
    return script;
}

Script Script::dropped() {
    Script script;
    script.drop();
    return script;
}

}  // namespace tamsel::devnet
