// The command runner's threads as Linux's threads library makes them: the stack they get, the
// system's refusal of one too small, and their names.
#include "concurrency/command_runner.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <cstddef>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace tamsel::concurrency {
namespace {

TEST(CommandRunner, ReportsAThreadThatCannotBeCreated) {
    // A stack below the system's minimum is refused by the system itself (EINVAL).
    const ThreadOptions too_small{.name = "tiny", .stack_size = 1};
    const ThreadError expected{
        .kind = ThreadError::Kind::SpawnFailed, .os_code = EINVAL, .what = {}};

    bool body_ran = false;
    std::optional<std::expected<void, ThreadError>> reply;
    std::thread::id replier;
    run_detached(
        too_small, [&] { body_ran = true; },
        [&](std::expected<void, ThreadError> result) {
            reply = std::move(result);
            replier = std::this_thread::get_id();
        });
    // Delivered before run_detached returned, on the calling thread, without running the body.
    ASSERT_TRUE(reply.has_value());
    ASSERT_FALSE(reply->has_value());
    EXPECT_EQ(reply->error(), expected);
    EXPECT_EQ(reply->error().to_string(), "Invalid argument");
    EXPECT_EQ(replier, std::this_thread::get_id());

    auto joined = run_joined(too_small, [&] {
        body_ran = true;
        return 1;
    });
    ASSERT_FALSE(joined.has_value());
    EXPECT_EQ(joined.error(), expected);
    EXPECT_FALSE(body_ran);
}

// The stack size the running thread was created with.
std::size_t own_stack_size() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
    std::size_t size = 0;
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    return size;
}

TEST(CommandRunner, JoinedThreadGetsTheRequestedStack) {
    for (std::size_t size : {std::size_t{256} << 10, std::size_t{8} << 20, std::size_t{32} << 20}) {
        SCOPED_TRACE(size);
        auto seen = run_joined(ThreadOptions{.name = "stack", .stack_size = size}, own_stack_size);
        ASSERT_TRUE(seen.has_value());
        EXPECT_GE(*seen, size);
        EXPECT_LT(*seen, size + (1u << 20));  // the request, not some larger default
    }
}

TEST(CommandRunner, NamesTheThreadWithinTheSystemLimit) {
    auto name_of_thread = [] {
        char name[64] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        return std::string(name);
    };
    EXPECT_EQ(run_joined(ThreadOptions{.name = "install"}, name_of_thread).value(), "install");
    EXPECT_EQ(run_joined(ThreadOptions{.name = "download-worker-7"}, name_of_thread).value(),
              "download-worker");
}

}  // namespace
}  // namespace tamsel::concurrency
