/*
 * Checks remove_abandoned_folders where there is no folder to sweep: a missing path counts as zero
 * removals, while a regular file is an error.
 */
#include "platform/locked_folder.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "support/temp_dir.hpp"

namespace tamsel::platform {
namespace {

using tamsel::testing::TempDir;

TEST(AbandonedFolders, AMissingFolderHasNoneAndAFileIsNoFolder) {
    TempDir dir;
    // Accepts every name, so a zero count cannot come from the filters.
    const auto any = [](std::string_view) { return true; };
    EXPECT_EQ(remove_abandoned_folders(dir / "missing", any, any), 0u);
    dir.write("file", "");
    const auto refused = remove_abandoned_folders(dir / "file", any, any);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, IoErrorKind::NotADirectory);
}

}  // namespace
}  // namespace tamsel::platform
