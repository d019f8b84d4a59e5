// A notifier wakes everything that waits on it at once: blocked threads and registered
// callbacks. It carries no state of its own beyond "something happened"; the condition lives in a
// flag beside it (see CancelSource), and every waiter follows one order to never miss a wake-up:
//
//     auto listener = notifier.listen();   // 1. register
//     if (flag) return;                    // 2. check
//     listener.wait();                     // 3. wait
//
// A notify_all between 1 and 3 is remembered by the listener, so the wait returns at once. The
// other order (check, then register) can sleep through the wake-up that came in between.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tamsel::concurrency {

class Notifier {
public:
    using Clock = std::chrono::steady_clock;

    // One registration: remembers how many notifications had happened when it was made, and
    // waits until there has been a later one. Must not outlive its notifier.
    class Listener {
    public:
        // True once notify_all has run after listen().
        bool notified() const;
        // Blocks until notified.
        void wait() const;
        // Blocks until notified (true) or until the deadline has passed (false).
        bool wait_until(Clock::time_point deadline) const;
        bool wait_for(Clock::duration timeout) const { return wait_until(Clock::now() + timeout); }

    private:
        friend class Notifier;
        Listener(const Notifier* notifier, std::uint64_t generation)
            : notifier_(notifier), generation_(generation) {}
        const Notifier* notifier_;
        std::uint64_t generation_;
    };

    // Keeps a callback registered; unregisters it when destroyed. Once the destructor has
    // returned, the callback is not running and will not run again (a call in progress on
    // another thread is waited for). Do not destroy a registration from inside its callback.
    class [[nodiscard]] Registration {
    public:
        Registration() = default;
        Registration(Registration&& other) noexcept
            : notifier_(std::exchange(other.notifier_, nullptr)), id_(other.id_) {}
        Registration& operator=(Registration&& other) noexcept {
            if (this != &other) {
                reset();
                notifier_ = std::exchange(other.notifier_, nullptr);
                id_ = other.id_;
            }
            return *this;
        }
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;
        ~Registration() { reset(); }

        // Unregisters now (see the class comment); does nothing when already done.
        void reset();

    private:
        friend class Notifier;
        Registration(Notifier* notifier, std::uint64_t id) : notifier_(notifier), id_(id) {}
        Notifier* notifier_ = nullptr;
        std::uint64_t id_ = 0;
    };

    Notifier() = default;
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    // Step 1 of the waiting order: register before looking at the flag.
    [[nodiscard]] Listener listen() const;

    // Wakes every current listener, then calls every registered callback once, on this thread.
    // Callbacks must be short and must not call back into this notifier (curl_multi_wakeup, or
    // notifying a condition variable, is what they are for).
    void notify_all();

    // Registers `callback` to run on every later notify_all until the registration ends. Like
    // listen(), register first, then check the flag, then block.
    Registration on_notify(std::function<void()> callback);

private:
    struct Callback {
        std::uint64_t id;
        std::function<void()> call;
    };

    void unregister(std::uint64_t id);

    mutable std::mutex state_;
    mutable std::condition_variable wake_;
    std::uint64_t generation_ = 0;

    // Held while callbacks run, so unregistering waits for a call in progress.
    std::mutex callbacks_lock_;
    std::vector<Callback> callbacks_;
    std::uint64_t next_id_ = 1;
};

// A request to stop, seen as an error by the waits that honour it.
struct Cancelled {
    friend bool operator==(Cancelled, Cancelled) = default;
};

class CancelToken;

// The side that cancels: an atomic flag that is set once and never cleared, and a notifier that
// wakes every waiter when it is set. Copies share the same flag.
class CancelSource {
public:
    CancelSource();

    // Sets the flag, then wakes every waiter (in that order, so a woken waiter sees the flag).
    void cancel() const;
    bool is_cancelled() const;
    CancelToken token() const;

private:
    friend class CancelToken;
    struct State {
        std::atomic<bool> cancelled{false};
        Notifier notifier;
    };
    std::shared_ptr<State> state_;
};

// The side that waits: reads the flag and offers waits that end early on cancellation. Every
// cancellable wait looks at the flag first, so when the flag and the awaited event are both
// ready, cancellation wins.
class CancelToken {
public:
    // A token no source can cancel, for callers that offer no way to stop.
    CancelToken();

    bool is_cancelled() const;
    // Cancelled once the flag is set.
    std::expected<void, Cancelled> check() const;

    // The notifier to register with (listen() or on_notify()) before checking the flag.
    Notifier& notifier() const { return state_->notifier; }

    // Blocks for `duration`, or less when cancelled. Cancelled when the flag is set, including
    // when it was set before the call or at the moment the time ran out.
    std::expected<void, Cancelled> sleep_for(Notifier::Clock::duration duration) const;
    std::expected<void, Cancelled> sleep_until(Notifier::Clock::time_point deadline) const;

    // Blocks until cancelled; for tokens whose source will cancel.
    void wait() const;

private:
    friend class CancelSource;
    explicit CancelToken(std::shared_ptr<CancelSource::State> state) : state_(std::move(state)) {}
    std::shared_ptr<CancelSource::State> state_;
};

}  // namespace tamsel::concurrency
