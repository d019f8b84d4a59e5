// A per-connection rate limit, as a throttled server applies it: each connection gets the same
// rate of its own, so a client that opens more connections gets more bandwidth in all.
//
// The limit keeps a due time: when the bytes sent so far would have left at exactly the rate.
// A write may go once the due time is less than one burst ahead of now, and each write moves it on
// by its size ÷ the rate. A connection that was idle earns no more than one burst of credit, so
// over any stretch of time it sends at most rate × (stretch + burst) + one piece.
//
//     Throttle throttle(20 << 20);               // 20 MiB/s on this connection
//     wait(throttle.wait_at(now()));            // before each write of at most piece() bytes
//     throttle.sent(written, now());            // after it
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tamsel::devnet {

class Throttle {
public:
    using Clock = std::chrono::steady_clock;

    // How far ahead of the rate a connection may run.
    static constexpr std::chrono::milliseconds burst{50};

    // `bytes_per_second` must be at least 1.
    explicit Throttle(std::uint64_t bytes_per_second);

    std::uint64_t bytes_per_second() const { return rate_; }
    // The most bytes one write should carry: one burst's worth, at least 1 and at most 1 MiB, so
    // the waits between writes stay short and even.
    std::size_t piece() const;
    // How long a write at `now` must wait first (zero when it may go at once).
    Clock::duration wait_at(Clock::time_point now) const;
    // Counts `bytes` written at `now`.
    void sent(std::size_t bytes, Clock::time_point now);

private:
    std::uint64_t rate_;
    Clock::time_point due_{};
};

}  // namespace tamsel::devnet
