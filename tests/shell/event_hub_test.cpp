/*
 * Checks how EventHub registers and looks up listeners. A call to listen files a handler number
 * under an event name and returns an id, which listeners later reports beside that handler. The
 * tests cover order, duplicates, clearing, and registration from several threads at once.
 */
#include "shell/event_hub.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

namespace tamsel::shell {
namespace {

TEST(EventHub, ListenersOfOneEventInTheirOrder) {
    EventHub hub;
    const auto first = hub.listen("installation-progress", 7);
    const auto other = hub.listen("other", 8);
    const auto second = hub.listen("installation-progress", 7);  // the same callback twice

    EXPECT_EQ(
        hub.listeners("installation-progress"),
        (std::vector<EventListener>{{.id = first, .handler = 7}, {.id = second, .handler = 7}}));
    EXPECT_EQ(hub.listeners("other"), (std::vector<EventListener>{{.id = other, .handler = 8}}));
    EXPECT_TRUE(hub.listeners("installation").empty()) << "names match exactly, not by prefix";
    EXPECT_TRUE(hub.listeners("").empty());
}

TEST(EventHub, ClearDropsEveryListenerAndIdsAreNeverReused) {
    EventHub hub;
    const auto before = hub.listen("e", 1);
    EXPECT_EQ(before, 1u);
    hub.clear();
    EXPECT_TRUE(hub.listeners("e").empty());
    // A counter restarted by clear would hand out 1 again here, equal to the earlier id.
    const auto after = hub.listen("e", 1);
    EXPECT_GT(after, before) << "an answer for the old page must not name the new listener";
    EXPECT_EQ(hub.listeners("e"), (std::vector<EventListener>{{.id = after, .handler = 1}}));
}

TEST(EventHub, ListensFromManyThreadsAtOnceWithDistinctIds) {
    EventHub hub;
    constexpr int threads = 8;
    constexpr int per_thread = 200;
    // Sized before any thread starts, so each worker appends only to its own inner vector and the
    // outer one never reallocates.
    std::vector<std::vector<std::uint64_t>> ids(threads);
    {
        // Each jthread joins when destroyed, so leaving this block waits for the workers before
        // ids is read.
        std::vector<std::jthread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&hub, &ids, t] {
                for (int i = 0; i < per_thread; ++i) {
                    ids[t].push_back(hub.listen("e", static_cast<std::uint64_t>(t)));
                    (void)hub.listeners("e");
                }
            });
        }
    }
    std::set<std::uint64_t> distinct;
    for (const auto& list : ids) distinct.insert(list.begin(), list.end());
    // Expects 8 * 200 = 1600; a repeated id would shrink the set, while a lost registration would
    // shrink the listener list below.
    EXPECT_EQ(distinct.size(), std::size_t{threads * per_thread});
    EXPECT_EQ(hub.listeners("e").size(), std::size_t{threads * per_thread});
    // Each thread's own registrations keep their order.
    for (const auto& list : ids) EXPECT_TRUE(std::ranges::is_sorted(list));
}

}  // namespace
}  // namespace tamsel::shell
