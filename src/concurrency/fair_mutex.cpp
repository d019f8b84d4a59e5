// A queue of waiters, each woken on its own condition variable: unlocking hands the lock straight
// to the oldest waiter (it never becomes free in between), so no newcomer can slip in ahead and
// no other waiter is woken for nothing.
#include "concurrency/fair_mutex.hpp"

namespace tamsel::concurrency {

void FairMutex::Guard::unlock() {
    if (mutex_ != nullptr) std::exchange(mutex_, nullptr)->unlock();
}

FairMutex::Guard FairMutex::lock() {
    std::unique_lock lock(state_);
    if (!held_) {
        held_ = true;
        return Guard(this);
    }
    Waiter self;
    if (tail_ != nullptr) {
        tail_->next = &self;
    } else {
        head_ = &self;
    }
    tail_ = &self;
    ++waiting_;
    self.wake.wait(lock, [&] { return self.granted; });
    return Guard(this);
}

void FairMutex::unlock() {
    std::lock_guard lock(state_);
    Waiter* next = head_;
    if (next == nullptr) {
        held_ = false;
        return;
    }
    head_ = next->next;
    if (head_ == nullptr) tail_ = nullptr;
    --waiting_;
    next->granted = true;
    // Notified under the lock: the waiter's frame (and its condition variable) cannot go away
    // before this call returns, because it must reacquire `state_` to see `granted`.
    next->wake.notify_one();
}

std::size_t FairMutex::waiters() const {
    std::lock_guard lock(state_);
    return waiting_;
}

}  // namespace tamsel::concurrency
