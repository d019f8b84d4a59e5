// A first-in, first-out queue between threads that never makes a producer wait (progress reports
// from download workers must not slow the downloads). Any number of producers and consumers.
//
// Closing ends it: pushes are refused from then on, while consumers still receive everything
// pushed before, and only then learn that it is over. A queue can also close by itself when its
// last Sender goes away, which is how a consumer learns that every producer has finished.
//
// The queue must outlive its senders and every call on it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <mutex>
#include <optional>
#include <utility>

#include "concurrency/notifier.hpp"

namespace tamsel::concurrency {

// What a wait with a deadline gives when the deadline came first.
struct TimedOut {};

template <class T>
class UnboundedQueue {
public:
    // A producer's handle. Copies count as further producers; when the last handle made from a
    // queue is destroyed, the queue closes.
    class Sender {
    public:
        Sender(const Sender& other) : queue_(other.queue_) {
            if (queue_ != nullptr) queue_->add_sender();
        }
        Sender(Sender&& other) noexcept : queue_(std::exchange(other.queue_, nullptr)) {}
        Sender& operator=(Sender other) noexcept {
            std::swap(queue_, other.queue_);
            return *this;
        }
        ~Sender() { reset(); }

        // As UnboundedQueue::push.
        bool push(T value) const { return queue_ != nullptr && queue_->push(std::move(value)); }
        // Drops this handle now (closing the queue if it was the last one).
        void reset() {
            if (queue_ != nullptr) std::exchange(queue_, nullptr)->drop_sender();
        }

    private:
        friend class UnboundedQueue;
        explicit Sender(UnboundedQueue* queue) : queue_(queue) {}
        UnboundedQueue* queue_;
    };

    UnboundedQueue() = default;
    UnboundedQueue(const UnboundedQueue&) = delete;
    UnboundedQueue& operator=(const UnboundedQueue&) = delete;

    // Appends a value; false (and the value dropped) once the queue is closed.
    bool push(T value) {
        std::lock_guard lock(state_);
        if (closed_) return false;
        items_.push_back(std::move(value));
        ready_.notify_one();
        return true;
    }

    // The oldest value, waiting for one when empty; nullopt once closed and drained.
    std::optional<T> pop() {
        std::unique_lock lock(state_);
        ready_.wait(lock, [&] { return !items_.empty() || closed_; });
        return take();
    }

    // As pop(), but Cancelled as soon as the token fires. The flag is looked at first: when a
    // value and the cancellation are both there, the result is Cancelled and the value stays.
    std::expected<std::optional<T>, Cancelled> pop(const CancelToken& cancel) {
        if (cancel.is_cancelled()) return std::unexpected(Cancelled{});
        {
            std::lock_guard lock(state_);
            if (!items_.empty() || closed_) return take();
        }
        // Register, then check, then wait: the callback needs `state_`, so it cannot slip in
        // between the predicate's last look at the flag and the sleep.
        auto registration = cancel.notifier().on_notify([this] {
            std::lock_guard lock(state_);
            ready_.notify_all();
        });
        std::unique_lock lock(state_);
        ready_.wait(lock, [&] { return cancel.is_cancelled() || !items_.empty() || closed_; });
        if (cancel.is_cancelled()) {
            // A push's single wake-up may have landed here, and once this registration is gone
            // the cancellation's own wake-all no longer covers the other consumers: pass it on.
            if (!items_.empty()) ready_.notify_one();
            return std::unexpected(Cancelled{});
        }
        return take();
    }

    // As pop(), but waiting no later than `deadline`: TimedOut when nothing came by then.
    std::expected<std::optional<T>, TimedOut> pop_until(
        std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(state_);
        if (!ready_.wait_until(lock, deadline, [&] { return !items_.empty() || closed_; })) {
            return std::unexpected(TimedOut{});
        }
        return take();
    }

    // The oldest value if there is one; never waits.
    std::optional<T> try_pop() {
        std::lock_guard lock(state_);
        return take();
    }

    // Refuses further pushes and wakes every waiting consumer. Idempotent.
    void close() {
        std::lock_guard lock(state_);
        closed_ = true;
        ready_.notify_all();
    }

    bool is_closed() const {
        std::lock_guard lock(state_);
        return closed_;
    }

    std::size_t size() const {
        std::lock_guard lock(state_);
        return items_.size();
    }

    // A new producer handle (see Sender).
    Sender sender() {
        add_sender();
        return Sender(this);
    }

private:
    // Under `state_`.
    std::optional<T> take() {
        if (items_.empty()) return std::nullopt;
        std::optional<T> value(std::move(items_.front()));
        items_.pop_front();
        return value;
    }

    void add_sender() {
        std::lock_guard lock(state_);
        ++senders_;
    }

    void drop_sender() {
        std::lock_guard lock(state_);
        if (--senders_ == 0) {
            closed_ = true;
            ready_.notify_all();
        }
    }

    mutable std::mutex state_;
    std::condition_variable ready_;
    std::deque<T> items_;
    bool closed_ = false;
    std::size_t senders_ = 0;
};

}  // namespace tamsel::concurrency
