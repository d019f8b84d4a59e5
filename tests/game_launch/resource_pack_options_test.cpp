#include "game_launch/resource_pack_options.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs.hpp"
#include "support/held_root.hpp"
#include "support/links.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::game_launch {
namespace {

namespace fs = std::filesystem;
using Kind = ResourcePackOptionsError::Kind;
using tamsel::testing::names_in;
using tamsel::testing::read_file;
using tamsel::testing::TempDir;

const std::string F(fixed_resource_pack_line);
const std::string I(fixed_incompatible_pack_line);

// The write a command makes in a game directory whose root it holds.
std::expected<void, ResourcePackOptionsError> write_options_in(const fs::path& game_directory) {
    return write_resource_pack_options(tamsel::testing::held_root(game_directory), game_directory);
}

TEST(ResourcePackOptions, TheFixedListIsTheSixteenPacksInOrder) {
    EXPECT_EQ(F.substr(0, 24), "resourcePacks:[\"fabric\",");
    EXPECT_EQ(std::count(F.begin(), F.end(), ','), 15);
    EXPECT_NE(F.find(",\"file/Simple Grass Flowers v2.0.0.zip\","), std::string::npos);
    EXPECT_NE(F.find(",\"file/FA+All_Extensions-v1.8.1.zip\","), std::string::npos);
    EXPECT_TRUE(F.ends_with(",\"file/Enchantment Outlines.zip\"]"));
    EXPECT_EQ(I.size(), 28u);

    // Written out here, not taken from the code's own table: a renamed, dropped or moved pack
    // shows as a difference of the whole line. Entries 8 and 12 are our names for those archives.
    const char* const packs[] = {
        "fabric",
        "file/FreshAnimations_v1.10.4.zip",
        "file/Vocal-Villagers-v1.4.zip",
        "file/Re-covered.zip",
        "file/Immersive-Interfaces-v0.8.2.zip",
        "file/Simple Grass Flowers v2.0.0.zip",
        "file/LowOnFire-v26.2.zip",
        "file/Minimap-Icons-v1.22.zip",
        "file/Icons v.1.13.4.zip",
        "file/FA+All_Extensions-v1.8.1.zip",
        "file/FA+Player-v1.1.zip",
        "file/Colorful-Grass-Short-Fluffy.zip",
        "file/Better-Leaves-9.5.zip",
        "file/Fast Better Grass.zip",
        "file/Visual-Armor-Trims-v2.1.zip",
        "file/Enchantment Outlines.zip",
    };
    static_assert(std::size(packs) == 16);
    std::string line = "resourcePacks:[";
    for (const char* pack : packs) {
        if (line.back() != '[') line += ',';
        line += '"';
        line += pack;
        line += '"';
    }
    line += ']';
    EXPECT_EQ(F, line);
    EXPECT_EQ(I, "incompatibleResourcePacks:[]");
}

TEST(ResourcePackOptions, RewritesOnlyTheTwoLinesAndKeepsOneLineEnding) {
    struct Row {
        const char* what;
        std::string in;
        std::string out;
    };
    const Row rows[] = {
        {"no text", "", F + "\n" + I + "\n"},
        {"last line without an ending", "a:1\nb:2", "a:1\nb:2\n" + F + "\n" + I + "\n"},
        {"two final line feeds", "a:1\n\n", "a:1\n\n" + F + "\n" + I + "\n"},
        {"empty lines in the middle", "a:1\n\n\nb:2\n", "a:1\n\n\nb:2\n" + F + "\n" + I + "\n"},
        {"replaced in place",
         "a:1\nresourcePacks:[\"vanilla\"]\nb:2\nincompatibleResourcePacks:[\"x\"]\nc:3\n",
         "a:1\n" + F + "\nb:2\n" + I + "\nc:3\n"},
        {"the key alone matches", "resourcePacks:\nincompatibleResourcePacks:\n",
         F + "\n" + I + "\n"},
        {"later duplicates dropped",
         "resourcePacks:[]\nk:v\nresourcePacks:[\"a\"]\nincompatibleResourcePacks:[]\n"
         "incompatibleResourcePacks:[\"b\"]\n",
         F + "\nk:v\n" + I + "\n"},
        {"incompatible first, packs appended", "incompatibleResourcePacks:[\"q\"]\nx:y\n",
         I + "\nx:y\n" + F + "\n"},
        {"near misses are other lines", " resourcePacks:[]\nResourcePacks:[]\nresourcepacks:[]\n",
         " resourcePacks:[]\nResourcePacks:[]\nresourcepacks:[]\n" + F + "\n" + I + "\n"},
        {"CR LF kept", "a:1\r\nresourcePacks:[]\r\n", "a:1\r\n" + F + "\r\n" + I + "\r\n"},
        {"one CR LF makes every ending CR LF", "a:1\nb:2\r\nc:3\n",
         "a:1\r\nb:2\r\nc:3\r\n" + F + "\r\n" + I + "\r\n"},
        {"a lone CR stays in its line", "a:1\rb:2\n", "a:1\rb:2\n" + F + "\n" + I + "\n"},
        {"a CR at the very end stays too", "a:1\r", "a:1\r\n" + F + "\n" + I + "\n"},
        {"other text byte for byte", "lang:ru_ru\nключ:значение\t \n",
         "lang:ru_ru\nключ:значение\t \n" + F + "\n" + I + "\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(rewrite_resource_pack_options(row.in), row.out);
    }
}

TEST(ResourcePackOptions, CreatesOrReplacesTheFileWhole) {
    TempDir dir;
    ASSERT_TRUE(write_options_in(dir.path()));
    EXPECT_EQ(dir.read("options.txt"), F + "\n" + I + "\n");

    // Already right: replaced all the same, by a new file.
    const auto old_file = platform::own_attributes(dir / "options.txt").value();
    ASSERT_TRUE(write_options_in(dir.path()));
    EXPECT_FALSE(platform::own_attributes(dir / "options.txt").value().same_node(old_file));
    EXPECT_EQ(dir.read("options.txt"), F + "\n" + I + "\n");

    dir.write("options.txt", "fov:0.5\r\nresourcePacks:[]\r\n");
    ASSERT_TRUE(write_options_in(dir.path()));
    EXPECT_EQ(dir.read("options.txt"), "fov:0.5\r\n" + F + "\r\n" + I + "\r\n");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"options.txt"});
}

