/*
 * Turns the exception a window handler is dealing with into one line on the standard error.
 */
#include "shell/callback_guard.hpp"

#include <cstdio>
#include <exception>

namespace tamsel::shell {

void report_callback_fault(std::string_view where) noexcept {
    const auto report = [where](const char* what) {
        std::fprintf(stderr,
                     "error while running Tamsel launcher: the window's handler of %.*s failed: "
                     "%s\n",
                     static_cast<int>(where.size()), where.data(), what);
        std::fflush(stderr);
    };
    try {
        // Rethrows the exception being handled, so this must be called inside a catch block;
        // elsewhere std::terminate would end the process.
        throw;
    } catch (const std::exception& error) {
        report(error.what());
    } catch (...) {
        report("unknown exception");
    }
}

}  // namespace tamsel::shell
