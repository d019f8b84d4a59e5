/*
 * Feeds complete meminfo texts to meminfo_total_bytes and compares the answer with a byte count,
 * or with nullopt where the MemTotal line is absent, zero, malformed or too large.
 */
#include "platform/linux/meminfo.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace tamsel::platform::linux_memory {
namespace {

TEST(Meminfo, TotalLine) {
    const struct {
        std::string_view text;
        // The kB figure times 1024, so 2048 kB gives 2097152. The largest figure that fits is 2^54
        // - 1, because 2^54 * 2^10 is already 2^64, one past the top of uint64_t.
        std::optional<std::uint64_t> bytes;
    } cases[] = {
        {"MemTotal:       16318412 kB\nMemFree:         1234567 kB\n", 16318412ull * 1024},
        {"MemFree:  1 kB\nMemTotal:\t2048 kB", 2048ull * 1024},
        {"MemTotal: 1 kB", 1024},
        {"MemFree: 1 kB\n", std::nullopt},
        {"", std::nullopt},
        {"MemTotal: 0 kB\n", std::nullopt},
        {"MemTotal: abc kB\n", std::nullopt},
        {"MemTotal: -5 kB\n", std::nullopt},
        {"MemTotal: 5\n", std::nullopt},
        {"MemTotal: 5 MB\n", std::nullopt},
        {"MemTotal: 18014398509481983 kB\n", 18014398509481983ull * 1024},
        {"MemTotal: 18014398509481984 kB\n", std::nullopt},  // 2^54 KiB: bytes overflow
        {"MemTotal: 99999999999999999999999 kB\n", std::nullopt},
        {" MemTotal: 5 kB\n", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(meminfo_total_bytes(c.text), c.bytes) << c.text;
    }
}

}  // namespace
}  // namespace tamsel::platform::linux_memory
