/*
 * Paces one connection by moving a due time forward after each write and working out the next wait
 * from it.
 */
#include "devnet/throttle.hpp"

#include <algorithm>

namespace tamsel::devnet {

Throttle::Throttle(std::uint64_t bytes_per_second)
    : rate_(std::max<std::uint64_t>(bytes_per_second, 1)) {}

std::size_t Throttle::piece() const {
    // With a 50 ms burst this divides by 20: 20 MiB/s gives 1 MiB, while a rate below 20 gives 0,
    // which the clamp raises to 1.
    const std::uint64_t per_burst = rate_ / (1000 / burst.count());
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(per_burst, 1, 1 << 20));
}

Throttle::Clock::duration Throttle::wait_at(Clock::time_point now) const {
    const auto earliest = due_ - burst;
    return earliest > now ? earliest - now : Clock::duration::zero();
}

void Throttle::sent(std::size_t bytes, Clock::time_point now) {
    // At most 2^64 / 10^9 bytes per call without overflow: far above any one write.
    const std::uint64_t nanoseconds = static_cast<std::uint64_t>(bytes) * 1'000'000'000ULL / rate_;
    due_ = std::max(due_, now) +
           std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(nanoseconds));
}

}  // namespace tamsel::devnet
