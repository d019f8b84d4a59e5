// The notifier counts its notifications; a listener holds the count it saw when it registered and
// waits for it to move. Counting (rather than a "was notified" flag) lets any number of listeners
// share one condition variable without consuming each other's wake-ups.
#include "concurrency/notifier.hpp"

#include <algorithm>

namespace tamsel::concurrency {

Notifier::Listener Notifier::listen() const {
    std::lock_guard lock(state_);
    return Listener(this, generation_);
}

bool Notifier::Listener::notified() const {
    std::lock_guard lock(notifier_->state_);
    return notifier_->generation_ != generation_;
}

void Notifier::Listener::wait() const {
    std::unique_lock lock(notifier_->state_);
    notifier_->wake_.wait(lock, [&] { return notifier_->generation_ != generation_; });
}

bool Notifier::Listener::wait_until(Clock::time_point deadline) const {
    std::unique_lock lock(notifier_->state_);
    return notifier_->wake_.wait_until(lock, deadline,
                                       [&] { return notifier_->generation_ != generation_; });
}

void Notifier::notify_all() {
    {
        std::lock_guard lock(state_);
        ++generation_;
        wake_.notify_all();
    }

    std::lock_guard lock(callbacks_lock_);
    for (const Callback& callback : callbacks_) {
        callback.call();
    }
}

Notifier::Registration Notifier::on_notify(std::function<void()> callback) {
    std::lock_guard lock(callbacks_lock_);
    const std::uint64_t id = next_id_++;
    callbacks_.push_back(Callback{id, std::move(callback)});
    return Registration(this, id);
}

void Notifier::unregister(std::uint64_t id) {
    std::lock_guard lock(callbacks_lock_);
    std::erase_if(callbacks_, [id](const Callback& callback) { return callback.id == id; });
}

void Notifier::Registration::reset() {
    if (notifier_ != nullptr) std::exchange(notifier_, nullptr)->unregister(id_);
}

CancelSource::CancelSource() : state_(std::make_shared<State>()) {}

void CancelSource::cancel() const {
    // The flag is set once; only the call that sets it has anybody new to wake.
    if (!state_->cancelled.exchange(true)) state_->notifier.notify_all();
}

bool CancelSource::is_cancelled() const {
    return state_->cancelled.load();
}

CancelToken CancelSource::token() const {
    return CancelToken(state_);
}

CancelToken::CancelToken() : state_(std::make_shared<CancelSource::State>()) {}

bool CancelToken::is_cancelled() const {
    return state_->cancelled.load();
}

std::expected<void, Cancelled> CancelToken::check() const {
    if (is_cancelled()) return std::unexpected(Cancelled{});
    return {};
}

std::expected<void, Cancelled> CancelToken::sleep_for(Notifier::Clock::duration duration) const {
    return sleep_until(Notifier::Clock::now() + duration);
}

std::expected<void, Cancelled> CancelToken::sleep_until(
    Notifier::Clock::time_point deadline) const {
    for (;;) {
        const auto listener = state_->notifier.listen();
        if (is_cancelled()) return std::unexpected(Cancelled{});
        if (!listener.wait_until(deadline)) {
            // Time is up; a cancellation that arrived at the same moment still wins.
            return check();
        }
    }
}

void CancelToken::wait() const {
    for (;;) {
        const auto listener = state_->notifier.listen();
        if (is_cancelled()) return;
        listener.wait();
    }
}

}  // namespace tamsel::concurrency
