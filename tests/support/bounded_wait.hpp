// Safety nets for concurrency tests: a wait that should end at once but never does aborts the test
// process with a message instead of hanging the suite. The limit is far beyond any real run; it
// only turns a hang into a failure, never measures speed.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

namespace tamsel::testing {

inline constexpr std::chrono::seconds safety_limit{60};

// A time-out under test that the steps before it (a connection, a TLS handshake, a request reaching
// the server) must certainly beat for the case to mean what it says. Far above any of those on a
// busy machine under sanitizers, yet short enough for a case to sit through; a case that only
// needs the limit to end a scripted stall, whatever phase it ends in, can keep a smaller one.
inline constexpr std::chrono::seconds limit_after_real_steps{20};

[[noreturn]] inline void hung(const char* what) {
    std::fprintf(stderr, "still waiting after %llds: %s\n",
                 static_cast<long long>(safety_limit.count()), what);
    std::abort();
}

// Spins (yielding) until `condition()` holds.
template <class Condition>
void eventually(Condition condition, const char* what) {
    const auto deadline = std::chrono::steady_clock::now() + safety_limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) hung(what);
        std::this_thread::yield();
    }
}

// The future's value, once it is ready.
template <class T>
T await(std::future<T>& future, const char* what) {
    if (future.wait_for(safety_limit) != std::future_status::ready) hung(what);
    return future.get();
}

// Joins a thread whose work should end by itself.
inline void join(std::thread& thread, const char* what, const std::future<void>& done) {
    if (done.wait_for(safety_limit) != std::future_status::ready) hung(what);
    thread.join();
}

// Runs `body` on its own thread and waits for it to end.
template <class Body>
void run_bounded(Body body, const char* what) {
    std::promise<void> finished;
    std::future<void> done = finished.get_future();
    std::thread thread([&] {
        body();
        finished.set_value();
    });
    join(thread, what, done);
}

}  // namespace tamsel::testing
