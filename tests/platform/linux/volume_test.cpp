// The resolved paths of Linux, links included.
#include "platform/volume.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.hpp"

namespace tamsel::platform {
namespace {

using testing::TempDir;
namespace stdfs = std::filesystem;

TEST(VolumeRealPath, ResolvesLinksDotsAndSeparators) {
    TempDir dir;
    stdfs::create_directories(dir / "real/sub");
    ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);

    // The temporary folder's own path may run through links, so the expected path is built on its
    // resolved form.
    const auto base = real_path(dir.path());
    ASSERT_TRUE(base);
    EXPECT_TRUE(base->is_absolute());
    // The link becomes real, "." and the doubled separator vanish, "sub/.." cancels out and the
    // trailing separator goes, leaving real/sub.
    const auto resolved = real_path(dir.path().string() + "/link/./sub//../sub/");
    ASSERT_TRUE(resolved);
    EXPECT_EQ(*resolved, *base / "real/sub");

    const auto missing = real_path(dir / "link/missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, IoErrorKind::NotFound);

    // The length 2 keeps the NUL; without it the string would be empty and the path would name the
    // existing folder.
    const auto nul = real_path(dir.path().string() + std::string("\0x", 2));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error().kind, IoErrorKind::InvalidInput);
}

}  // namespace
}  // namespace tamsel::platform
