// Child processes' test helpers: a captured run expected to succeed within a limit no real start
// comes near. Shared by each system's own cases (linux/, windows/).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <utility>

#include "platform/child_process.hpp"
#include "support/bounded_wait.hpp"

namespace tamsel::platform::child_process_test {

// A limit no real start comes near; only a child that never ends reaches it.
inline CaptureLimits generous() {
    CaptureLimits limits;
    limits.deadline = std::chrono::seconds{120};
    return limits;
}

inline CapturedRun captured(ChildCommand command, const CaptureLimits& limits = generous()) {
    std::expected<CapturedRun, CaptureError> run;
    tamsel::testing::run_bounded([&] { run = run_captured(std::move(command), limits); }, "a run");
    EXPECT_TRUE(run) << run.error().io.to_string();
    return run.value_or(CapturedRun{});
}

}  // namespace tamsel::platform::child_process_test
