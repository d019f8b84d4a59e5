#include "concurrency/unbounded_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "support/bounded_wait.hpp"
#include "support/rendezvous.hpp"

namespace tamsel::concurrency {
namespace {

using testing::await;

TEST(UnboundedQueue, DrainsWhatWasPushedBeforeClosing) {
    UnboundedQueue<std::unique_ptr<int>> queue;  // values are moved, never copied
    EXPECT_TRUE(queue.push(std::make_unique<int>(1)));
    EXPECT_TRUE(queue.push(std::make_unique<int>(2)));
    EXPECT_TRUE(queue.push(std::make_unique<int>(3)));
    EXPECT_EQ(**queue.try_pop(), 1);

    queue.close();
    queue.close();  // idempotent
    EXPECT_TRUE(queue.is_closed());
    EXPECT_FALSE(queue.push(std::make_unique<int>(4)));  // refused once closed
    EXPECT_EQ(queue.size(), 2u);

    EXPECT_EQ(**queue.pop(), 2);
    EXPECT_EQ(*queue.pop(CancelToken{}).value().value(), 3);
    EXPECT_FALSE(queue.pop().has_value());  // closed and drained: does not block
    EXPECT_FALSE(queue.pop().has_value());
    EXPECT_FALSE(queue.try_pop().has_value());
    const auto ended = queue.pop(CancelToken{});
    ASSERT_TRUE(ended.has_value());
    EXPECT_FALSE(ended->has_value());
}

TEST(UnboundedQueue, ClosesWhenTheLastSenderGoes) {
    // Each producer has its own copy of a sender; the consumer's own is dropped after they start.
    // The consumer must then receive every value, each producer's in its order, and see the end.
    UnboundedQueue<std::pair<int, int>> queue;
    constexpr int producers = 4;
    constexpr int each = 500;
    std::promise<std::vector<std::pair<int, int>>> received;
    auto all = received.get_future();
    std::thread consumer([&] {
        std::vector<std::pair<int, int>> values;
        while (auto value = queue.pop()) values.push_back(*value);
        received.set_value(std::move(values));
    });

    std::vector<std::thread> threads;
    {
        auto own = queue.sender();
        for (int p = 0; p < producers; ++p) {
            threads.emplace_back([sender = own, p] {
                for (int i = 0; i < each; ++i) sender.push({p, i});
            });
        }
    }
    const auto values = await(all, "the consumer to see the queue close");
    consumer.join();
    for (auto& thread : threads) thread.join();

    ASSERT_EQ(values.size(), static_cast<std::size_t>(producers * each));
    std::vector<int> next(producers, 0);
    for (const auto& [p, i] : values) {
        EXPECT_EQ(i, next[p]) << "producer " << p;
        next[p] = i + 1;
    }
    EXPECT_TRUE(queue.is_closed());
}

TEST(UnboundedQueue, BlockedPopWakesForAValueAndForClosing) {
    UnboundedQueue<int> queue;
    std::promise<std::optional<int>> first;
    std::promise<std::optional<int>> second;
    auto got_first = first.get_future();
    auto got_second = second.get_future();
    std::thread consumer([&] {
        first.set_value(queue.pop());
        second.set_value(queue.pop());
    });
    queue.push(7);
    EXPECT_EQ(await(got_first, "a pop woken by a push"), 7);
    queue.close();
    EXPECT_EQ(await(got_second, "a pop woken by closing"), std::nullopt);
    consumer.join();
}

TEST(UnboundedQueue, CancellationIsLookedAtFirst) {
    UnboundedQueue<int> queue;
    CancelSource source;
    queue.push(1);
    source.cancel();
    // A value and the cancellation are both ready: cancellation wins, the value stays.
    EXPECT_EQ(queue.pop(source.token()), std::unexpected(Cancelled{}));
    queue.close();
    EXPECT_EQ(queue.pop(source.token()), std::unexpected(Cancelled{}));  // also over closing
    EXPECT_EQ(queue.try_pop(), 1);
}

TEST(UnboundedQueue, CancellationWakesABlockedPop) {
    // Every round a consumer blocks (or is about to) on an empty queue and a fresh source is
    // cancelled; each pop must end as cancelled.
    UnboundedQueue<int> queue;
    constexpr int rounds = 1000;
    std::vector<CancelSource> sources(rounds);
    testing::Barrier meet(2);
    std::atomic<int> cancelled{0};
    std::thread consumer([&] {
        for (int round = 0; round < rounds; ++round) {
            meet.arrive_and_wait();
            if (queue.pop(sources[round].token()) == std::unexpected(Cancelled{})) {
                cancelled.fetch_add(1);
            }
        }
    });
    testing::run_bounded(
        [&] {
            for (int round = 0; round < rounds; ++round) {
                meet.arrive_and_wait();
                sources[round].cancel();
            }
        },
        "the cancelling rounds");
    consumer.join();
    EXPECT_EQ(cancelled.load(), rounds);
}

}  // namespace
}  // namespace tamsel::concurrency
