// The event listeners of one web view's page: which page callbacks want which event.
//
// Listeners are added on the main thread when the page calls plugin:event|listen and dropped all
// at once when the page loads again; events are emitted from command threads. The registry is
// guarded by its own lock, so every member may be called from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::shell {

struct EventListener {
    std::uint64_t id = 0;       // answered to the page by listen
    std::uint64_t handler = 0;  // the page's callback id
    friend bool operator==(const EventListener&, const EventListener&) = default;
};

class EventHub {
public:
    EventHub() = default;
    EventHub(const EventHub&) = delete;
    EventHub& operator=(const EventHub&) = delete;

    // Registers `handler` for `event` and answers a fresh id: ids start at 1 and are never
    // handed out twice, not even after clear(), so a late answer cannot name a new listener.
    std::uint64_t listen(std::string_view event, std::uint64_t handler);

    // The listeners of `event`, in the order they were added.
    std::vector<EventListener> listeners(std::string_view event) const;

    // Drops every listener (the page was replaced).
    void clear();

private:
    struct Entry {
        std::string event;
        EventListener listener;
    };

    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::uint64_t next_id_ = 1;
};

}  // namespace tamsel::shell
