// POSIX threads: std::thread can neither choose a stack size nor start detached in one step.
#include "runtime/command_runner.hpp"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <memory>

namespace tamsel::runtime {

namespace {

struct Start {
    detail::ThreadEntry entry;
    void* arg;
    std::string name;
};

void* thread_main(void* raw) {
    std::unique_ptr<Start> start(static_cast<Start*>(raw));
    if (!start->name.empty()) {
        // Only a debugging aid: a refused name changes nothing else.
        (void)pthread_setname_np(pthread_self(), start->name.c_str());
    }
    try {
        start->entry(start->arg);
    } catch (...) {
        // Entries catch their body's faults themselves; this is the last guard against
        // std::terminate for anything that slips past them.
    }
    return nullptr;
}

// pthread_attr_t released on every path.
class Attributes {
public:
    Attributes() : status_(pthread_attr_init(&attr_)) {}
    ~Attributes() {
        if (status_ == 0) pthread_attr_destroy(&attr_);
    }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;

    int status() const { return status_; }
    pthread_attr_t* get() { return &attr_; }

private:
    pthread_attr_t attr_{};
    int status_;
};

}  // namespace

std::string ThreadError::description() const {
    if (kind == Kind::Faulted) return what;
    char buffer[256];
    // The GNU strerror_r: returns a pointer to the text, which may or may not be `buffer`.
    const char* text = strerror_r(os_code, buffer, sizeof buffer);
    return text;
}

namespace detail {

std::string thread_name(std::string_view name) {
    if (name.size() <= max_thread_name_bytes) return std::string(name);
    std::size_t end = max_thread_name_bytes;
    // Back off to the start of a UTF-8 sequence so the cut leaves valid text.
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return std::string(name.substr(0, end));
}

std::expected<void, int> start_thread(const ThreadOptions& options, ThreadEntry entry, void* arg,
                                      bool join) {
    Attributes attributes;
    if (attributes.status() != 0) return std::unexpected(attributes.status());
    if (options.stack_size != 0) {
        if (int rc = pthread_attr_setstacksize(attributes.get(), options.stack_size); rc != 0) {
            return std::unexpected(rc);
        }
    }
    if (!join) {
        if (int rc = pthread_attr_setdetachstate(attributes.get(), PTHREAD_CREATE_DETACHED);
            rc != 0) {
            return std::unexpected(rc);
        }
    }

    auto start = std::make_unique<Start>(Start{entry, arg, thread_name(options.name)});
    pthread_t thread{};
    if (int rc = pthread_create(&thread, attributes.get(), &thread_main, start.get()); rc != 0) {
        return std::unexpected(rc);
    }
    start.release();  // the thread frees it

    if (join) {
        // Joining a thread we created and have not detached cannot fail.
        (void)pthread_join(thread, nullptr);
    }
    return {};
}

ThreadError current_fault() {
    ThreadError fault{.kind = ThreadError::Kind::Faulted, .os_code = 0, .what = {}};
    try {
        throw;
    } catch (const std::exception& e) {
        fault.what = e.what();
    } catch (...) {
        fault.what = "unknown exception";
    }
    return fault;
}

}  // namespace detail

}  // namespace tamsel::runtime
