// A counting semaphore whose permits are RAII values, served in arrival order, with an
// acquisition that ends early when a cancel token fires (download workers wait for a permit or
// for the installation's cancellation, whichever comes first).
//
// The semaphore must outlive its permits.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <expected>
#include <mutex>
#include <optional>
#include <utility>

#include "concurrency/notifier.hpp"

namespace tamsel::concurrency {

class CountingSemaphore {
public:
    // One permit; given back when destroyed or released.
    class [[nodiscard]] Permit {
    public:
        Permit() = default;
        Permit(Permit&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
        Permit& operator=(Permit&& other) noexcept {
            if (this != &other) {
                release();
                owner_ = std::exchange(other.owner_, nullptr);
            }
            return *this;
        }
        Permit(const Permit&) = delete;
        Permit& operator=(const Permit&) = delete;
        ~Permit() { release(); }

        // Gives the permit back now; does nothing when already done.
        void release();
        bool holds() const { return owner_ != nullptr; }

    private:
        friend class CountingSemaphore;
        explicit Permit(CountingSemaphore* owner) : owner_(owner) {}
        CountingSemaphore* owner_ = nullptr;
    };

    explicit CountingSemaphore(std::size_t permits) : available_(permits) {}
    CountingSemaphore(const CountingSemaphore&) = delete;
    CountingSemaphore& operator=(const CountingSemaphore&) = delete;

    // Waits, behind every earlier caller, for a permit.
    Permit acquire();
    // A permit when one is free and nobody is queued for it; never waits.
    std::optional<Permit> try_acquire();
    // As acquire(), but Cancelled as soon as the token fires. The flag is looked at first: a
    // token already cancelled gets no permit even when one is free, and a permit granted at the
    // moment of cancellation is passed on to the next waiter.
    std::expected<Permit, Cancelled> acquire(const CancelToken& cancel);

    // Free permits and queued callers right now; for tests and diagnostics.
    std::size_t available() const;
    std::size_t waiters() const;

private:
    struct Waiter {
        std::condition_variable wake;
        bool granted = false;
        Waiter* prev = nullptr;
        Waiter* next = nullptr;
    };

    // All under `state_`.
    bool take_at_once();
    void enqueue(Waiter& waiter);
    void remove(Waiter& waiter);
    void give_back();

    mutable std::mutex state_;
    std::size_t available_;
    Waiter* head_ = nullptr;
    Waiter* tail_ = nullptr;
    std::size_t waiting_ = 0;
};

}  // namespace tamsel::concurrency
