// The kernel's memory report, read when sysinfo gives no total.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tamsel::platform::linux_memory {

// The "MemTotal:" line of a /proc/meminfo text ("MemTotal:  16318412 kB") in bytes; nullopt when
// the line is missing, malformed, zero or too large for 64 bits.
std::optional<std::uint64_t> meminfo_total_bytes(std::string_view meminfo);

}  // namespace tamsel::platform::linux_memory
