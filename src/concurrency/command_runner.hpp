// Threads for command bodies and for work that needs a stack of its own size.
//
// Every command call gets a fresh detached thread, so a slow or blocked body never holds up the
// window's thread or another command. Nothing a body throws leaves its thread (an escaping
// exception would end the whole process through std::terminate): it is caught and handed on as a
// value, so the command layer can answer with a plain text and the launcher keeps running.
//
// Threads started here are never cancelled or ended early from outside their body; a body
// always returns or throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/threads.hpp"

namespace tamsel::concurrency {

// The longest thread name the system keeps, in bytes.
inline constexpr std::size_t max_thread_name_bytes = platform::max_thread_name_bytes;

struct ThreadOptions {
    // Shown by debuggers and `top -H`. Longer names are cut to `max_thread_name_bytes` (never
    // inside a UTF-8 sequence); an empty name leaves the inherited one.
    std::string_view name;
    // Bytes of stack; 0 takes the system's default. A size the system refuses (below its minimum)
    // is reported as a spawn failure, not silently raised.
    std::size_t stack_size = 0;
};

// Why a body produced no result.
struct ThreadError {
    enum class Kind : std::uint8_t {
        // The thread could not be created; `os_code` holds the system's error code.
        SpawnFailed,
        // The body threw; `what` holds the exception's message ("unknown exception" for a thrown
        // value that is not a std::exception).
        Faulted,
    };

    Kind kind = Kind::Faulted;
    int os_code = 0;
    std::string what;

    // The system's description of `os_code` for a spawn failure ("Resource temporarily
    // unavailable"), `what` for a fault.
    std::string to_string() const;

    friend bool operator==(const ThreadError&, const ThreadError&) = default;
};

// What running `Body` yields: its own result, or why there is none.
template <class Body>
using ThreadResult = std::expected<std::invoke_result_t<Body&>, ThreadError>;

namespace detail {

using ThreadEntry = platform::ThreadEntry;

// Runs entry(arg) on a new thread, the name cut to what the system keeps; `join` waits for it to
// end. On failure the system's error code is returned, entry never runs and arg is still the
// caller's.
std::expected<void, int> start_thread(const ThreadOptions& options, ThreadEntry entry, void* arg,
                                      bool join);

// The exception being handled, as a fault. Only valid inside a catch block.
ThreadError current_fault();

// The name as the system will keep it: at most `max_thread_name_bytes`, cut before a UTF-8
// continuation byte.
std::string thread_name(std::string_view name);

}  // namespace detail

// Runs `body` on the calling thread and turns anything it throws into a ThreadError (Faulted).
template <class Body>
ThreadResult<Body> catch_fault(Body&& body) {
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<Body&>>) {
            std::invoke(body);
            return {};
        } else {
            return std::invoke(body);
        }
    } catch (...) {
        return std::unexpected(detail::current_fault());
    }
}

// Starts `body` on a new detached thread and delivers its outcome to `reply`, exactly once:
// on the new thread with the body's result or its fault, or, when no thread can be created,
// right here on the calling thread with a SpawnFailed error (the body then never runs).
// `reply` takes a ThreadResult<Body>; it should not throw (what it throws is dropped, since
// nobody is left to tell). Body and reply are moved onto the new thread and destroyed there.
template <class Body, class Reply>
void run_detached(const ThreadOptions& options, Body&& body, Reply&& reply) {
    struct Task {
        std::decay_t<Body> body;
        std::decay_t<Reply> reply;

        static void entry(void* raw) {
            std::unique_ptr<Task> task(static_cast<Task*>(raw));
            try {
                task->reply(catch_fault(task->body));
            } catch (...) {
                // The reply itself failed; the thread must still end quietly.
            }
        }
    };

    auto task = std::make_unique<Task>(Task{std::forward<Body>(body), std::forward<Reply>(reply)});
    auto started = detail::start_thread(options, &Task::entry, task.get(), false);
    if (started) {
        task.release();  // owned by the thread now
        return;
    }
    try {
        task->reply(ThreadResult<Body>(std::unexpected(ThreadError{
            .kind = ThreadError::Kind::SpawnFailed, .os_code = started.error(), .what = {}})));
    } catch (...) {
        // As on the thread: a throwing reply is dropped.
    }
}

// Runs `body` on a new thread (typically for its stack size) and waits for it to end. Returns the
// body's result, its fault, or a SpawnFailed error when the thread could not be created.
template <class Body>
ThreadResult<Body> run_joined(const ThreadOptions& options, Body&& body) {
    struct Frame {
        std::remove_reference_t<Body>* body;
        std::optional<ThreadResult<Body>> result;

        static void entry(void* raw) {
            auto* frame = static_cast<Frame*>(raw);
            frame->result.emplace(catch_fault(*frame->body));
        }
    };

    Frame frame{&body, std::nullopt};
    auto started = detail::start_thread(options, &Frame::entry, &frame, true);
    if (!started) {
        return std::unexpected(ThreadError{
            .kind = ThreadError::Kind::SpawnFailed, .os_code = started.error(), .what = {}});
    }
    if (!frame.result) {
        // Only reachable if building the result itself threw (out of memory).
        return std::unexpected(ThreadError{
            .kind = ThreadError::Kind::Faulted, .os_code = 0, .what = "thread ended abnormally"});
    }
    return std::move(*frame.result);
}

}  // namespace tamsel::concurrency
