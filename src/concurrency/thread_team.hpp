// A team of threads for one piece of blocking work spread over several files: the calling thread
// and up to N - 1 more run the same work at once, each taking items from a shared counter until
// none is left.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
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

}  // namespace tamsel::concurrency