// The game directory is the player's: a file of theirs shaped like the writer's temporary, and
// even a temporary a killed write left, stay byte for byte beside the rewritten options.
TEST(ResourcePackOptions, FilesShapedLikeItsTemporaryStay) {
    TempDir dir;
    dir.write("options.txt", "fov:0.5\n");
    const std::vector<std::pair<std::string, std::string>> beside = {
        {".options.txt.backup", "the player's copy"},
        {".options.txt.AbCdEf", "fov:0.5\nresou"},
        {".servers.dat.AbCdEf", "the game's"},
    };
    for (const auto& [name, content] : beside) dir.write(name, content);
    ASSERT_TRUE(write_options_in(dir.path()));
    EXPECT_EQ(dir.read("options.txt"), "fov:0.5\n" + F + "\n" + I + "\n");
    for (const auto& [name, content] : beside) EXPECT_EQ(dir.read(name), content) << name;
    EXPECT_EQ(names_in(dir.path()).size(), beside.size() + 1);
}

TEST(ResourcePackOptions, RefusalsLeaveEverythingAsItWas) {
    TempDir dir;
    const std::string not_utf8 = "fov:0.5\nname:\xff\xfe\n";
    dir.write("options.txt", not_utf8);
    EXPECT_EQ(write_options_in(dir.path()).error().kind, Kind::NotText);
    EXPECT_EQ(dir.read("options.txt"), not_utf8);

    fs::remove(dir / "options.txt");
    fs::create_directory(dir / "options.txt");
    const auto folder = write_options_in(dir.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().kind, Kind::Unreadable);
    EXPECT_TRUE(fs::is_directory(dir / "options.txt"));
    fs::remove(dir / "options.txt");

    // A link in the file's place: linux/resource_pack_options_test.cpp.

    dir.write("options.txt", "");
    fs::resize_file(dir / "options.txt", max_options_size + 1);
    EXPECT_EQ(write_options_in(dir.path()).error().kind, Kind::Unreadable);
    EXPECT_EQ(fs::file_size(dir / "options.txt"), max_options_size + 1);

    // A game directory gone after the command opened it: linux/resource_pack_options_test.cpp.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"options.txt"});
}

// "options.txt" as a link to a file outside the game directory, or to a name there that does not
// exist yet: the write is refused, nothing is written, created or left beside it, and the file
// outside stays byte for byte as it was.
TEST(ResourcePackOptions, ALinkInPlaceOfTheFileNeverReachesOutside) {
    struct Row {
        const char* what;
        std::optional<std::string> outside_content;
    };
    const Row rows[] = {
        {"a link to an outside options file", "fov:0.5\nresourcePacks:[]\n"},
        {"a link to an outside name that does not exist", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        fs::create_directories(dir / "game");
        fs::create_directories(dir / "outside");
        if (row.outside_content) dir.write("outside/options.txt", *row.outside_content);
        const auto before = testing::tree_snapshot(dir / "outside");
        if (auto none =
                testing::try_make_link(dir / "game/options.txt", dir / "outside/options.txt")) {
            GTEST_SKIP() << *none;
        }
        const auto refused = write_options_in(dir / "game");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, Kind::Unreadable);
        EXPECT_EQ(testing::tree_snapshot(dir / "outside"), before);
        EXPECT_TRUE(testing::is_link(dir / "game/options.txt"));
        EXPECT_EQ(names_in(dir / "game"), std::vector<std::string>{"options.txt"});
    }
}

// The game directory's own path is the player's: a link above it is followed where the root is
// opened. The file then lands in the folder held, whatever that path comes to name.
TEST(ResourcePackOptions, TheFileLandsInTheHeldGameDirectory) {
    TempDir dir;
    fs::create_directories(dir / "real/game");
    if (auto none = testing::try_make_link(dir / "alias", dir / "real", true)) {
        GTEST_SKIP() << *none;
    }
    ASSERT_TRUE(write_options_in(dir / "alias/game"));
    EXPECT_EQ(dir.read("real/game/options.txt"), F + "\n" + I + "\n");

    fs::create_directories(dir / "elsewhere");
    const auto held = tamsel::testing::held_root(dir / "real/game");
    fs::rename(dir / "real/game", dir / "real/moved");
    if (auto none = testing::try_make_link(dir / "real/game", dir / "elsewhere", true)) {
        GTEST_SKIP() << *none;
    }
    dir.write("real/moved/options.txt", "fov:0.5\n");
    ASSERT_TRUE(write_resource_pack_options(held, dir / "real/game"));
    EXPECT_EQ(dir.read("real/moved/options.txt"), "fov:0.5\n" + F + "\n" + I + "\n");
    EXPECT_TRUE(names_in(dir / "elsewhere").empty());
}

}  // namespace
}  // namespace tamsel::game_launch
