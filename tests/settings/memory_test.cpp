#include "platform/memory.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "settings/settings_file.hpp"

namespace tamsel {
namespace {

TEST(MachineMemory, MeminfoTotalLine) {
    const struct {
        std::string_view text;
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
        EXPECT_EQ(platform::meminfo_total_bytes(c.text), c.bytes) << c.text;
    }
}

TEST(MachineMemory, ThisMachineReportsItsMemory) {
    const auto bytes = platform::total_memory_bytes();
    ASSERT_TRUE(bytes.has_value());
    // Any machine that builds the launcher has at least a few hundred MiB.
    EXPECT_GT(settings::total_memory_mib(), 256u);
    EXPECT_EQ(settings::total_memory_mib(), *bytes >> 20);
}

}  // namespace
}  // namespace tamsel
