// A mutual-exclusion lock that serves its waiters strictly in arrival order, for the locks that
// commands hold across network and disk work: a command that asked first is never overtaken by a
// later one. There are no time-outs; a wait ends only when the lock is handed over.
//
// Not recursive: a thread that locks a FairMutex it already holds waits for itself forever.
// Destroying a FairMutex that is held or has waiters is a bug.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>

namespace tamsel::concurrency {

class FairMutex {
public:
    // Holds the lock until destroyed or unlocked. Movable, so a guard can be returned and kept.
    class [[nodiscard]] Guard {
    public:
        Guard() = default;
        Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                unlock();
                mutex_ = std::exchange(other.mutex_, nullptr);
            }
            return *this;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { unlock(); }

        // Releases early; the guard then holds nothing. Calling it again does nothing.
        void unlock();
        bool owns_lock() const { return mutex_ != nullptr; }

    private:
        friend class FairMutex;
        explicit Guard(FairMutex* mutex) : mutex_(mutex) {}
        FairMutex* mutex_ = nullptr;
    };

    FairMutex() = default;
    FairMutex(const FairMutex&) = delete;
    FairMutex& operator=(const FairMutex&) = delete;

    // Waits, behind every earlier caller, until the lock is ours.
    Guard lock();

    // How many threads are queued for the lock right now (the holder not counted). For tests and
    // diagnostics; the value may be stale as soon as it is read.
    std::size_t waiters() const;

private:
    // One queued caller; lives on its own stack for as long as it waits.
    struct Waiter {
        std::condition_variable wake;
        bool granted = false;
        Waiter* next = nullptr;
    };

    void unlock();

    mutable std::mutex state_;
    bool held_ = false;
    Waiter* head_ = nullptr;
    Waiter* tail_ = nullptr;
    std::size_t waiting_ = 0;
};

// A value that is reached only under its own FairMutex, for the long-lived states that commands
// share (an access token, the signed-in account, the running installation).
template <class T>
class FairMutexed {
public:
    // Access to the value for as long as the guard lives.
    class [[nodiscard]] Guard {
    public:
        Guard(Guard&&) noexcept = default;
        Guard& operator=(Guard&&) noexcept = default;

        T& operator*() const { return *value_; }
        T* operator->() const { return value_; }
        T& get() const { return *value_; }

        // Releases early; the value must not be touched through this guard afterwards.
        void unlock() {
            lock_.unlock();
            value_ = nullptr;
        }
        bool owns_lock() const { return lock_.owns_lock(); }

    private:
        friend class FairMutexed;
        Guard(FairMutex::Guard lock, T* value) : lock_(std::move(lock)), value_(value) {}
        FairMutex::Guard lock_;
        T* value_;
    };

    template <class... Args>
    explicit FairMutexed(Args&&... args) : value_(std::forward<Args>(args)...) {}
    FairMutexed(const FairMutexed&) = delete;
    FairMutexed& operator=(const FairMutexed&) = delete;

    Guard lock() { return Guard(mutex_.lock(), &value_); }
    std::size_t waiters() const { return mutex_.waiters(); }

private:
    FairMutex mutex_;
    T value_;
};

}  // namespace tamsel::concurrency
