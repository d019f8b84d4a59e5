#include "concurrency/thread_team.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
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

}  // namespace
}  // namespace tamsel::concurrency
