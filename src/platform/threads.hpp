// Threads as the system makes them, for when the standard library's cannot do the job: a chosen
// stack size, or started already detached.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

namespace tamsel::platform {

// The longest thread name (in bytes) every supported system keeps.
inline constexpr std::size_t max_thread_name_bytes = 15;

struct ThreadSpec {
    // Shown by debuggers and process viewers; at most `max_thread_name_bytes`, empty to keep the
    // inherited one. A name the system refuses is dropped silently (it only helps debugging).
    std::string name;
    // Bytes of stack; 0 takes the system's default. A size the system refuses fails the start.
    std::size_t stack_size = 0;
    // Wait for the thread to end before returning; otherwise it runs on unattended and its
    // resources go back to the system when it ends.
    bool wait = false;
};

using ThreadEntry = void (*)(void*);

// Runs entry(arg) on a new thread. `entry` must not throw (what it throws is dropped). On
// failure the system's error code is returned, `entry` never runs and `arg` is still the
// caller's.
std::expected<void, int> start_thread(const ThreadSpec& spec, ThreadEntry entry, void* arg);

// The system's description of an error code from start_thread ("Resource temporarily
// unavailable").
std::string thread_error_text(int code);

}  // namespace tamsel::platform
