// A barrier and a latch for the concurrency suites, on a mutex and a condition variable. The
// standard ones sit on atomic waits, which MinGW-w64's GCC 12 implements without a futex and which
// lose wake-ups there under contention (three threads meeting at a std::barrier hang within
// 100,000 rounds under Wine): a suite would hang for reasons of its own scaffolding.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace tamsel::testing {

// Like std::barrier without a completion step: each phase ends when `parties` threads arrived.
class Barrier {
public:
    explicit Barrier(std::size_t parties) : parties_(parties) {}

    void arrive_and_wait() {
        std::unique_lock lock(mutex_);
        const std::size_t phase = phase_;
        if (++arrived_ == parties_) {
            arrived_ = 0;
            ++phase_;
            changed_.notify_all();
            return;
        }
        changed_.wait(lock, [&] { return phase_ != phase; });
    }

private:
    const std::size_t parties_;
    std::size_t arrived_ = 0;
    std::size_t phase_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
};

// Like std::latch.
class Latch {
public:
    explicit Latch(std::size_t count) : count_(count) {}

    void count_down() {
        std::lock_guard lock(mutex_);
        if (count_ > 0 && --count_ == 0) reached_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        reached_.wait(lock, [&] { return count_ == 0; });
    }
    void arrive_and_wait() {
        std::unique_lock lock(mutex_);
        if (count_ > 0 && --count_ == 0) reached_.notify_all();
        reached_.wait(lock, [&] { return count_ == 0; });
    }

private:
    std::size_t count_;
    std::mutex mutex_;
    std::condition_variable reached_;
};

}  // namespace tamsel::testing
