#include "game_folder/game_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/links.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::game_folder {
namespace {

namespace stdfs = std::filesystem;
using testing::TempDir;

TEST(GameFolder, RefusesEveryPathThatIsNotPlainNamesBeforeCreatingAnything) {
    const TempDir dir;
    stdfs::create_directories(dir / "game");
    auto game = GameFolder::open(dir / "game");
    ASSERT_TRUE(game);
    for (const std::string_view path :
         std::initializer_list<std::string_view>{"a//b", "/a", "a/", "a/./b", "a/../b", "..", ".",
                                                 "a\\b", std::string_view("a\0b", 3)}) {
        SCOPED_TRACE(std::string(path));
        const auto walked = game->walk(path, WalkMode::Create);
        ASSERT_FALSE(walked);
        EXPECT_TRUE(walked.error().is_unsafe_path());
        const auto located = game->locate(path, WalkMode::Create);
        ASSERT_FALSE(located);
        EXPECT_TRUE(located.error().is_unsafe_path());
    }
    EXPECT_TRUE(stdfs::is_empty(dir / "game"));
}

TEST(GameFolder, CreatesMissingFoldersAndSaysWhichActsInTheFolderItReached) {
    const TempDir dir;
    dir.write("game/a/keep.txt", "kept");
    auto game = GameFolder::open(dir / "game");
    ASSERT_TRUE(game);

    auto missing = game->walk("a/b/c");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is_not_found());
    EXPECT_FALSE(stdfs::exists(dir / "game" / "a" / "b"));

    auto created = game->locate("a/b/c/file.txt", WalkMode::Create);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->name, "file.txt");
    EXPECT_EQ(created->parent.created, (std::vector<std::string>{"a/b", "a/b/c"}));
    ASSERT_TRUE(created->parent.folder().open_regular_file("file.txt", platform::FileAccess::Write,
                                                           platform::FileCreation::CreateNew));
    EXPECT_TRUE(stdfs::is_regular_file(dir / "game" / "a" / "b" / "c" / "file.txt"));

    // Walked again, nothing is new; a file at the root lies in the root itself.
    auto again = game->walk("a/b/c", WalkMode::Create);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->created.empty());
    auto top = game->locate("top.txt");
    ASSERT_TRUE(top);
    EXPECT_EQ(top->name, "top.txt");
    EXPECT_TRUE(top->parent.folder().own_attributes("a"));
}

// A file where a folder must be, at any level, stops the walk as unsafe in both modes and
// creates nothing below it.
TEST(GameFolder, AFileOnTheWayIsUnsafeAtEveryLevel) {
    for (const std::string_view in_the_way : {"assets", "assets/objects", "assets/objects/00"}) {
        SCOPED_TRACE(std::string(in_the_way));
        const TempDir dir;
        stdfs::create_directories(dir / "game");
        dir.write("game/" + std::string(in_the_way), "a file");
        auto game = GameFolder::open(dir / "game");
        ASSERT_TRUE(game);
        for (const auto mode : {WalkMode::Existing, WalkMode::Create}) {
            const auto located = game->locate("assets/objects/00/file", mode);
            ASSERT_FALSE(located);
            EXPECT_TRUE(located.error().is_unsafe_path());
        }
    }
}

// A link to a folder outside, at any level, is never walked through: the walk stops and nothing
// is created on the far side.
TEST(GameFolder, ALinkOnTheWayIsUnsafeAtEveryLevelAndNothingIsMadeBeyondIt) {
    for (const std::string_view link : {"assets", "assets/objects", "assets/objects/00"}) {
        SCOPED_TRACE(std::string(link));
        const TempDir dir;
        stdfs::create_directories(dir / "outside");
        stdfs::create_directories((dir / "game" / testing::utf8_path(link)).parent_path());
        if (auto none = testing::try_make_link(dir / "game" / testing::utf8_path(link),
                                               dir / "outside", true)) {
            GTEST_SKIP() << *none;
        }
        auto game = GameFolder::open(dir / "game");
        ASSERT_TRUE(game);
        for (const auto mode : {WalkMode::Existing, WalkMode::Create}) {
            const auto located = game->locate("assets/objects/00/file", mode);
            ASSERT_FALSE(located);
            EXPECT_TRUE(located.error().is_unsafe_path());
        }
        EXPECT_TRUE(stdfs::is_empty(dir / "outside"));
    }
}

// The folder a walk gave stays the one it reached: moved away and replaced by a link to an
// outside folder, what is made through the handle lands in the moved folder.
TEST(GameFolder, AHeldFolderIsNotRedirectedByALinkPutOnItsPathLater) {
    const TempDir dir;
    stdfs::create_directories(dir / "outside");
    stdfs::create_directories(dir / "game" / "assets" / "objects");
    auto game = GameFolder::open(dir / "game");
    ASSERT_TRUE(game);
    auto held = game->walk("assets/objects");
    ASSERT_TRUE(held);
    stdfs::rename(dir / "game" / "assets", dir / "game" / "moved");
    if (auto none = testing::try_make_link(dir / "game" / "assets", dir / "outside", true)) {
        GTEST_SKIP() << *none;
    }
    ASSERT_TRUE(held->folder().open_regular_file("file", platform::FileAccess::Write,
                                                 platform::FileCreation::CreateNew));
    EXPECT_TRUE(stdfs::is_empty(dir / "outside"));
    EXPECT_TRUE(stdfs::is_regular_file(dir / "game" / "moved" / "objects" / "file"));
}

