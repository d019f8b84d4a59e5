/*
 * Makes a server's answers go wrong on purpose: a fault takes the answer a route would give and
 * turns it into a script with another status, headers, length, pace or ending. parse_fault_order
 * reads such a fault from JSON together with the route and the count it applies to, inject_fault
 * installs it, and shape_answer then builds the script for each request it catches. The script's
 * steps are laid down in the order they take effect: delay, head, body, ending. The declared
 * length and the bytes written are worked out separately, which is how a fault makes them
 * disagree.
 */
#include "devnet/route_faults.hpp"

#include <ctime>
#include <limits>
#include <utility>

#include "core/ascii.hpp"
#include "core/json_reader.hpp"
#include "core/json_value.hpp"

namespace tamsel::devnet {
namespace {

// The head and body a fault works on.
struct Parts {
    int status = 200;
    std::vector<Header> headers;
    std::shared_ptr<const BodySource> body;
};

// These headers say where a body ends or whether the connection stays. They are dropped from a
// copied Response because shape_answer adds its own Content-Length, and a second one could
// contradict it.
bool is_framing(const Header& header) {
    return core::ascii_iequals(header.name, "Content-Length") ||
           core::ascii_iequals(header.name, "Transfer-Encoding") ||
           core::ascii_iequals(header.name, "Connection");
}

// Takes an answer apart so that its head can be changed. A script without a plain form cannot be
// taken apart and gives nothing.
std::optional<Parts> parts_of(const Answer& normal) {
    if (const auto* response = std::get_if<Response>(&normal)) {
        Parts parts{response->status, {}, bytes_body(response->body)};
        for (const auto& header : response->headers) {
            if (!is_framing(header)) parts.headers.push_back(header);
        }
        return parts;
    }
    if (const auto* plain = std::get<Script>(normal).plain_form()) {
        return Parts{plain->status, plain->headers, plain->body};
    }
    return std::nullopt;
}

// Replaces the first header of that name, whatever its case, or adds a new one: "retry-after"
// overrides an existing "Retry-After".
void set_header(std::vector<Header>& headers, const Header& header) {
    for (auto& existing : headers) {
        if (core::ascii_iequals(existing.name, header.name)) {
            existing = header;
            return;
        }
    }
    headers.push_back(header);
}

// `exact` says that as many bytes were written as the head declared. Only then may the connection
// be kept, because otherwise the client could not tell where the next answer begins. Complete with
// an inexact body therefore adds no step, just like Close.
void end_script(Script& script, Ending ending, bool exact) {
    switch (ending) {
        case Ending::Complete:
            if (exact) script.keep_alive();
            break;
        case Ending::Close:
            break;
        case Ending::Drop:
            script.drop();
            break;
        case Ending::Reset:
            script.reset();
            break;
        case Ending::Stall:
            script.stall();
            break;
    }
}

}  // namespace

Script shape_answer(const RouteFault& fault, const Answer& normal) {
    Script script;
    // The pause is the first step, so it holds back the status line too, and it applies even when
    // no head follows.
    if (fault.delay.count() > 0) script.pause(fault.delay);
    // Without a head, nothing of the normal answer is sent. No length was declared either, so the
    // ending is never exact and the connection is not kept.
    if (!fault.head) {
        end_script(script, fault.ending, false);
        return script;
    }
    auto parts = parts_of(normal);
    // A scripted status replaces the whole answer, body included: 503 sends {"error":"scripted
    // 503"}. This also works when the normal answer could not be taken apart.
    if (fault.status) {
        std::string body = "{\"error\":\"scripted " + std::to_string(*fault.status) + "\"}";
        parts = Parts{*fault.status, {{"Content-Type", "application/json"}}, bytes_body(body)};
    }
    // parts_of gives nothing only for a Script, so std::get cannot throw here. That script goes
    // out as it is, without the fault's changes.
    if (!parts) return std::get<Script>(normal);

    // This runs after the status replacement, so the fault's headers also reach a scripted answer
    // and may replace its Content-Type. Of two with the same name the later wins.
    for (const auto& header : fault.headers) set_header(parts->headers, header);
    const std::uint64_t size = parts->body->size();
    std::uint64_t declared = size;
    // An explicit length takes precedence over a delta.
    if (fault.content_length) {
        declared = *fault.content_length;
    } else if (fault.length_delta < 0) {
        // Negating the smallest signed value would overflow, so 1 is added before the sign flips
        // and again once the value is unsigned. For -3 that is 2 + 1 = 3: a body of 10 bytes
        // declares 7, and one of 2 bytes declares 0 instead of wrapping round.
        const auto less = static_cast<std::uint64_t>(-(fault.length_delta + 1)) + 1;
        declared = less > size ? 0 : size - less;
    } else {
        declared = size + static_cast<std::uint64_t>(fault.length_delta);
    }
    auto headers = parts->headers;
    headers.push_back({"Content-Length", std::to_string(declared)});
    script.head(parts->status, std::move(headers));
    // body_bytes can only shorten the body: asking for 500 of 200 bytes writes 200. The declared
    // length stays as it was, so writing 50 of 200 still promises 200 and leaves the client
    // waiting for the rest.
    const std::uint64_t written = std::min(size, fault.body_bytes.value_or(size));
    if (fault.trickle_bytes > 0) {
        script.trickle(parts->body, fault.trickle_bytes, fault.trickle_interval, 0, written);
    } else {
        script.stream(parts->body, 0, written);
    }
    end_script(script, fault.ending, declared == written);
    return script;
}

// The handler keeps a reference to the server, so it must not outlive it. The normal answer is
// fetched when a request arrives, so the fault shapes what the route says to that very request,
// and one stored fault serves all `count` of them.
void inject_fault(Server& server, RouteKey key, RouteFault fault, std::size_t count) {
    server.inject(std::move(key),
                  Handler([&server, fault = std::move(fault)](const Request& request) -> Answer {
                      return shape_answer(fault, server.route_answer(request));
                  }),
                  count);
}

// Gives the date form HTTP headers use, in whole seconds: the epoch becomes "Thu, 01 Jan 1970
// 00:00:00 GMT". That is 29 characters, well within the buffer. The day and month names follow the
// C locale, which is English unless the program changes it.
std::string http_date(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    return text;
}

namespace {

using core::JsonValue;

// `most` is itself allowed. There is no lower limit but 0, so callers that need at least 1 or 100
// test for that themselves.
std::expected<std::uint64_t, std::string> unsigned_member(const JsonValue& value,
                                                          std::string_view key,
                                                          std::uint64_t most) {
    if (value.type() != JsonValue::Type::Unsigned || value.as_unsigned() > most) {
        return std::unexpected("\"" + std::string(key) + "\" must be a whole number from 0 to " +
                               std::to_string(most));
    }
    return value.as_unsigned();
}

std::expected<std::string, std::string> string_member(const JsonValue& value,
                                                      std::string_view key) {
    if (!value.is_string()) return std::unexpected("\"" + std::string(key) + "\" must be a string");
    return value.as_string();
}

// Names are matched exactly, so "Close" is refused.
std::expected<Ending, std::string> ending_named(std::string_view name) {
    if (name == "complete") return Ending::Complete;
    if (name == "close") return Ending::Close;
    if (name == "drop") return Ending::Drop;
    if (name == "reset") return Ending::Reset;
    if (name == "stall") return Ending::Stall;
    return std::unexpected(
        std::string("\"end\" must be one of complete, close, drop, reset, stall"));
}

// Header names and values go on the wire as they are: refuse what would break the head.
bool is_header_text(std::string_view text, bool name) {
    // A colon or blank in a name would shift where the name ends, and a CR or LF in either part
    // would start a new line. A value may be empty, a name may not.
    if (name && text.empty()) return false;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F || (name && (c == ':' || c == ' '))) return false;
    }
    return true;
}

}  // namespace

