#include "platform/memory.hpp"

#include <sys/sysinfo.h>

#include <charconv>
#include <limits>

#include "platform/fs.hpp"

namespace tamsel::platform {

namespace {

// /proc/meminfo is a few kilobytes; anything larger is not what we expect to parse.
constexpr std::uint64_t meminfo_limit = 64 * 1024;

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

std::optional<std::uint64_t> sysinfo_total_bytes() {
    struct sysinfo info {};
    if (::sysinfo(&info) != 0) return std::nullopt;
    // mem_unit is 1 on current kernels, but old ones on large machines report pages.
    const std::uint64_t unit = info.mem_unit == 0 ? 1 : info.mem_unit;
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(info.totalram), unit, &bytes)) {
        return std::nullopt;
    }
    if (bytes == 0) return std::nullopt;
    return bytes;
}

}  // namespace

std::optional<std::uint64_t> meminfo_total_bytes(std::string_view meminfo) {
    constexpr std::string_view key = "MemTotal:";
    while (!meminfo.empty()) {
        const auto end = meminfo.find('\n');
        std::string_view line = meminfo.substr(0, end);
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
        if (kib == 0 || kib > std::numeric_limits<std::uint64_t>::max() / 1024) return std::nullopt;
        return kib * 1024;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> total_memory_bytes() {
    if (auto bytes = sysinfo_total_bytes()) return bytes;
    const auto text = read_file_limited("/proc/meminfo", meminfo_limit);
    if (!text) return std::nullopt;
    return meminfo_total_bytes(*text);
}

}  // namespace tamsel::platform
