// Random words from the system's random bytes, the same on every platform.
#include "platform/random.hpp"

namespace tamsel::platform {

std::uint32_t random_u32() {
    std::uint8_t bytes[4];
    random_bytes(bytes);
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

}  // namespace tamsel::platform
