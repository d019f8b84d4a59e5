// Cryptographically strong random numbers from the operating system.
#pragma once

#include <cstdint>
#include <span>

namespace tamsel::platform {

// Fills the buffer from the system's random source. Retries interrupted calls; never returns
// weak bytes.
void random_bytes(std::span<std::uint8_t> out);

std::uint32_t random_u32();

}  // namespace tamsel::platform
