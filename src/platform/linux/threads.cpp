// POSIX threads: std::thread can neither choose a stack size nor start detached in one step.
#include "platform/threads.hpp"

#include <pthread.h>

#include <memory>
#include <system_error>

namespace tamsel::platform {

namespace {

struct Start {
    ThreadEntry entry;
    void* arg;
    std::string name;
};

void* thread_main(void* raw) {
    std::unique_ptr<Start> start(static_cast<Start*>(raw));
    if (!start->name.empty()) {
        (void)pthread_setname_np(pthread_self(), start->name.c_str());
    }
    try {
        start->entry(start->arg);
    } catch (...) {
        // The last guard against std::terminate for anything an entry lets slip.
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

std::expected<void, int> start_thread(const ThreadSpec& spec, ThreadEntry entry, void* arg) {
    Attributes attributes;
    if (attributes.status() != 0) return std::unexpected(attributes.status());
    if (spec.stack_size != 0) {
        if (int rc = pthread_attr_setstacksize(attributes.get(), spec.stack_size); rc != 0) {
            return std::unexpected(rc);
        }
    }
    if (!spec.wait) {
        if (int rc = pthread_attr_setdetachstate(attributes.get(), PTHREAD_CREATE_DETACHED);
            rc != 0) {
            return std::unexpected(rc);
        }
    }

    auto start = std::make_unique<Start>(Start{entry, arg, spec.name});
    pthread_t thread{};
    if (int rc = pthread_create(&thread, attributes.get(), &thread_main, start.get()); rc != 0) {
        return std::unexpected(rc);
    }
    start.release();  // the thread frees it

    if (spec.wait) {
        // Joining a thread we created and have not detached cannot fail.
        (void)pthread_join(thread, nullptr);
    }
    return {};
}

std::string thread_error_text(int code) {
    return std::generic_category().message(code);
}

}  // namespace tamsel::platform
