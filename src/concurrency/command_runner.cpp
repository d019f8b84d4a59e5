/*
 * Cuts thread names, passes thread specs to the platform layer and turns caught exceptions and
 * system codes into text for the templates in the header.
 */
#include "concurrency/command_runner.hpp"

#include <exception>

namespace tamsel::concurrency {

std::string ThreadError::to_string() const {
    if (kind == Kind::Faulted) return what;
    return platform::thread_error_text(os_code);
}

namespace detail {

std::string thread_name(std::string_view name) {
    if (name.size() <= max_thread_name_bytes) return std::string(name);
    // name[end] is the first byte dropped. With a two-byte character at end - 1 and end, that byte
    // is a continuation byte, so end moves back one and the whole character goes.
    std::size_t end = max_thread_name_bytes;
    // Back off to the start of a UTF-8 sequence so the cut leaves valid text.
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return std::string(name.substr(0, end));
}

std::expected<void, int> start_thread(const ThreadOptions& options, ThreadEntry entry, void* arg,
                                      bool join) {
    return platform::start_thread(
        platform::ThreadSpec{
            .name = thread_name(options.name), .stack_size = options.stack_size, .wait = join},
        entry, arg);
}

ThreadError current_fault() {
    ThreadError fault{.kind = ThreadError::Kind::Faulted, .os_code = 0, .what = {}};
    try {
        // Rethrows the exception being handled to learn its type; with none in flight this would
        // end the process.
        throw;
    } catch (const std::exception& e) {
        fault.what = e.what();
    } catch (...) {
        fault.what = "unknown exception";
    }
    return fault;
}

}  // namespace detail

}  // namespace tamsel::concurrency
