/*
 * Runs the launcher's start-up to its end in child processes and checks how each one exits and
 * what it wrote to stderr. A test takes a set of steps whose shell step fails, replaces the step
 * it is about, and calls run_with inside EXPECT_EXIT because run_with ends the process. What a
 * replaced step finds out in the child gets back to the test only as text on stderr.
 */
#include "app/startup.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include "app/library_allocators.hpp"
#include "net/build_transport.hpp"

namespace tamsel::app {
namespace {

using ::testing::ExitedWithCode;

const shell::AssetTable empty_table{};

// The shell step fails on purpose, so a run that gets through the earlier steps ends with "no
// display". A case that expects another message thereby shows that start-up stopped before the
// shell.
StartupSteps steps_that_reach_the_shell() {
    return StartupSteps{
        .context_stack_size = context_stack_size,
        .build_context = [] { return shell::generated_context(empty_table); },
        .run_shell =
            [](const shell::ShellContext&, shell::ShellStartup) {
                return std::expected<void, std::string>(std::unexpected("no display"));
            },
    };
}

class StartupDeathTest : public ::testing::Test {
protected:
    // The threadsafe style starts the test binary anew for each death test instead of only
    // forking, so the child does not inherit threads or TLS library allocations from the parent.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(StartupDeathTest, ContextIsBuiltOnAnEightMebibyteStack) {
    StartupSteps steps = steps_that_reach_the_shell();
    steps.build_context = [] {
        pthread_attr_t attr;
        std::size_t size = 0;
        // This asks about the calling thread, so it measures the one the context is built on. If
        // the query fails, size stays 0 and the line reads "too small".
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstacksize(&attr, &size);
            pthread_attr_destroy(&attr);
        }
        std::fprintf(stderr, "context stack %s\n", size >= context_stack_size ? "ok" : "too small");
        // Installed before anything could use the HTTP or TLS library.
        std::fprintf(stderr, "allocators %s\n", wiping_allocators_installed() ? "wiping" : "plain");
        return shell::generated_context(empty_table);
    };
    steps.run_shell = [](const shell::ShellContext& context, shell::ShellStartup startup) {
        // The shell gets the finished context and the executable recorded at start.
        std::fprintf(stderr, "window %s, executable %s\n",
                     context.config.windows.at(0).label.c_str(),
                     startup.executable.empty() ? "missing" : "recorded");
        return std::expected<void, std::string>{};
    };
    EXPECT_EXIT(run_with(std::move(steps)), ExitedWithCode(0),
                "context stack ok\nallocators wiping\nwindow main, executable recorded");
}

TEST_F(StartupDeathTest, EachFailureEndsWithCode101AndItsMessage) {
    struct Case {
        const char* name;
        StartupSteps steps;
        const char* message;
        std::function<void()> before = {};
    };
    // The patterns that run from ^ to $ must match all of stderr, so extra output fails them too.
    Case cases[] = {
        {"thread refused", steps_that_reach_the_shell(),
         "^unable to create thread with 8MiB stack: Invalid argument\n$"},
        {"context throws", steps_that_reach_the_shell(),
         "^the generated shell context failed during its creation\n$"},
        {"context refuses a built-in value", steps_that_reach_the_shell(),
         "^the generated shell context failed during its creation: the built-in launcher version"},
        {"shell fails", steps_that_reach_the_shell(),
         "^error while running Tamsel launcher: no display\n$"},
        {"the TLS library used before start-up", steps_that_reach_the_shell(),
         "^error while running Tamsel launcher: the TLS library allocated memory before its "
         "allocator could be set\n$",
         [] { OPENSSL_free(OPENSSL_malloc(16)); }},
    };
    cases[0].steps.context_stack_size = 1;  // below the system's minimum
    // The return type is spelled out because a body that only throws would be deduced as void. The
    // exception's own text, "broken build", is not part of the expected message.
    cases[1].steps.build_context = []() -> std::expected<shell::ShellContext, shell::ConfigError> {
        throw std::runtime_error("broken build");
    };
    cases[2].steps.build_context = [] {
        return std::expected<shell::ShellContext, shell::ConfigError>(
            std::unexpected(shell::ConfigError::InvalidVersion));
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The block runs in the child alone, so the early OPENSSL_malloc of the last case cannot
        // spoil the other cases.
        EXPECT_EXIT(
            {
                if (c.before) c.before();
                run_with(std::move(c.steps));
            },
            ExitedWithCode(exit_code_startup_failure), c.message);
    }
}

#if TAMSEL_STAND_IN_TRANSPORT
// A devnet launcher told to reach its stand-in network at a malformed address stops before any
// window, rather than reach the built-in address instead.
TEST_F(StartupDeathTest, AMalformedStandInAddressEndsWithCode101) {
    EXPECT_EXIT(
        {
            ::setenv("TAMSEL_DEVNET_ADDRESS", "10.1.2.3:443", 1);
            run_with(steps_that_reach_the_shell());
        },
        ExitedWithCode(exit_code_startup_failure),
        "^error while running Tamsel launcher: TAMSEL_DEVNET_ADDRESS must name a loopback "
        "address \\(127.x.x.x or \\[::1\\]\\)\n$");
}
#endif

}  // namespace
}  // namespace tamsel::app