TEST(GameFolder, ARootThatIsALinkOrMissingIsRefused) {
    const TempDir dir;
    stdfs::create_directories(dir / "real");
    const auto missing = GameFolder::open(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is_not_found());
    if (auto none = testing::try_make_link(dir / "link", dir / "real", true)) GTEST_SKIP() << *none;
    const auto linked = GameFolder::open(dir / "link");
    ASSERT_FALSE(linked);
    EXPECT_TRUE(linked.error().is_unsafe_path());
}

// ---- removing a tree ----------------------------------------------------------------------------

// A tree of files and folders, empty ones and deep ones, goes whole; its siblings stay. A folder
// of many files is shared out among the threads.
TEST(RemoveTree, RemovesTheFolderAndEverythingBelowItOnly) {
    for (const std::size_t threads : {1u, 8u}) {
        SCOPED_TRACE(threads);
        const TempDir dir;
        dir.write("game/tree/a.txt", "a");
        dir.write("game/tree/sub/b.txt", "b");
        dir.write("game/tree/sub/deeper/still/c.txt", "c");
        for (int i = 0; i < 300; ++i) {
            dir.write("game/tree/many/" + std::to_string(i), "file " + std::to_string(i));
        }
        stdfs::create_directories(dir / "game" / "tree" / "many" / "folder" / "inner");
        stdfs::create_directories(dir / "game" / "tree" / "empty" / "inner");
        dir.write("game/sibling/keep.txt", "keep");
        dir.write("game/tree-file.txt", "keep too");
        auto game = GameFolder::open(dir / "game");
        ASSERT_TRUE(game);
        ASSERT_TRUE(remove_tree(game->root(), "tree", threads));
        EXPECT_FALSE(stdfs::exists(dir / "game" / "tree"));
        EXPECT_EQ(
            testing::tree_snapshot(dir / "game"),
            (testing::TreeSnapshot{{"sibling/keep.txt", "keep"}, {"tree-file.txt", "keep too"}}));
    }
}

TEST(RemoveTree, RefusesWhatIsNoFolderOfItsOwnAndReportsAMissingOne) {
    const TempDir dir;
    dir.write("game/file.txt", "a file");
    auto game = GameFolder::open(dir / "game");
    ASSERT_TRUE(game);
    for (const std::string_view name : {"file.txt", "..", ".", "", "a/b"}) {
        SCOPED_TRACE(std::string(name));
        const auto removed = remove_tree(game->root(), name);
        ASSERT_FALSE(removed);
        EXPECT_TRUE(removed.error().is_unsafe_path());
    }
    EXPECT_EQ(testing::read_file(dir / "game" / "file.txt"), "a file");
    const auto missing = remove_tree(game->root(), "missing");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is_not_found());
}

// A link anywhere in the tree, to a folder or to a file, stops the removal before the link is
// touched: what it leads to stays byte for byte, and the link itself stays too.
TEST(RemoveTree, ALinkAnywhereInTheTreeStopsTheRemovalAndWhatItLeadsToStays) {
    struct Case {
        const char* what;
        // Below the game directory: where the link stands, and whether it stands for a folder.
        std::string link;
        bool folder;
    };
    const std::vector<Case> cases = {
        {"the tree itself", "tree", true},
        {"a folder in it", "tree/sub", true},
        {"a folder deep in it", "tree/sub/deeper/still", true},
        {"a file in it", "tree/sub/b.txt", false},
        {"a folder among many files", "tree/many/150", true},
        {"a file among many files", "tree/many/151", false},
    };
    std::vector<std::pair<Case, std::size_t>> runs;
    for (const auto& c : cases) {
        for (const std::size_t threads : {1u, 8u}) runs.emplace_back(c, threads);
    }
    for (const auto& [c, threads] : runs) {
        SCOPED_TRACE(std::string(c.what) + " on " + std::to_string(threads) + " threads");
        const TempDir dir;
        dir.write("game/tree/sub/deeper/still/c.txt", "c");
        dir.write("game/tree/sub/b.txt", "b");
        for (int i = 0; i < 300; ++i) dir.write("game/tree/many/" + std::to_string(i), "many");
        dir.write("outside/victim.txt", "the player's");
        dir.write("outside/sub/victim.bin", "also the player's");
        const auto outside_before = testing::tree_snapshot(dir / "outside");
        const auto place = dir / "game" / testing::utf8_path(c.link);
        stdfs::remove_all(place);
        const auto target = c.folder ? dir / "outside" : dir / "outside" / "victim.txt";
        if (auto none = testing::try_make_link(place, target, c.folder)) GTEST_SKIP() << *none;
        auto game = GameFolder::open(dir / "game");
        ASSERT_TRUE(game);
        const auto removed = remove_tree(game->root(), "tree", threads);
        ASSERT_FALSE(removed);
        EXPECT_TRUE(removed.error().is_unsafe_path());
        EXPECT_EQ(testing::tree_snapshot(dir / "outside"), outside_before);
        EXPECT_TRUE(testing::is_link(place));
    }
}

}  // namespace
}  // namespace tamsel::game_folder
