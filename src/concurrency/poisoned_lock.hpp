// A value behind one plain lock, for records touched briefly and never across network waits (the
// processes the launcher started). A failure that unwinds while the lock is held poisons the
// value for good: nothing may trust a record left half changed.
#pragma once

#include <mutex>
#include <utility>

namespace tamsel::concurrency {

template <class T>
class PoisonedLock {
public:
    PoisonedLock() = default;
    PoisonedLock(const PoisonedLock&) = delete;
    PoisonedLock& operator=(const PoisonedLock&) = delete;

    // `body(value)` under the lock. Once poisoned, or when `body` throws (which poisons), the
    // result is `poisoned()` instead.
    template <class Body, class Poisoned>
    auto run_locked(Body&& body, Poisoned&& poisoned) -> decltype(body(std::declval<T&>())) {
        std::lock_guard guard(lock_);
        if (poisoned_) return poisoned();
        try {
            return body(value_);
        } catch (...) {
            poisoned_ = true;
            return poisoned();
        }
    }

    // The value without the lock: only where no other thread can reach it (its owner's end).
    T& unlocked() { return value_; }

private:
    std::mutex lock_;
    T value_{};
    bool poisoned_ = false;
};

}  // namespace tamsel::concurrency
