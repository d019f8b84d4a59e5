// Scripted faults for a route, for the next N requests: small pieces that reshape the answer the
// route would give, combined as a test or the control route needs them.
//
//     RouteFault fault;
//     fault.status = 503;
//     fault.headers = {{"Retry-After", http_date(now + 5s)}};
//     inject_fault(server, {"GET", "localhost", "/sha256/*"}, fault, 2);
//
// Pieces, applied in this order: a pause before anything (`delay`); the head, or none at all
// (`head`); the status and headers (`status` answers with that status and a small JSON error body
// instead of the route's; `headers` are added, replacing any of the same name); the declared
// Content-Length (`content_length`, or the body's size plus `length_delta`), which may lie; the
// body, whole or only its first `body_bytes`, at once or in a trickle (`trickle_bytes` every
// `trickle_interval`); and how the answer ends (`ending`).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devnet/http_message.hpp"
#include "devnet/routing.hpp"
#include "devnet/server.hpp"

namespace tamsel::devnet {

enum class Ending {
    // Kept for the next request when the declared length is exactly what was written, else closed
    // with a TLS close_notify.
    Complete,
    // Closed with a close_notify right after the last byte (an early close when the body was
    // cut).
    Close,
    // The socket closed without a close_notify.
    Drop,
    // A TCP reset.
    Reset,
    // Nothing more until the client goes away (counted by Server::wait_for_stalls).
    Stall,
};

struct RouteFault {
    std::chrono::milliseconds delay{0};
    bool head = true;
    std::optional<int> status;
    std::vector<Header> headers;
    std::optional<std::uint64_t> content_length;
    std::int64_t length_delta = 0;
    std::optional<std::uint64_t> body_bytes;
    std::size_t trickle_bytes = 0;
    std::chrono::milliseconds trickle_interval{0};
    Ending ending = Ending::Complete;
};

// `normal` reshaped by `fault`. A Response and a Script::plain answer are taken apart; any other
// Script is kept as it is unless the fault writes no head (then only the delay and the ending
// apply).
Script shape_answer(const RouteFault& fault, const Answer& normal);

// Answers the next `count` requests matching `key` with the route's own answer reshaped by
// `fault`.
void inject_fault(Server& server, RouteKey key, RouteFault fault, std::size_t count = 1);

// An HTTP-date in the IMF-fixdate form ("Sun, 06 Nov 1994 08:49:37 GMT"), for Retry-After.
std::string http_date(std::chrono::system_clock::time_point time);

// A fault for a route as the control route and the program's --fault option take it, one JSON
// object:
//   {"host":"localhost","path":"/sha256/*","method":"GET","count":2,
//    "status":503,"headers":{"Retry-After":"2"},"retryAfterDateIn":5,
//    "delayMs":0,"head":true,"contentLength":10,"lengthDelta":-1,"bodyBytes":100,
//    "trickle":{"bytes":16,"intervalMs":200},"end":"complete|close|drop|reset|stall"}
// "host" and "path" are required; "method" defaults to "GET" and "count" to 1; every other key
// is one piece above ("retryAfterDateIn": a Retry-After header holding the HTTP-date that many
// seconds from now). Unknown keys are refused.
struct FaultOrder {
    RouteKey key;
    RouteFault fault;
    std::size_t count = 1;
};
std::expected<FaultOrder, std::string> parse_fault_order(std::string_view json);

}  // namespace tamsel::devnet
