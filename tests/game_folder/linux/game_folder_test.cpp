// The tree removal on trees deeper than a stack or a path could reach, made with Linux's own calls.
#include "game_folder/game_folder.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "game_folder/managed_layout.hpp"
#include "support/deep_tree.hpp"
#include "support/links.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::game_folder {
namespace {

namespace stdfs = std::filesystem;
using testing::TempDir;

bool reported(const std::expected<void, FolderError>& done) {
    if (!done) std::fprintf(stderr, "the removal failed: %s\n", done.error().to_string().c_str());
    return done.has_value();
}

// Removes the folder "tree" in the root `game` on `threads` threads.
bool remove_tree_in(const stdfs::path& game, std::size_t threads) {
    auto folder = GameFolder::open(game);
    return folder && reported(remove_tree(folder->root(), "tree", threads));
}

// The removal takes a tree of 12,000 levels whole on a main stack of 1 MiB, and one of 1,000 with
// only 64 descriptors; so does every way into it, with both limits at once, and what lies beside
// the tree stays.
TEST(RemoveTree, ADeepTreeGoesWholeOnLittleStackWithFewDescriptors) {
    using testing::ChildLimits;
    struct Way {
        const char* what;
        // Removes "tree" in the folder `game` (or, where it says so, only what "tree" holds).
        std::function<bool(const stdfs::path& game)> remove;
        bool keeps_the_folder;
        std::size_t levels;
        ChildLimits limits;
    };
    const std::vector<Way> ways = {
        {"remove_tree on one thread, on little stack",
         [](const auto& game) { return remove_tree_in(game, 1); }, false, testing::deep_tree_levels,
         ChildLimits{.descriptors = {}, .stack_bytes = testing::little_stack}},
        {"remove_tree on eight threads, with few descriptors",
         [](const auto& game) { return remove_tree_in(game, 8); }, false,
         testing::levels_past_descriptors,
         ChildLimits{.descriptors = testing::few_descriptors, .stack_bytes = {}}},
        {"remove_contents",
         [](const auto& game) {
             auto tree = platform::Directory::open(game / "tree");
             return tree && reported(remove_contents(*tree));
         },
         true, testing::levels_past_descriptors, testing::tight_limits},
        {"remove_tree_under_root",
         [](const auto& game) { return reported(remove_tree_under_root(game, game / "tree")); },
         false, testing::levels_past_descriptors, testing::tight_limits},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.what);
        const TempDir dir;
        dir.write("game/beside.txt", "kept");
        dir.write("game/tree/top.txt", "gone");
        testing::make_deep_tree(dir / "game/tree", way.levels);

        EXPECT_EQ(testing::outcome_in_child([&] { return way.remove(dir / "game"); }, way.limits),
                  "succeeded");
        EXPECT_EQ(testing::read_file(dir / "game/beside.txt"), "kept");
        if (way.keeps_the_folder) {
            EXPECT_TRUE(stdfs::is_empty(dir / "game/tree"));
        } else {
            EXPECT_FALSE(stdfs::exists(dir / "game/tree"));
        }
    }
}

// Deep in a tree, where the folders on the way back up are reopened by name, a link still stops
// the removal before it is touched, and what it leads to stays.
TEST(RemoveTree, ALinkDeepInATreeStopsTheRemovalAndWhatItLeadsToStays) {
    const TempDir dir;
    dir.write("outside/victim.txt", "the player's");
    stdfs::create_directories(dir / "game/tree");
    testing::make_deep_tree(dir / "game/tree", 300, 250, dir / "outside");
    auto game = GameFolder::open(dir / "game");
    ASSERT_TRUE(game);

    const auto removed = remove_tree(game->root(), "tree");
    ASSERT_FALSE(removed);
    EXPECT_TRUE(removed.error().is_unsafe_path());
    EXPECT_EQ(testing::tree_snapshot(dir / "outside"),
              (testing::TreeSnapshot{{"victim.txt", "the player's"}}));
    // Everything below the link's level went first; the link itself stays.
    stdfs::path level = dir / "game/tree";
    for (int i = 0; i < 250; ++i) level /= "d";
    EXPECT_FALSE(stdfs::exists(level / "d"));
    EXPECT_TRUE(testing::is_link(level / "side/link"));
}

}  // namespace
}  // namespace tamsel::game_folder
