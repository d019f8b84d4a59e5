#include "game_folder/folder_order.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tamsel::game_folder {
namespace {

// Each run lies in one folder and keeps that folder's order; runs of different folders take
// turns, so threads taking consecutive runs work in different folders; every index comes once.
TEST(OrderByFolder, RunsOfOneFolderEachTakenFromTheFoldersInTurn) {
    const std::vector<std::string> folders{"a", "a", "b", "a", "", "b", "a", "a", "c"};
    const auto folder_of = [&](std::size_t i) { return std::string_view(folders[i]); };
    const auto result = order_by_folder(
        folders.size(), folder_of, [](std::size_t) { return 1u; }, 2, 100);

    std::vector<std::size_t> sorted = result.order;
    std::ranges::sort(sorted);
    std::vector<std::size_t> all(folders.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    EXPECT_EQ(sorted, all);

    std::vector<std::vector<std::size_t>> runs;
    for (const auto& run : result.runs) {
        runs.emplace_back(result.order.begin() + static_cast<std::ptrdiff_t>(run.begin),
                          result.order.begin() + static_cast<std::ptrdiff_t>(run.end));
    }
    // "a" has five files (0, 1, 3, 6, 7), "b" two, "" and "c" one each.
    const std::vector<std::vector<std::size_t>> expected{{0, 1}, {2, 5}, {4}, {8}, {3, 6}, {7}};
    EXPECT_EQ(runs, expected);
}

// A run ends once its bytes reach the bound: a large file is a run of its own, so large files of
// one folder are read side by side.
TEST(OrderByFolder, ALargeFileIsARunOfItsOwn) {
    const std::vector<std::uint64_t> sizes{10, 500, 10, 10, 10};
    const auto result = order_by_folder(
        sizes.size(), [](std::size_t) { return std::string_view("store"); },
        [&](std::size_t i) { return sizes[i]; }, 32, 100);
    std::vector<std::vector<std::size_t>> runs;
    for (const auto& run : result.runs) {
        runs.emplace_back(result.order.begin() + static_cast<std::ptrdiff_t>(run.begin),
                          result.order.begin() + static_cast<std::ptrdiff_t>(run.end));
    }
    EXPECT_EQ(runs, (std::vector<std::vector<std::size_t>>{{0}, {1}, {2, 3, 4}}));
}

TEST(OrderByFolder, NothingToOrder) {
    const auto result = order_by_folder(
        0, [](std::size_t) { return std::string_view(); }, [](std::size_t) { return 0u; });
    EXPECT_TRUE(result.order.empty());
    EXPECT_TRUE(result.runs.empty());
}

TEST(FolderParts, SplitAtTheLastSlash) {
    EXPECT_EQ(folder_part("a/b/c.txt"), "a/b");
    EXPECT_EQ(name_part("a/b/c.txt"), "c.txt");
    EXPECT_EQ(folder_part("c.txt"), "");
    EXPECT_EQ(name_part("c.txt"), "c.txt");
}

}  // namespace
}  // namespace tamsel::game_folder
