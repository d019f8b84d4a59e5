// Locked folders on Linux, links among the entries.
#include "platform/locked_folder.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/locked_folder_fixture.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::platform {
namespace {

using tamsel::testing::names_in;
using tamsel::testing::TempDir;
namespace stdfs = std::filesystem;
using namespace locked_folder_test;

TEST(LockedFolderCreate, SkipsTakenNamesAndHoldsTheLockUntilClosed) {
    TempDir dir;
    dir.write("taken/inside", "someone else's");
    dir.write("file", "a file");
    // A dangling link counts as taken and is never followed.
    ASSERT_EQ(::symlink("victim", (dir / "dangling").c_str()), 0);
    auto parent = Directory::open(dir.path());
    ASSERT_TRUE(parent);

    ScriptedNames names{{"taken", "file", "dangling", "fresh"}};
    auto created = create_locked_folder(*parent, names.source());
    ASSERT_TRUE(created) << created.error().message;
    EXPECT_EQ(created->name, "fresh");
    EXPECT_EQ(names.taken, 4u);
    EXPECT_TRUE(names_in(dir / "fresh").empty());
    EXPECT_EQ(dir.read("taken/inside"), "someone else's");
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(dir / "victim")));

    EXPECT_TRUE(locked_elsewhere(dir / "fresh"));
    created->folder = Directory();
    EXPECT_FALSE(locked_elsewhere(dir / "fresh"));

    // Only a taken name is drawn again; any other failure ends the creation.
    ScriptedNames refused{{"not/plain", "never-asked"}};
    const auto failed = create_locked_folder(*parent, refused.source());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, IoErrorKind::InvalidInput);
    EXPECT_EQ(refused.taken, 1u);
}

// What a killed creator left goes, while the removal holds its lock; a live creator's folder,
// anything of another name, anything that is not a folder and the target of a link stay.
TEST(AbandonedFolders, OnlyUnlockedFoldersOfTheCandidateNamesGo) {
    TempDir dir;
    TempDir elsewhere;
    const auto folder = dir / "folder";
    dir.write("folder/cand-killed/bin/java", "half written");
    stdfs::create_directories(folder / "cand-killed" / "lib" / "server");
    stdfs::create_directories(folder / "cand-stuck");
    dir.write("folder/other/kept", "another name");
    dir.write("folder/cand-file", "not a folder");
    elsewhere.write("kept", "behind a link");
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), (folder / "cand-link").c_str()), 0);
    auto parent = Directory::open(folder);
    ASSERT_TRUE(parent);
    ScriptedNames live_name{{"cand-live"}};
    auto live = create_locked_folder(*parent, live_name.source());
    ASSERT_TRUE(live);

    std::vector<std::string> asked;
    const auto is_candidate = [](std::string_view name) { return name.starts_with("cand-"); };
    const auto remove = [&](std::string_view name) {
        asked.emplace_back(name);
        EXPECT_TRUE(locked_elsewhere(folder / name)) << name;
        if (name == "cand-stuck") return false;  // left for a later removal
        stdfs::remove_all(folder / name);
        return true;
    };
    const auto removed = remove_abandoned_folders(folder, is_candidate, remove);
    ASSERT_TRUE(removed) << removed.error().message;
    EXPECT_EQ(*removed, 1u);
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<std::string>{"cand-killed", "cand-stuck"}));
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"cand-file", "cand-link", "cand-live",
                                                          "cand-stuck", "other"}));
    EXPECT_EQ(elsewhere.read("kept"), "behind a link");
    EXPECT_EQ(dir.read("folder/other/kept"), "another name");

    // Once its creator has let go, the live one is abandoned too.
    live->folder = Directory();
    asked.clear();
    EXPECT_EQ(remove_abandoned_folders(folder, is_candidate, remove), 1u);
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<std::string>{"cand-live", "cand-stuck"}));
    EXPECT_EQ(names_in(folder),
              (std::vector<std::string>{"cand-file", "cand-link", "cand-stuck", "other"}));
}

}  // namespace
}  // namespace tamsel::platform
