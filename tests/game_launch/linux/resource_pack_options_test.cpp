// The game's options file as a link, made with Linux's own calls, and a game directory removed
// while it is held open, which Windows does not allow.
#include "game_launch/resource_pack_options.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/held_root.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::game_launch {
namespace {

namespace fs = std::filesystem;

TEST(ResourcePackOptions, ALinkInPlaceOfTheFileIsUnreadableAndItsTargetKept) {
    testing::TempDir dir;
    dir.write("elsewhere.txt", "resourcePacks:[]\n");
    fs::create_symlink(dir / "elsewhere.txt", dir / "options.txt");
    const auto refused =
        write_resource_pack_options(tamsel::testing::held_root(dir.path()), dir.path());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ResourcePackOptionsError::Kind::Unreadable);
    EXPECT_EQ(dir.read("elsewhere.txt"), "resourcePacks:[]\n");
    EXPECT_TRUE(fs::is_symlink(dir / "options.txt"));
    EXPECT_EQ(testing::names_in(dir.path()),
              (std::vector<std::string>{"elsewhere.txt", "options.txt"}));
}

TEST(ResourcePackOptions, AGameDirectoryGoneAfterItWasOpenedIsNotSaved) {
    testing::TempDir dir;
    fs::create_directory(dir / "gone");
    const auto gone = tamsel::testing::held_root(dir / "gone");
    fs::remove(dir / "gone");
    const auto refused = write_resource_pack_options(gone, dir / "gone");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ResourcePackOptionsError::Kind::NotSaved);
    EXPECT_TRUE(testing::names_in(dir.path()).empty());
}

}  // namespace
}  // namespace tamsel::game_launch
