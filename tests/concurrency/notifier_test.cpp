#include "concurrency/notifier.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/bounded_wait.hpp"
#include "support/rendezvous.hpp"

namespace tamsel::concurrency {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::hung;
using testing::safety_limit;

TEST(Notifier, NeverLosesAWakeUpBetweenCheckAndWait) {
    // Two threads meet at a barrier every round; then one sets the round's flag and notifies
    // while the other registers, checks and waits. Whatever the interleaving, the waiter must
    // wake: a missed notification shows up as a wait running into the safety limit.
    Notifier notifier;
    std::atomic<int> flag{0};
    constexpr int rounds = 3000;
    testing::Barrier meet(2);
    std::atomic<bool> missed{false};

    std::thread waiter([&] {
        for (int round = 1; round <= rounds; ++round) {
            meet.arrive_and_wait();
            const auto listener = notifier.listen();
            if (round % 2 == 0) std::this_thread::yield();  // widen the gap before the check
            if (flag.load() >= round) continue;
            if (!listener.wait_for(safety_limit)) {
                missed = true;
                return;
            }
            if (flag.load() < round) missed = true;  // woken before the flag was set
        }
    });
    std::thread setter([&] {
        for (int round = 1; round <= rounds; ++round) {
            meet.arrive_and_wait();
            if (round % 3 == 0) std::this_thread::yield();  // vary who comes first
            flag.store(round);
            notifier.notify_all();
        }
    });
    waiter.join();
    setter.join();
    EXPECT_FALSE(missed.load());
}

TEST(Notifier, WakesEveryWaiterAtOnce) {
    Notifier notifier;
    constexpr int waiters = 8;
    testing::Latch registered(waiters);
    std::atomic<int> woken{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < waiters; ++i) {
        threads.emplace_back([&] {
            const auto listener = notifier.listen();
            registered.count_down();
            if (listener.wait_for(safety_limit)) woken.fetch_add(1);
        });
    }
    registered.wait();
    notifier.notify_all();  // one call for all of them
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(woken.load(), waiters);
}

TEST(Notifier, ListenerRemembersOnlyLaterNotifications) {
    Notifier notifier;
    const auto early = notifier.listen();
    EXPECT_FALSE(early.notified());
    notifier.notify_all();
    const auto late = notifier.listen();

    // Notified between listen() and the wait: the wait returns at once, even past its deadline.
    EXPECT_TRUE(early.notified());
    EXPECT_TRUE(early.wait_until(Notifier::Clock::now() - 1s));
    early.wait();

    // Registered after the notification: nothing to report, and a deadline ends the wait.
    EXPECT_FALSE(late.notified());
    EXPECT_FALSE(late.wait_for(1ms));
    EXPECT_FALSE(late.wait_until(Notifier::Clock::now() - 1s));
}

TEST(Notifier, CallbacksRunOncePerNotifyUntilUnregistered) {
    Notifier notifier;
    int first = 0;
    int second = 0;
    auto a = notifier.on_notify([&] { ++first; });
    Notifier::Registration b;
    {
        auto temporary = notifier.on_notify([&] { ++second; });
        b = std::move(temporary);  // the registration travels with the handle
    }
    notifier.notify_all();
    notifier.notify_all();
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 2);

    b.reset();
    notifier.notify_all();
    EXPECT_EQ(first, 3);
    EXPECT_EQ(second, 2);

    { auto gone = std::move(a); }
    notifier.notify_all();
    EXPECT_EQ(first, 3);
}

TEST(Notifier, UnregisteringWaitsForACallbackInProgress) {
    Notifier notifier;
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    auto registration = notifier.on_notify([&] {
        entered = true;
        eventually([&] { return release.load(); }, "the callback to be released");
        finished = true;
    });

    std::thread notifying([&] { notifier.notify_all(); });
    eventually([&] { return entered.load(); }, "the callback to start");
    std::atomic<bool> finished_before_reset_returned{false};
    std::thread unregistering([&] {
        registration.reset();
        finished_before_reset_returned = finished.load();
    });
    // Give a broken reset every chance to return early; a correct one cannot.
    std::this_thread::sleep_for(20ms);
    release = true;
    notifying.join();
    unregistering.join();
    EXPECT_TRUE(finished_before_reset_returned.load());
}

TEST(CancelToken, CancelSetsTheFlagForEveryCopyAndWakesOnce) {
    CancelSource source;
    const CancelToken token = source.token();
    const CancelToken copy = token;
    int wakes = 0;
    auto registration = token.notifier().on_notify([&] {
        // The flag is set before anyone is woken.
        EXPECT_TRUE(copy.is_cancelled());
        ++wakes;
    });
    EXPECT_FALSE(token.is_cancelled());
    EXPECT_TRUE(token.check().has_value());

    source.cancel();
    source.cancel();  // set once: nobody new to wake
    EXPECT_TRUE(source.is_cancelled());
    EXPECT_TRUE(copy.is_cancelled());
    EXPECT_EQ(copy.check(), std::unexpected(Cancelled{}));
    EXPECT_EQ(wakes, 1);
    copy.wait();  // already cancelled: returns at once

    const CancelToken unrelated;
    EXPECT_FALSE(unrelated.is_cancelled());
}

TEST(CancelToken, SleepEndsEarlyOnCancellation) {
    // A sleep far longer than the test: only cancellation can end it in time.
    CancelSource source;
    std::promise<std::expected<void, Cancelled>> result;
    auto slept = result.get_future();
    std::thread sleeper([&] { result.set_value(source.token().sleep_for(1h)); });
    source.cancel();
    EXPECT_EQ(testing::await(slept, "a cancelled sleep"), std::unexpected(Cancelled{}));
    sleeper.join();

    // Cancellation is looked at first: even a sleep with nothing left to wait reports it.
    EXPECT_EQ(source.token().sleep_for(0s), std::unexpected(Cancelled{}));
    EXPECT_EQ(source.token().sleep_until(Notifier::Clock::now() - 1s),
              std::unexpected(Cancelled{}));

    // Not cancelled: the sleep runs out normally.
    const CancelToken calm;
    EXPECT_TRUE(calm.sleep_for(1ms).has_value());
}

TEST(CancelToken, CancellationReachesWaitersRegisteredAtAnyMoment) {
    // Each round a fresh source is cancelled while a waiter is somewhere between registering and
    // sleeping; every waiter must end.
    constexpr int rounds = 1000;
    testing::Barrier meet(2);
    std::vector<CancelSource> sources(rounds);
    std::atomic<int> ended{0};
    std::thread waiter([&] {
        for (int round = 0; round < rounds; ++round) {
            meet.arrive_and_wait();
            if (sources[round].token().sleep_for(safety_limit).has_value()) hung("a cancel wait");
            ended.fetch_add(1);
        }
    });
    for (int round = 0; round < rounds; ++round) {
        meet.arrive_and_wait();
        sources[round].cancel();
    }
    waiter.join();
    EXPECT_EQ(ended.load(), rounds);
}

}  // namespace
}  // namespace tamsel::concurrency
