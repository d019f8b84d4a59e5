/*
 * Checks that available_space gives a nonzero figure for an existing folder and tells two failures
 * apart: a missing path carries the system's error code, a path with an embedded NUL carries none.
 */
#include "platform/volume.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.hpp"

namespace tamsel::platform {
namespace {

using testing::TempDir;
namespace stdfs = std::filesystem;

TEST(VolumeAvailableSpace, ReadsTheFileSystemOfAPathAndReportsFailures) {
    TempDir dir;
    const auto free_bytes = available_space(dir.path());
    ASSERT_TRUE(free_bytes);
    EXPECT_GT(*free_bytes, 0u);

    const auto missing = available_space(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, IoErrorKind::NotFound);
    EXPECT_TRUE(missing.error().os_code.has_value());

    // The explicit length keeps the NUL in the path instead of ending the literal there.
    const auto nul = available_space(dir.path().string() + std::string("\0x", 2));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error().kind, IoErrorKind::InvalidInput);
    EXPECT_FALSE(nul.error().os_code.has_value());
}

}  // namespace
}  // namespace tamsel::platform
