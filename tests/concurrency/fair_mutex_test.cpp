#include "concurrency/fair_mutex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/bounded_wait.hpp"

namespace tamsel::concurrency {
namespace {

using testing::eventually;

TEST(FairMutex, ServesWaitersInArrivalOrder) {
    // The lock is held while the waiters line up one at a time, each known to be queued before
    // the next one starts; the order in which they then get the lock is the order of arrival.
    FairMutexed<std::vector<int>> served;
    constexpr int waiters = 6;
    std::vector<std::thread> threads;
    {
        auto held = served.lock();
        for (int i = 0; i < waiters; ++i) {
            threads.emplace_back([&served, i] { served.lock()->push_back(i); });
            eventually([&] { return served.waiters() == static_cast<std::size_t>(i) + 1; },
                       "a waiter to queue for the lock");
        }
    }
    eventually([&] { return served.waiters() == 0; }, "the waiters to be served");
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(*served.lock(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(FairMutex, ExcludesUnderContention) {
    FairMutex mutex;
    long counter = 0;  // deliberately plain: the lock alone must protect it
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    constexpr int threads = 4;
    constexpr int rounds = 2000;

    testing::run_bounded(
        [&] {
            std::vector<std::thread> workers;
            for (int t = 0; t < threads; ++t) {
                workers.emplace_back([&] {
                    for (int i = 0; i < rounds; ++i) {
                        auto guard = mutex.lock();
                        if (inside.fetch_add(1) != 0) overlapped = true;
                        ++counter;
                        inside.fetch_sub(1);
                    }
                });
            }
            for (auto& worker : workers) worker.join();
        },
        "contended lockers");
    EXPECT_FALSE(overlapped.load());
    EXPECT_EQ(counter, static_cast<long>(threads) * rounds);
}

TEST(FairMutex, GuardsReleaseOnceAndTravelWithTheirLock) {
    FairMutexed<std::string> value("first");
    auto guard = value.lock();
    auto moved = std::move(guard);
    EXPECT_FALSE(guard.owns_lock());
    EXPECT_TRUE(moved.owns_lock());
    guard.unlock();  // a moved-from guard holds nothing: this must not release the lock

    std::atomic<bool> acquired{false};
    std::thread other([&] {
        auto later = value.lock();
        *later += "+second";
        acquired = true;
    });
    eventually([&] { return value.waiters() == 1; }, "the second locker to queue");
    EXPECT_FALSE(acquired.load());

    *moved += "+owner";
    moved.unlock();
    moved.unlock();  // idempotent
    other.join();
    EXPECT_TRUE(acquired.load());
    EXPECT_EQ(*value.lock(), "first+owner+second");
}

}  // namespace
}  // namespace tamsel::concurrency
