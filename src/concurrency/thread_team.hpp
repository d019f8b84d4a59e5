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

namespace detail {

// The failures of a team's steps: the one of the lowest index is kept.
template <typename Error>
class LowestFailure {
public:
    static constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

    // Runs `step()` for index `index`; its failure, or `on_throw()` when it throws, is kept.
    template <typename Step, typename OnThrow>
    void run(std::size_t index, const Step& step, const OnThrow& on_throw) {
        try {
            if (auto done = step(); !done) fail(index, std::move(done.error()));
        } catch (...) {
            fail(index, on_throw());
        }
    }
    // The lowest index that failed so far; `none` while none has.
    std::size_t lowest() const { return lowest_.load(std::memory_order_relaxed); }
    std::expected<void, Error> result() {
        if (first_) return std::unexpected(std::move(first_->second));
        return {};
    }

private:
    void fail(std::size_t index, Error error) {
        std::lock_guard guard(lock_);
        if (!first_ || index < first_->first) {
            first_.emplace(index, std::move(error));
            lowest_.store(index);
        }
    }

    std::atomic<std::size_t> lowest_{none};
    std::mutex lock_;
    std::optional<std::pair<std::size_t, Error>> first_;
};

}  // namespace detail

// Runs `step(i)` (an std::expected<void, Error>) for each index i below `count` on up to `threads`
// threads (at least one, at most one an index); once a step fails no index is started. The
// failure with the lowest index among those that failed is returned once every thread has ended.
// A step that throws fails with `on_throw()`.
template <typename Error, typename Step, typename OnThrow>
std::expected<void, Error> for_each_index_on_threads(std::size_t count, std::size_t threads,
                                                     const Step& step, const OnThrow& on_throw) {
    std::atomic<std::size_t> next{0};
    detail::LowestFailure<Error> failures;
    run_on_threads(std::min(std::max<std::size_t>(threads, 1), count), [&] {
        for (std::size_t i = next.fetch_add(1);
             i < count && failures.lowest() == detail::LowestFailure<Error>::none;
             i = next.fetch_add(1)) {
            const auto this_step = [&] { return step(i); };
            failures.run(i, this_step, on_throw);
        }
    });
    return failures.result();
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
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> workers{0};
    detail::LowestFailure<Error> failures;
    run_on_threads(std::min(std::max<std::size_t>(threads, 1), runs.size()), [&] {
        const std::size_t worker = workers.fetch_add(1);
        for (std::size_t r = next.fetch_add(1); r < runs.size(); r = next.fetch_add(1)) {
            for (std::size_t k = runs[r].begin; k < runs[r].end; ++k) {
                const std::size_t i = order[k];
                if (i > failures.lowest()) continue;
                const auto this_step = [&] { return step(i, worker); };
                failures.run(i, this_step, on_throw);
            }
        }
    });
    return failures.result();
}

}  // namespace tamsel::concurrency
