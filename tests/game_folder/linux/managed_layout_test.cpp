// The managed layout against links and FIFOs, made with Linux's own calls.
#include "game_folder/managed_layout.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game_folder/managed_layout_fixture.hpp"

namespace tamsel::game_folder {
namespace {

using namespace managed_layout_test;

void make_symlink(const stdfs::path& target, const stdfs::path& link) {
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
}

void make_fifo(const stdfs::path& path) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

TEST(PrepareManagedLayout, AGameDirectoryThatIsALinkIsRefusedEvenWithATrailingSeparator) {
    TempDir dir;
    stdfs::create_directory(dir / "real");
    make_symlink(dir / "real", dir / "link");

    const std::string link = (dir / "link").string();
    for (const auto& root : {link, link + "/", link + "/."}) {
        const auto layout = prepare_managed_layout(root);
        ASSERT_FALSE(layout) << root;
        EXPECT_EQ(layout.error().kind, Kind::UnsafePath) << root;
    }
    EXPECT_TRUE(tree_of(dir / "real").empty());
}

TEST(PrepareManagedLayout, ALinkHigherUpIsFollowedAndTheRootIsItsRealLocation) {
    TempDir dir;
    stdfs::create_directory(dir / "real");
    make_symlink(dir / "real", dir / "up");

    const auto layout = prepare_managed_layout(dir / "up/game");
    ASSERT_TRUE(layout) << layout.error().to_string();
    EXPECT_EQ(layout->root, real(dir) / "real/game");
    EXPECT_TRUE(is_real_folder(dir / "real/game/.tamsel/staging"));
}

TEST(PrepareGameDirectoryLayout, ALinkedDirectoryIsUnsafe) {
    TempDir dir;
    stdfs::create_directory(dir / "real");
    make_symlink(dir / "real", dir / "link");
    const auto result = prepare_game_directory_layout((dir / "link").string());
    ASSERT_FALSE(result);
    ASSERT_NE(result.error().folder_error(), nullptr) << result.error().to_string();
    EXPECT_EQ(result.error().folder_error()->kind, FolderError::Kind::UnsafePath);
    EXPECT_TRUE(tree_of(dir / "real").empty());
}

TEST(CheckNotReparsePoint, ReadsTheEntryItselfWithoutFollowingLinks) {
    TempDir dir;
    dir.write("file", "x");
    stdfs::create_directory(dir / "folder");
    make_fifo(dir / "fifo");
    make_symlink(dir / "folder", dir / "link");
    make_symlink(dir / "missing", dir / "dangling");

    EXPECT_TRUE(check_not_reparse_point(dir / "file"));
    EXPECT_TRUE(check_not_reparse_point(dir / "folder"));
    EXPECT_TRUE(check_not_reparse_point(dir / "fifo"));
    EXPECT_EQ(kind_of(check_not_reparse_point(dir / "link")), Kind::UnsafePath);
    EXPECT_EQ(kind_of(check_not_reparse_point((dir / "link").string() + "/")), Kind::UnsafePath);
    EXPECT_EQ(kind_of(check_not_reparse_point(dir / "dangling")), Kind::UnsafePath);

    const auto missing = check_not_reparse_point(dir / "missing");
    ASSERT_EQ(kind_of(missing), Kind::Io);
    EXPECT_EQ(missing.error().io.kind, IoErrorKind::NotFound);
}

TEST(CreateDirAllSafely, ALinkOrAFileOnTheWayIsAnUnsafePath) {
    TempDir dir;
    stdfs::create_directories(dir / "root");
    stdfs::create_directories(dir / "outside");
    make_symlink(dir / "outside", dir / "root/link");
    make_symlink(dir / "outside", dir / "root-link");
    dir.write("root/file", "");
    make_fifo(dir / "root/fifo");

    EXPECT_EQ(kind_of(create_dir_all_safely(dir / "root", dir / "root/link")), Kind::UnsafePath);
    EXPECT_EQ(kind_of(create_dir_all_safely(dir / "root", dir / "root/link/x")), Kind::UnsafePath);
    EXPECT_EQ(kind_of(create_dir_all_safely(dir / "root", dir / "root/file/x")), Kind::UnsafePath);
    EXPECT_EQ(kind_of(create_dir_all_safely(dir / "root", dir / "root/fifo")), Kind::UnsafePath);
    EXPECT_EQ(kind_of(create_dir_all_safely(dir / "root-link", dir / "root-link/x")),
              Kind::UnsafePath);
    EXPECT_EQ(kind_of(create_dir_all_safely(dir / "root/file", dir / "root/file")),
              Kind::UnsafePath);
    EXPECT_TRUE(tree_of(dir / "outside").empty());
}

TEST(RemoveTreeUnderRoot, ALinkInTheTreeStopsTheRemovalAndNeitherItNorItsTargetIsTouched) {
    for (const char* link_name : {"root/tree/link", "root/tree/sub/link"}) {
        TempDir dir;
        dir.write("outside/precious", "p");
        dir.write("root/tree/sub/file", "x");
        make_symlink(dir / "outside", dir / link_name);

        EXPECT_EQ(kind_of(remove_tree_under_root(dir / "root", dir / "root/tree")),
                  Kind::UnsafePath)
            << link_name;
        EXPECT_TRUE(stdfs::is_symlink(dir / link_name)) << link_name;
        EXPECT_EQ(dir.read("outside/precious"), "p") << link_name;
    }
}

TEST(PrepareManagedLayout, AManagedFolderThatIsALinkOrAFifoIsAnUnsafePath) {
    const std::vector<ManagedFolderCase> cases = {
        {".tamsel links to a folder",
         [](const TempDir& d) { make_symlink(d / "outside", d / "game/.tamsel"); }},
        {".tamsel is a dangling link",
         [](const TempDir& d) { make_symlink(d / "missing", d / "game/.tamsel"); }},
        {".tamsel is a FIFO", [](const TempDir& d) { make_fifo(d / "game/.tamsel"); }},
        {"artifacts links to a folder",
         [](const TempDir& d) {
             stdfs::create_directory(d / "game/.tamsel");
             make_symlink(d / "outside", d / "game/.tamsel/artifacts");
         }},
        {"staging links to a folder",
         [](const TempDir& d) {
             stdfs::create_directories(d / "game/.tamsel/artifacts");
             make_symlink(d / "outside", d / "game/.tamsel/staging");
         }},
    };
    expect_each_managed_folder_refused(cases);
}

TEST(RemoveTreeUnderRoot, RemovesAFifoBelowTheRoot) {
    TempDir dir;
    dir.write("root/tree/sub/file", "x");
    make_fifo(dir / "root/tree/sub/fifo");
    dir.write("root/kept", "k");

    ASSERT_TRUE(remove_tree_under_root(dir / "root", dir / "root/tree"));
    EXPECT_EQ(tree_of(dir / "root"), std::vector<std::string>{"kept"});
}

TEST(RemoveTreeUnderRoot, RefusesLinksAndFifosInPlaceOfTheFolder) {
    TempDir dir;
    dir.write("outside/precious", "p");
    stdfs::create_directories(dir / "root/tree");
    make_symlink(dir / "outside", dir / "root/link");
    make_fifo(dir / "root/fifo");
    const auto before = tree_of(dir.path());

    const std::vector<stdfs::path> paths = {
        dir / "root/link",           // the folder is a link
        dir / "root/link/",          // a trailing separator does not follow it
        dir / "root/link/precious",  // a link on the way
        dir / "root/fifo",
    };
    for (const auto& path : paths) {
        EXPECT_EQ(kind_of(remove_tree_under_root(dir / "root", path)), Kind::UnsafePath) << path;
    }
    EXPECT_EQ(tree_of(dir.path()), before);
}

}  // namespace
}  // namespace tamsel::game_folder
