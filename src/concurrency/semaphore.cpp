// Like FairMutex: a queue of waiters with their own condition variables, and a released permit
// is handed straight to the oldest waiter. A cancelled waiter leaves the queue from wherever it
// stands, which is why the queue is doubly linked.
#include "concurrency/semaphore.hpp"

namespace tamsel::concurrency {

void CountingSemaphore::Permit::release() {
    if (owner_ == nullptr) return;
    CountingSemaphore* owner = std::exchange(owner_, nullptr);
    std::lock_guard lock(owner->state_);
    owner->give_back();
}

bool CountingSemaphore::take_at_once() {
    // A free permit goes to a newcomer only when nobody queued before it.
    if (available_ == 0 || head_ != nullptr) return false;
    --available_;
    return true;
}

void CountingSemaphore::enqueue(Waiter& waiter) {
    waiter.prev = tail_;
    if (tail_ != nullptr) {
        tail_->next = &waiter;
    } else {
        head_ = &waiter;
    }
    tail_ = &waiter;
    ++waiting_;
}

void CountingSemaphore::remove(Waiter& waiter) {
    (waiter.prev != nullptr ? waiter.prev->next : head_) = waiter.next;
    (waiter.next != nullptr ? waiter.next->prev : tail_) = waiter.prev;
    waiter.prev = waiter.next = nullptr;
    --waiting_;
}

void CountingSemaphore::give_back() {
    if (head_ == nullptr) {
        ++available_;
        return;
    }
    Waiter& next = *head_;
    remove(next);
    next.granted = true;
    // Under the lock, so the waiter's frame outlives the call (it must relock to see `granted`).
    next.wake.notify_one();
}

CountingSemaphore::Permit CountingSemaphore::acquire() {
    std::unique_lock lock(state_);
    if (take_at_once()) return Permit(this);
    Waiter self;
    enqueue(self);
    self.wake.wait(lock, [&] { return self.granted; });
    return Permit(this);
}

std::optional<CountingSemaphore::Permit> CountingSemaphore::try_acquire() {
    std::lock_guard lock(state_);
    if (!take_at_once()) return std::nullopt;
    return Permit(this);
}

std::expected<CountingSemaphore::Permit, Cancelled> CountingSemaphore::acquire(
    const CancelToken& cancel) {
    if (cancel.is_cancelled()) return std::unexpected(Cancelled{});
    {
        std::lock_guard lock(state_);
        if (take_at_once()) return Permit(this);
    }

    Waiter self;
    // Register, then check, then wait. The callback takes `state_` before notifying, so it cannot
    // fire between the waiter's last look at the flag and its sleep. Declared before `lock` so the
    // registration ends after the lock is released (the callback needs that lock).
    auto registration = cancel.notifier().on_notify([this, &self] {
        std::lock_guard lock(state_);
        self.wake.notify_one();
    });
    std::unique_lock lock(state_);
    if (cancel.is_cancelled()) return std::unexpected(Cancelled{});
    if (take_at_once()) return Permit(this);
    enqueue(self);
    self.wake.wait(lock, [&] { return self.granted || cancel.is_cancelled(); });
    if (cancel.is_cancelled()) {
        if (self.granted) {
            give_back();  // the permit came with the cancellation: it belongs to the next waiter
        } else {
            remove(self);
        }
        return std::unexpected(Cancelled{});
    }
    return Permit(this);
}

std::size_t CountingSemaphore::available() const {
    std::lock_guard lock(state_);
    return available_;
}

std::size_t CountingSemaphore::waiters() const {
    std::lock_guard lock(state_);
    return waiting_;
}

}  // namespace tamsel::concurrency
