// A team of threads for one piece of blocking work spread over several files: the calling thread
// and up to N - 1 more run the same work at once, each taking items from a shared counter until
// none is left.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <expected>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <utility>

namespace tamsel::concurrency {

// Runs `work` on the calling thread and on up to `threads` - 1 more, and returns when every run
// has ended. A thread the system refuses is not started; the calling thread's run then does what
// the others would have done. `work` must not throw.
void run_on_threads(std::size_t threads, const std::function<void()>& work);

// Runs `step(i)` (an std::expected<void, Error>) for each index i below `count` on up to `threads`
// threads (at least one, at most one an index); once a step fails no index is started. The
// failure with the lowest index among those that failed is returned once every thread has ended.
// A step that throws fails with `on_throw()`.
template <typename Error, typename Step, typename OnThrow>
std::expected<void, Error> for_each_index_on_threads(std::size_t count, std::size_t threads,
                                                     const Step& step, const OnThrow& on_throw) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex lock;
    std::optional<std::pair<std::size_t, Error>> first_failure;
    const auto fail = [&](std::size_t index, Error error) {
        std::lock_guard guard(lock);
        if (!first_failure || index < first_failure->first) {
            first_failure.emplace(index, std::move(error));
        }
        failed.store(true);
    };
    run_on_threads(std::min(std::max<std::size_t>(threads, 1), count), [&] {
        for (std::size_t i = next.fetch_add(1); i < count && !failed.load();
             i = next.fetch_add(1)) {
            try {
                if (auto done = step(i); !done) fail(i, std::move(done.error()));
            } catch (...) {
                fail(i, on_throw());
            }
        }
    });
    if (first_failure) return std::unexpected(std::move(first_failure->second));
    return {};
}

// A run of work for one thread: the entries [begin, end) of an order of indices.
struct IndexRun {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// Runs `step(i, worker)` (an std::expected<void, Error>) for each index i that `order` lists
// within `runs`, on up to `threads` threads, each taking one whole run at a time and its entries
// in turn; `worker`, below `threads`, names the thread that runs the step, so that a step may keep
// state of its own for each thread (the folder the run before left open, a running total). Once a
// step fails, no index above the lowest failed one is started, while every index below it still
// is: the failure returned once every thread has ended is the one that the indices taken in
// ascending order would have met first. A step that throws fails with `on_throw()`.
template <typename Error, typename Step, typename OnThrow>
std::expected<void, Error> for_each_run_on_threads(std::span<const std::size_t> order,
                                                   std::span<const IndexRun> runs,
                                                   std::size_t threads, const Step& step,
                                                   const OnThrow& on_throw) {
    constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> workers{0};
    std::atomic<std::size_t> lowest_failed{none};
    std::mutex lock;
    std::optional<std::pair<std::size_t, Error>> first_failure;
    const auto fail = [&](std::size_t index, Error error) {
        std::lock_guard guard(lock);
        if (!first_failure || index < first_failure->first) {
            first_failure.emplace(index, std::move(error));
            lowest_failed.store(index);
        }
    };
    run_on_threads(std::min(std::max<std::size_t>(threads, 1), runs.size()), [&] {
        const std::size_t worker = workers.fetch_add(1);
        for (std::size_t r = next.fetch_add(1); r < runs.size(); r = next.fetch_add(1)) {
            for (std::size_t k = runs[r].begin; k < runs[r].end; ++k) {
                const std::size_t i = order[k];
                if (i > lowest_failed.load(std::memory_order_relaxed)) continue;
                try {
                    if (auto done = step(i, worker); !done) fail(i, std::move(done.error()));
                } catch (...) {
                    fail(i, on_throw());
                }
            }
        }
    });
    if (first_failure) return std::unexpected(std::move(first_failure->second));
    return {};
}

}  // namespace tamsel::concurrency
