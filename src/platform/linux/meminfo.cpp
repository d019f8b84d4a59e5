/*
 * Finds the first MemTotal line in text the caller supplies and converts its kB figure to bytes,
 * giving nullopt when that line is absent or malformed.
 */
#include "platform/linux/meminfo.hpp"

#include <charconv>
#include <limits>

namespace tamsel::platform::linux_memory {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

std::optional<std::uint64_t> meminfo_total_bytes(std::string_view meminfo) {
    constexpr std::string_view key = "MemTotal:";
    while (!meminfo.empty()) {
        const auto end = meminfo.find('\n');
        std::string_view line = meminfo.substr(0, end);
        // A last line without a newline is still parsed; the emptied rest then ends the loop.
        meminfo = end == std::string_view::npos ? std::string_view{} : meminfo.substr(end + 1);
        if (!line.starts_with(key)) continue;

        line.remove_prefix(key.size());
        while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
        std::uint64_t kib = 0;
        const auto [rest, ec] = std::from_chars(line.data(), line.data() + line.size(), kib);
        if (ec != std::errc{} || rest == line.data()) return std::nullopt;
        line.remove_prefix(static_cast<std::size_t>(rest - line.data()));
        while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
        if (line != "kB") return std::nullopt;
        // Multiplying by 1024 must not wrap: 2^54 kB is the first count refused, while 16384 kB
        // gives 16777216 bytes.
        if (kib == 0 || kib > std::numeric_limits<std::uint64_t>::max() / 1024) return std::nullopt;
        return kib * 1024;
    }
    return std::nullopt;
}

}  // namespace tamsel::platform::linux_memory
