#include "concurrency/thread_team.hpp"

#include <thread>
#include <vector>

namespace tamsel::concurrency {

void run_on_threads(std::size_t threads, const std::function<void()>& work) {
    std::vector<std::thread> team;
    for (std::size_t i = 1; i < threads; ++i) {
        try {
            team.emplace_back(work);
        } catch (...) {
            break;  // fewer helpers: the calling thread still takes what is left
        }
    }
    work();
    for (auto& thread : team) thread.join();
}

}  // namespace tamsel::concurrency
