/*
 * Runs guard_callback on bodies that return or throw, capturing stderr around each call to compare
 * both the result and the exact text written. The table covers bodies with a result; the last call
 * covers one without, which takes no fallback.
 */
#include "shell/callback_guard.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace tamsel::shell {
namespace {

// The comparison is exact, down to the newline, and "a test" here must match the name passed to
// guard_callback.
std::string fault_line(const std::string& what) {
    return "error while running Tamsel launcher: the window's handler of a test failed: " + what +
           "\n";
}

TEST(GuardCallback, AThrowGivesTheFailureValueAndSaysWhatFailed) {
    struct Case {
        std::function<int()> body;
        int expected;
        std::string said;
    };
    // An int has no what(), so throwing 42 must yield "unknown exception"; the empty text demands
    // silence on success.
    const Case cases[] = {
        {[] { return 7; }, 7, ""},
        {[]() -> int { throw std::runtime_error("the work broke"); }, -1,
         fault_line("the work broke")},
        {[]() -> int { throw 42; }, -1, fault_line("unknown exception")},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        const int result = guard_callback("a test", c.body, [] { return -1; });
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.said);
        EXPECT_EQ(result, c.expected) << c.said;
    }

    // A handler without a result: the work up to the throw is done, and nothing escapes.
    int steps = 0;
    ::testing::internal::CaptureStderr();
    guard_callback("a test", [&] {
        ++steps;
        throw std::logic_error("halfway");
    });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), fault_line("halfway"));
    EXPECT_EQ(steps, 1);
}

}  // namespace
}  // namespace tamsel::shell
