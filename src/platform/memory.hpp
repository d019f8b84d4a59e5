// The machine's physical memory as the operating system reports it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tamsel::platform {

// Total physical memory in bytes, asked afresh on every call; nullopt when the system does not
// report it (or reports 0).
std::optional<std::uint64_t> total_memory_bytes();

// The "MemTotal:" line of a /proc/meminfo text ("MemTotal:  16318412 kB") in bytes; nullopt when
// the line is missing, malformed, zero or too large for 64 bits. (The Linux fallback; pure, so
// tests can feed it texts.)
std::optional<std::uint64_t> meminfo_total_bytes(std::string_view meminfo);

}  // namespace tamsel::platform
