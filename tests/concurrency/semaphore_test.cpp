/*
 * Exercises a semaphore whose permits give their count back when released or destroyed. The first
 * test checks the counting on one thread; the others add threads that queue, release and cancel.
 * Two of them poll waiters() until a thread is known to be queued, so that what follows happens at
 * a fixed point. The last lets release and cancellation race, and reads the counts only after a
 * barrier has gathered its threads.
 */
#include "concurrency/semaphore.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "support/bounded_wait.hpp"
#include "support/rendezvous.hpp"

namespace tamsel::concurrency {
namespace {

using testing::eventually;

TEST(CountingSemaphore, CountsPermitsOutAndBack) {
    // The free count goes from 2 to 0 with a and b taken, to 1 when a is released, and back to 2
    // when moved is destroyed.
    CountingSemaphore semaphore(2);
    auto a = semaphore.acquire();
    auto b = semaphore.try_acquire();
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(semaphore.available(), 0u);
    EXPECT_FALSE(semaphore.try_acquire().has_value());

    a.release();
    a.release();  // given back once only
    EXPECT_FALSE(a.holds());
    EXPECT_EQ(semaphore.available(), 1u);

    {
        CountingSemaphore::Permit moved = std::move(*b);
        EXPECT_TRUE(moved.holds());
        // The optional still contains a Permit after the move, so reset() destroys an emptied one;
        // a second return would make the count 2 here.
        b.reset();  // the moved-from permit gives nothing back
        EXPECT_EQ(semaphore.available(), 1u);
    }
    EXPECT_EQ(semaphore.available(), 2u);

    CountingSemaphore none(0);
    EXPECT_FALSE(none.try_acquire().has_value());
}

TEST(CountingSemaphore, HandsPermitsOutInArrivalOrder) {
    CountingSemaphore semaphore(1);
    std::vector<int> order;  // written only by permit holders
    std::vector<std::thread> threads;
    {
        auto held = semaphore.acquire();
        for (int i = 0; i < 5; ++i) {
            // i is copied because the thread uses it after its wait, when the loop has already
            // moved on.
            threads.emplace_back([&, i] {
                // Alternate the two ways of waiting; both queue alike.
                if (i % 2 == 0) {
                    auto permit = semaphore.acquire();
                    order.push_back(i);
                } else {
                    auto permit = semaphore.acquire(CancelToken{});
                    ASSERT_TRUE(permit.has_value());
                    order.push_back(i);
                }
            });
            // Starting the next thread only at queue length i + 1 fixes the arrival order;
            // otherwise the scheduler would decide who queues first.
            eventually([&] { return semaphore.waiters() == static_cast<std::size_t>(i) + 1; },
                       "a waiter to queue for a permit");
        }
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(semaphore.available(), 1u);
}

TEST(CountingSemaphore, CancellationEndsTheWaitAndKeepsTheCount) {
    CountingSemaphore semaphore(1);
    CancelSource source;

    // Already cancelled: no permit, even though one is free.
    {
        CancelSource early;
        early.cancel();
        EXPECT_EQ(semaphore.acquire(early.token()).error(), Cancelled{});
        EXPECT_EQ(semaphore.available(), 1u);
    }

    // Cancelled while queued: the waiter leaves the queue and the count is untouched.
    auto held = semaphore.acquire();
    std::optional<std::expected<CountingSemaphore::Permit, Cancelled>> outcome;
    std::thread waiter([&] { outcome = semaphore.acquire(source.token()); });
    eventually([&] { return semaphore.waiters() == 1; }, "the waiter to queue");
    source.cancel();
    waiter.join();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->error(), Cancelled{});
    EXPECT_EQ(semaphore.waiters(), 0u);
    held.release();
    EXPECT_EQ(semaphore.available(), 1u);
}

TEST(CountingSemaphore, PermitGrantedAtTheMomentOfCancellationIsNotLost) {
    // Each round a waiter queues for the only permit while another thread gives the permit back
    // and cancels, in either order. Whichever wins, the permit must end up back in the semaphore.
    CountingSemaphore semaphore(1);
    constexpr int rounds = 1500;
    // The parties are the waiter, the releaser and the loop that acquires held. They meet twice a
    // round: the first meeting starts the race, the second ends it, so held is never reassigned
    // while the releaser is using it.
    testing::Barrier meet(3);
    std::vector<CancelSource> sources(rounds);
    std::optional<CountingSemaphore::Permit> held;
    std::atomic<bool> leaked{false};

    std::thread waiter([&] {
        for (int round = 0; round < rounds; ++round) {
            meet.arrive_and_wait();
            { auto permit = semaphore.acquire(sources[round].token()); }
            meet.arrive_and_wait();
        }
    });
    std::thread releaser([&] {
        for (int round = 0; round < rounds; ++round) {
            meet.arrive_and_wait();
            if (round % 2 == 0) {
                held->release();
                sources[round].cancel();
            } else {
                sources[round].cancel();
                held->release();
            }
            meet.arrive_and_wait();
        }
    });
    testing::run_bounded(
        [&] {
            for (int round = 0; round < rounds; ++round) {
                // Gets its permit at once if the previous round returned it; a lost permit would
                // block here, so the loop runs under a time bound.
                held = semaphore.acquire();
                meet.arrive_and_wait();
                meet.arrive_and_wait();
                if (semaphore.available() != 1 || semaphore.waiters() != 0) leaked = true;
            }
        },
        "the release/cancel rounds");
    waiter.join();
    releaser.join();
    EXPECT_FALSE(leaked.load());
}

}  // namespace
}  // namespace tamsel::concurrency
