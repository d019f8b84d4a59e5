// The exception filter of every handler GTK and WebKit call: their signal handlers, the scheme's
// request handler and the main loop's sources. Those are called from C, which an exception cannot
// cross, so one escaping a handler would end the process (std::terminate). Each handler runs its
// work through guard_callback instead, which, like the HTTP client's libcurl callbacks, catches
// everything and gives the handler's failure value, and, with no caller left to hand the fault
// to, writes it to the standard error.
#pragma once

#include <functional>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tamsel::shell {

// Writes "error while running Tamsel launcher: the window's handler of <where> failed: <what>"
// to the standard error for the exception being handled; never throws.
void report_callback_fault(std::string_view where) noexcept;

// `body`'s result; when it throws, the fault is reported and `failure()` answers instead, which
// must not throw (what a handler does when its work fails: refuse a navigation, finish a request
// with an error).
template <class Body, class Failure>
std::invoke_result_t<Body&> guard_callback(std::string_view where, Body&& body,
                                           Failure&& failure) noexcept {
    try {
        return std::invoke(body);
    } catch (...) {
        report_callback_fault(where);
    }
    return std::invoke(failure);
}

// The same for a handler with no result and nothing to undo.
template <class Body>
void guard_callback(std::string_view where, Body&& body) noexcept {
    guard_callback(where, std::forward<Body>(body), [] {});
}

}  // namespace tamsel::shell
