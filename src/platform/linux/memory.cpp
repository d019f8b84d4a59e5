#include "platform/memory.hpp"

#include <malloc.h>
#include <string.h>  // explicit_bzero (glibc)
#include <sys/sysinfo.h>

#include "platform/fs.hpp"
#include "platform/linux/meminfo.hpp"

namespace tamsel::platform {

namespace {

// /proc/meminfo is a few kilobytes; anything larger is not what we expect to parse.
constexpr std::uint64_t meminfo_limit = 64 * 1024;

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

std::optional<std::uint64_t> total_memory_bytes() {
    if (auto bytes = sysinfo_total_bytes()) return bytes;
    const auto text = read_file_limited("/proc/meminfo", meminfo_limit);
    if (!text) return std::nullopt;
    return linux_memory::meminfo_total_bytes(*text);
}

void secure_zero(void* data, std::size_t size) noexcept {
    if (size != 0) ::explicit_bzero(data, size);
}

std::size_t allocated_block_size(void* block) noexcept {
    return block == nullptr ? 0 : ::malloc_usable_size(block);
}

void return_large_blocks_to_the_system() noexcept {
    // Left alone, glibc raises its mapping threshold to the largest block freed so far (up to
    // 32 MiB), after which documents of that size come from, and stay in, the heap. Fixed values
    // stop that: a block of 2 MiB or more is a mapping of its own, unmapped when freed, and the
    // heap gives back its free top above 4 MiB.
    (void)::mallopt(M_MMAP_THRESHOLD, 2 * 1024 * 1024);
    (void)::mallopt(M_TRIM_THRESHOLD, 4 * 1024 * 1024);
}

}  // namespace tamsel::platform
