// A team of threads for one piece of blocking work spread over several files: the calling thread
// and up to N - 1 more run the same work at once, each taking items from a shared counter until
// none is left.
#pragma once

#include <cstddef>
#include <functional>

namespace tamsel::runtime {

// Runs `work` on the calling thread and on up to `threads` - 1 more, and returns when every run
// has ended. A thread the system refuses is not started; the calling thread's run then does what
// the others would have done. `work` must not throw.
void run_on_threads(std::size_t threads, const std::function<void()>& work);

}  // namespace tamsel::runtime
