#include <gtest/gtest.h>

#include "platform/memory.hpp"
#include "settings/settings_file.hpp"

namespace tamsel::settings {
namespace {

TEST(MachineMemory, TotalMemoryInMebibytes) {
    const auto bytes = platform::total_memory_bytes();
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(total_memory_mib(), *bytes >> 20);
}

}  // namespace
}  // namespace tamsel::settings
