/*
 * Keeps the page's event listeners in one list under one lock.
 */
#include "shell/event_hub.hpp"

namespace tamsel::shell {

std::uint64_t EventHub::listen(std::string_view event, std::uint64_t handler) {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = next_id_++;
    entries_.push_back(Entry{std::string(event), EventListener{.id = id, .handler = handler}});
    return id;
}

// Answers a copy made under the lock, so a caller can walk it while other threads add or clear
// listeners.
std::vector<EventListener> EventHub::listeners(std::string_view event) const {
    std::lock_guard lock(mutex_);
    std::vector<EventListener> found;
    for (const auto& entry : entries_) {
        if (entry.event == event) found.push_back(entry.listener);
    }
    return found;
}

void EventHub::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

}  // namespace tamsel::shell
