// What a child process does the same on every platform: its streams handed over, and a captured
// run from start to the end of its streams.
#include "platform/child_process.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "platform/captured_streams.hpp"

namespace tamsel::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Rounds up, so 0.4 ms left gives a wait of 1 ms rather than a zero wait that would spin. A
// deadline already past gives 0, and 200 ms left under a cap of 50 gives 50. The cap must not be
// negative, as std::clamp needs ordered bounds.
std::chrono::milliseconds until(Clock::time_point deadline, std::chrono::milliseconds cap) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return std::clamp(left, std::chrono::milliseconds{0}, cap);
}

}  // namespace

File ChildProcess::take_input() {
    return std::move(input_);
}

File ChildProcess::take_output() {
    return std::move(output_);
}

File ChildProcess::take_error() {
    return std::move(error_);
}

std::expected<CapturedRun, CaptureError> run_captured(ChildCommand command,
                                                      const CaptureLimits& limits) {
    // These three override whatever the caller put in its command; the copy taken by value keeps
    // the caller's own unchanged.
    command.output = ChildOutput::Pipes;
    command.own_group = true;
    command.without_console_window = true;
    auto child = ChildProcess::spawn(command);
    if (!child) return std::unexpected(CaptureError{CaptureError::Kind::Start, child.error()});
    // One deadline covers both the child's run and the draining after it.
    const auto deadline = Clock::now() + limits.deadline;

    CapturedRun run;
    // The sinks point into `run`, which must stay in place until the last pump.
    std::array<detail::CaptureStream, 2> streams{
        detail::CaptureStream{child->take_output(), &run.output},
        detail::CaptureStream{child->take_error(), &run.error}};
    std::vector<char> buffer(std::max<std::size_t>(limits.read_size, 1));
    const auto read_failed = [](IoError error) {
        return std::unexpected(CaptureError{CaptureError::Kind::Read, std::move(error)});
    };
    // Running out of time is a result, not an error: what was read so far is returned, with no
    // exit status set.
    const auto timed_out = [&]() -> std::expected<CapturedRun, CaptureError> {
        (void)child->kill();
        (void)child->reap();
        run.outcome = CapturedRun::Outcome::TimedOut;
        return std::move(run);
    };

    std::optional<int> status;
    for (;;) {
        auto exited = child->poll_exit();
        if (!exited) {
            return std::unexpected(CaptureError{CaptureError::Kind::Wait, exited.error()});
        }
        // Tests whether a status is there, not its value, so an exit with 0 ends the loop too.
        if (*exited) {
            status = *exited;
            break;
        }
        if (Clock::now() >= deadline) return timed_out();
        // Reading goes on while the child runs, since a full pipe would block it before it could
        // exit.
        if (auto pumped = detail::pump(streams, buffer, limits.kept_per_stream,
                                       until(deadline, limits.poll_interval));
            !pumped) {
            return read_failed(pumped.error());
        }
    }

    // Whatever the child left running (in its group, or its job) would hold the streams open for
    // as long as it lives.
    (void)child->kill();
    // An exited child whose streams are still open at the deadline counts as timed out, and its
    // status is dropped.
    while (streams[0].file.is_open() || streams[1].file.is_open()) {
        if (Clock::now() >= deadline) return timed_out();
        if (auto pumped = detail::pump(streams, buffer, limits.kept_per_stream,
                                       until(deadline, detail::drain_wait(limits)));
            !pumped) {
            return read_failed(pumped.error());
        }
    }
    (void)child->reap();
    run.status = *status;
    return run;
}

}  // namespace tamsel::platform
