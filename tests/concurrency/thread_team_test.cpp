#include "concurrency/thread_team.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <expected>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tamsel::concurrency {
namespace {

// Every item is taken exactly once, by at most the number of threads asked for, the calling
// thread among them; no thread is left running when the call returns.
TEST(RunOnThreads, EveryItemOnceOnAtMostTheThreadsAsked) {
    for (const std::size_t threads : {0u, 1u, 4u}) {
        SCOPED_TRACE(threads);
        std::vector<std::atomic<int>> taken(200);
        std::atomic<std::size_t> next{0};
        std::mutex lock;
        std::set<std::thread::id> seen;
        run_on_threads(threads, [&] {
            {
                std::lock_guard guard(lock);
                seen.insert(std::this_thread::get_id());
            }
            for (std::size_t i = next.fetch_add(1); i < taken.size(); i = next.fetch_add(1)) {
                taken[i].fetch_add(1);
            }
        });
        for (const auto& count : taken) EXPECT_EQ(count.load(), 1);
        EXPECT_LE(seen.size(), std::max<std::size_t>(threads, 1));
        EXPECT_EQ(seen.count(std::this_thread::get_id()), 1u);
    }
}

// Runs taken in any order still end as a pass in index order would: every index below the first
// failure is run, the failure returned is the lowest, and nothing above it starts after it.
TEST(ForEachRunOnThreads, TheFailureReturnedIsTheFirstInIndexOrder) {
    constexpr std::size_t count = 64;
    // Runs of 4, the later indices handed out first: index 40 and 13 fail.
    std::vector<std::size_t> order;
    std::vector<IndexRun> runs;
    for (std::size_t start = count; start > 0; start -= 4) {
        const std::size_t first = order.size();
        for (std::size_t i = start - 4; i < start; ++i) order.push_back(i);
        runs.push_back({first, order.size()});
    }
    for (const std::size_t threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        std::vector<std::atomic<int>> ran(count);
        std::atomic<bool> worker_in_range{true};
        const auto outcome = for_each_run_on_threads<std::string>(
            order, runs, threads,
            [&](std::size_t i, std::size_t worker) -> std::expected<void, std::string> {
                if (worker >= std::max<std::size_t>(threads, 1)) worker_in_range = false;
                ran[i].fetch_add(1);
                if (i == 40) return std::unexpected("forty");
                if (i == 13) throw 13;
                return {};
            },
            [] { return std::string("thirteen"); });
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), "thirteen");
        for (std::size_t i = 0; i <= 13; ++i) EXPECT_EQ(ran[i].load(), 1) << i;
        for (std::size_t i = 14; i < count; ++i) EXPECT_LE(ran[i].load(), 1) << i;
        EXPECT_TRUE(worker_in_range);
    }
}

TEST(ForEachRunOnThreads, RunsEveryIndexOnceWhenNoneFails) {
    const std::vector<std::size_t> order{3, 1, 2, 0, 4};
    const std::vector<IndexRun> runs{{0, 2}, {2, 2}, {2, 5}};
    std::vector<std::atomic<int>> ran(order.size());
    const auto outcome = for_each_run_on_threads<int>(
        order, runs, 8,
        [&](std::size_t i, std::size_t) -> std::expected<void, int> {
            ran[i].fetch_add(1);
            return {};
        },
        [] { return 0; });
    EXPECT_TRUE(outcome);
    for (const auto& count : ran) EXPECT_EQ(count.load(), 1);
}

}  // namespace
}  // namespace tamsel::concurrency