// Members are checked in the order they stand and the first bad one ends the parse, so the caller
// gets a complete order or a message, never a partial order.
std::expected<FaultOrder, std::string> parse_fault_order(std::string_view json) {
    const auto parsed = core::parse_json(json, 8);
    if (!parsed) return std::unexpected("not JSON: " + parsed.error().message);
    if (!parsed->is_object()) return std::unexpected(std::string("must be a JSON object"));
    FaultOrder order;
    // The method is optional in an order; the host and path are not.
    order.key.method = "GET";
    bool have_host = false;
    bool have_path = false;
    // One day, 86,400,000 ms, bounds both the delay and the trickle interval.
    constexpr std::uint64_t max_millis = 24ULL * 3600 * 1000;
    for (const auto& [key, value] : parsed->as_object()) {
        // `done` starts as success and fail() turns it into an error, which the single check at
        // the end of the loop body returns. A branch may go on filling `order` after a failure,
        // because that order is then discarded.
        std::expected<void, std::string> done;
        const auto fail = [&](std::string why) { done = std::unexpected(std::move(why)); };
        if (key == "host" || key == "path" || key == "method") {
            auto text = string_member(value, key);
            if (!text) {
                fail(text.error());
            } else if (key == "host") {
                // parse_request_head lower-cases the host of a request, so the key's host has to
                // be lower case as well. The path and method are kept as written.
                order.key.host = core::ascii_lowered(*text);
                have_host = true;
            } else if (key == "path") {
                if (!text->starts_with('/')) fail("\"path\" must start with \"/\"");
                order.key.path = *text;
                have_path = true;
            } else {
                order.key.method = *text;
            }
        } else if (key == "count") {
            auto count = unsigned_member(value, key, 1'000'000);
            if (!count) {
                fail(count.error());
            } else if (*count == 0) {
                fail("\"count\" must be at least 1");
            } else {
                order.count = static_cast<std::size_t>(*count);
            }
        } else if (key == "status") {
            auto status = unsigned_member(value, key, 999);
            // The helper's own message would give the range as 0 to 999, so both failures share
            // one that names the real range.
            if (!status || *status < 100) {
                fail("\"status\" must be a whole number from 100 to 999");
            } else {
                order.fault.status = static_cast<int>(*status);
            }
        } else if (key == "headers") {
            if (!value.is_object()) {
                fail("\"headers\" must be an object of strings");
            } else {
                for (const auto& header : value.as_object()) {
                    if (!header.value.is_string() || !is_header_text(header.key, true) ||
                        !is_header_text(header.value.as_string(), false)) {
                        fail("\"headers\" must map header names to printable strings");
                        // This leaves only the inner loop; the failure itself travels out in
                        // `done`.
                        break;
                    }
                    order.fault.headers.push_back({header.key, header.value.as_string()});
                }
            }
        } else if (key == "retryAfterDateIn") {
            auto seconds = unsigned_member(value, key, 365ULL * 24 * 3600);
            if (!seconds) {
                fail(seconds.error());
            } else {
                // The date is fixed when the order is parsed, not when it is served: with 120, a
                // request 30 seconds later sees a date 90 seconds ahead.
                order.fault.headers.push_back(
                    {"Retry-After",
                     http_date(std::chrono::system_clock::now() + std::chrono::seconds(*seconds))});
            }
        } else if (key == "delayMs") {
            auto millis = unsigned_member(value, key, max_millis);
            if (!millis)
                fail(millis.error());
            else
                order.fault.delay = std::chrono::milliseconds(*millis);
        } else if (key == "head") {
            if (!value.is_bool())
                fail("\"head\" must be true or false");
            else
                order.fault.head = value.as_bool();
        } else if (key == "contentLength") {
            auto length = unsigned_member(value, key, std::numeric_limits<std::int64_t>::max());
            if (!length)
                fail(length.error());
            else
                order.fault.content_length = *length;
        } else if (key == "lengthDelta") {
            constexpr std::int64_t most = 1LL << 40;
            // Zero or more and below zero can arrive as different number types, so each has its
            // own test against the limit of 2^40.
            if (value.type() == JsonValue::Type::Unsigned && value.as_unsigned() <= most) {
                order.fault.length_delta = static_cast<std::int64_t>(value.as_unsigned());
            } else if (value.type() == JsonValue::Type::Signed && value.as_signed() >= -most) {
                order.fault.length_delta = value.as_signed();
            } else {
                fail("\"lengthDelta\" must be a whole number from -2^40 to 2^40");
            }
        } else if (key == "bodyBytes") {
            auto bytes = unsigned_member(value, key, std::numeric_limits<std::int64_t>::max());
            if (!bytes)
                fail(bytes.error());
            else
                order.fault.body_bytes = *bytes;
        } else if (key == "trickle") {
            const JsonValue* bytes = value.find("bytes");
            const JsonValue* interval = value.find("intervalMs");
            // Exactly two members are allowed, so an extra key inside "trickle" is refused just as
            // an unknown one is at the top level.
            if (!value.is_object() || value.as_object().size() != 2 || bytes == nullptr ||
                interval == nullptr) {
                fail("\"trickle\" must be {\"bytes\":N,\"intervalMs\":M}");
            } else {
                auto piece = unsigned_member(*bytes, "trickle.bytes", 1 << 20);
                auto millis = unsigned_member(*interval, "trickle.intervalMs", max_millis);
                // Zero has to be refused because shape_answer reads trickle_bytes of 0 as no
                // trickle at all. An interval of 0 is accepted.
                if (!piece || *piece == 0) {
                    fail("\"trickle.bytes\" must be a whole number from 1 to 1048576");
                } else if (!millis) {
                    fail(millis.error());
                } else {
                    order.fault.trickle_bytes = static_cast<std::size_t>(*piece);
                    order.fault.trickle_interval = std::chrono::milliseconds(*millis);
                }
            }
        } else if (key == "end") {
            auto name = string_member(value, key);
            if (!name) {
                fail(name.error());
            } else if (auto ending = ending_named(*name); !ending) {
                fail(ending.error());
            } else {
                order.fault.ending = *ending;
            }
        } else {
            // A misspelt key such as "delayMS" fails the order, which would otherwise quietly do
            // less than was asked.
            fail("unknown key \"" + key + "\"");
        }
        if (!done) return std::unexpected(done.error());
    }
    // This can only be tested after the loop, since the members may come in any order.
    if (!have_host || !have_path)
        return std::unexpected(std::string("needs \"host\" and \"path\""));
    return order;
}

}  // namespace tamsel::devnet
