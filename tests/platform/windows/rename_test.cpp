// Moves that never replace, in Windows terms: the system's own rename refuses a taken name, so a
// folder moves whole and a link moves itself; the link fallback moves files only.
#include "platform/rename.hpp"

// clang-format off
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/windows/links.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::platform {
namespace {

using testing::names_in;
using testing::TempDir;
namespace stdfs = std::filesystem;

TEST(WindowsRenameNoReplace, MovesFoldersWholeAndNeverOverATakenName) {
    TempDir dir;
    dir.write("from/tree/inside", "kept");
    dir.write("from/file", "file");
    dir.write("to/taken-file", "taken");
    stdfs::create_directory(dir / "to" / "taken-folder");
    auto from = Directory::open(dir / "from");
    auto to = Directory::open(dir / "to");
    ASSERT_TRUE(from && to);

    for (const char* taken : {"taken-file", "taken-folder", "TAKEN-FILE"}) {
        const auto refused = rename_no_replace(*from, "file", *to, taken);
        ASSERT_FALSE(refused) << taken;
        EXPECT_EQ(refused.error().kind, IoErrorKind::AlreadyExists) << taken;
        EXPECT_EQ(refused.error().os_code, ERROR_ALREADY_EXISTS) << taken;
    }
    EXPECT_EQ(dir.read("from/file"), "file");
    EXPECT_EQ(dir.read("to/taken-file"), "taken");

    ASSERT_TRUE(rename_no_replace(*from, "tree", *to, "tree"));
    EXPECT_EQ(dir.read("to/tree/inside"), "kept");
    ASSERT_TRUE(rename_no_replace(*from, "file", *to, "file"));
    EXPECT_TRUE(names_in(dir / "from").empty());

    // A link is moved itself, where the system makes one.
    if (!testing::make_link(dir / "from" / "link", dir / "to" / "tree", true)) {
        ASSERT_TRUE(rename_no_replace(*from, "link", *to, "moved-link"));
        EXPECT_TRUE(testing::is_reparse_point(dir / "to" / "moved-link"));
        EXPECT_EQ(dir.read("to/tree/inside"), "kept");
    }
}

TEST(WindowsMoveByLink, MovesFilesButNoFolder) {
    TempDir dir;
    dir.write("from/file", "file");
    dir.write("from/tree/inside", "kept");
    dir.write("to/taken", "taken");
    auto from = Directory::open(dir / "from");
    auto to = Directory::open(dir / "to");
    ASSERT_TRUE(from && to);

    const auto taken = move_by_link(*from, "file", *to, "taken");
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().kind, IoErrorKind::AlreadyExists);
    ASSERT_TRUE(move_by_link(*from, "file", *to, "file"));
    EXPECT_EQ(dir.read("to/file"), "file");
    // Folders have no hard links: the move fails and the folder stays.
    EXPECT_FALSE(move_by_link(*from, "tree", *to, "tree"));
    EXPECT_EQ(names_in(dir / "from"), std::vector<std::string>{"tree"});
    EXPECT_EQ(names_in(dir / "to"), (std::vector<std::string>{"file", "taken"}));
}

}  // namespace
}  // namespace tamsel::platform
