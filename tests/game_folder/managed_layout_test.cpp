#include "game_folder/managed_layout.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game_folder/managed_layout_fixture.hpp"

namespace tamsel::game_folder {
namespace {

using namespace managed_layout_test;

// ---- prepare_managed_layout -------------------------------------------------------------------

TEST(PrepareManagedLayout, CreatesMissingParentsAndTheThreeFoldersBelowTheCanonicalRoot) {
    TempDir dir;
    const auto layout = prepare_managed_layout(dir / "a/b/game");
    ASSERT_TRUE(layout) << layout.error().to_string();

    const auto root = real(dir) / "a/b/game";
    EXPECT_EQ(layout->root, root);
    EXPECT_EQ(layout->managed_dir, root / ".tamsel");
    EXPECT_EQ(layout->artifacts_dir, root / ".tamsel/artifacts");
    EXPECT_EQ(layout->staging_dir, root / ".tamsel/staging");
    EXPECT_EQ(tree_of(dir.path()),
              (std::vector<std::string>{"a", "a/b", "a/b/game", "a/b/game/.tamsel",
                                        "a/b/game/.tamsel/artifacts", "a/b/game/.tamsel/staging"}));
}

TEST(PrepareManagedLayout, SeparatorsAndDotPartsDoNotChangeTheRoot) {
    TempDir dir;
    const auto layout = prepare_managed_layout((dir / "game").string() + "/./");
    ASSERT_TRUE(layout) << layout.error().to_string();
    EXPECT_EQ(layout->root, real(dir) / "game");
}

TEST(PrepareManagedLayout, RelativeRootsAndParentPartsAreUnsafeAndCreateNothing) {
    TempDir dir;
    const std::vector<stdfs::path> roots = {
        "tamsel-relative-root-probe/game",
        "tamsel-relative-root-probe",
        "",
        dir / "x/../game",
        dir / "game/..",
        dir / "game/../../escape",
    };
    for (const auto& root : roots) {
        const auto layout = prepare_managed_layout(root);
        ASSERT_FALSE(layout) << root;
        EXPECT_EQ(layout.error().kind, Kind::UnsafeRoot) << root;
    }
    EXPECT_TRUE(tree_of(dir.path()).empty());
    EXPECT_FALSE(exists_as_entry("tamsel-relative-root-probe"));
}

TEST(PrepareManagedLayout, AnExistingLayoutIsAcceptedUnchanged) {
    TempDir dir;
    const auto first = prepare_managed_layout(dir / "game");
    ASSERT_TRUE(first);
    dir.write("game/.tamsel/staging/partial", "kept");
    const auto before = tree_of(dir.path());

    const auto second = prepare_managed_layout(dir / "game");
    ASSERT_TRUE(second) << second.error().to_string();
    EXPECT_EQ(second->root, first->root);
    EXPECT_EQ(tree_of(dir.path()), before);
    EXPECT_EQ(dir.read("game/.tamsel/staging/partial"), "kept");
}

TEST(PrepareManagedLayout, AManagedFolderThatIsNotARealFolderIsAnUnsafePath) {
    const std::vector<ManagedFolderCase> cases = {
        // Links and FIFOs in their place: linux/managed_layout_test.cpp.
        {".tamsel is a regular file", [](const TempDir& d) { d.write("game/.tamsel", ""); }},
        {"staging is a regular file",
         [](const TempDir& d) {
             stdfs::create_directories(d / "game/.tamsel/artifacts");
             d.write("game/.tamsel/staging", "");
         }},
    };
    expect_each_managed_folder_refused(cases);
}

TEST(PrepareManagedLayout, AFileInPlaceOfTheRootOrAParentIsAFilesystemFailure) {
    TempDir dir;
    dir.write("file", "x");
    for (const auto& root : {dir / "file", dir / "file/game"}) {
        const auto layout = prepare_managed_layout(root);
        ASSERT_FALSE(layout) << root;
        EXPECT_EQ(layout.error().kind, Kind::Io) << root;
        EXPECT_TRUE(layout.error().io.os_code.has_value());
    }
}

// ---- prepare_game_directory_layout ------------------------------------------------------------

TEST(PrepareGameDirectoryLayout, RefusesWhatCannotBeAGameDirectoryAndCreatesNothing) {
    TempDir dir;
    dir.write("file", "x");
    const std::vector<std::string> refused = {
        "",
        "tamsel-relative-root-probe",
        "tamsel-relative-root-probe/game",
        "/",
        "//",
        (dir / "a/../game").string(),
        (dir / "game/..").string(),
        (dir / "file").string(),
        (dir / "file").string() + "/",
        (dir / "game").string() + std::string("\0/x", 3),
    };
    for (const auto& text : refused) {
        const auto result = prepare_game_directory_layout(text);
        ASSERT_FALSE(result) << text;
        EXPECT_TRUE(result.error().is_invalid()) << text;
    }
    EXPECT_EQ(tree_of(dir.path()), std::vector<std::string>{"file"});
    EXPECT_FALSE(exists_as_entry("tamsel-relative-root-probe"));
}

TEST(PrepareGameDirectoryLayout, CreatesTheLayoutOfANewDirectory) {
    TempDir dir;
    ASSERT_TRUE(prepare_game_directory_layout((dir / "games/tamsel").string()));
    EXPECT_TRUE(is_real_folder(dir / "games/tamsel/.tamsel/artifacts"));
    EXPECT_TRUE(is_real_folder(dir / "games/tamsel/.tamsel/staging"));
}

// ---- check_not_reparse_point ------------------------------------------------------------------

// ---- create_dir_all_safely --------------------------------------------------------------------

TEST(CreateDirAllSafely, CreatesEachMissingLevelAndAcceptsExistingFolders) {
    TempDir dir;
    stdfs::create_directories(dir / "root/a");
    ASSERT_TRUE(create_dir_all_safely(dir / "root", dir / "root/a/b/c"));
    EXPECT_TRUE(is_real_folder(dir / "root/a/b/c"));
    ASSERT_TRUE(create_dir_all_safely(dir / "root", dir / "root/a/b/c"));
}

TEST(CreateDirAllSafely, ThePathOfTheRootOnlyChecksTheRoot) {
    TempDir dir;
    stdfs::create_directory(dir / "root");
    ASSERT_TRUE(create_dir_all_safely(dir / "root", dir / "root"));
    ASSERT_TRUE(create_dir_all_safely(dir / "root", (dir / "root").string() + "/"));
    EXPECT_EQ(tree_of(dir.path()), std::vector<std::string>{"root"});
}

TEST(CreateDirAllSafely, PathsOutsideTheRootOrNeedingParentPartsCreateNothing) {
    TempDir dir;
    stdfs::create_directory(dir / "root");
    const std::vector<stdfs::path> paths = {
        dir / "elsewhere",
        dir / "root2/x",         // a text prefix of the root, not one of its parts
        dir.path(),              // above the root
        dir / "root/../escape",  // leaves through ".."
        dir / "root/a/../b",     // stays inside, but only by way of ".."
        "root/relative",
    };
    for (const auto& path : paths) {
        EXPECT_EQ(kind_of(create_dir_all_safely(dir / "root", path)), Kind::UnsafePath) << path;
    }
    EXPECT_EQ(tree_of(dir.path()), std::vector<std::string>{"root"});
}

TEST(CreateDirAllSafely, AMissingRootIsAFilesystemFailure) {
    TempDir dir;
    const auto result = create_dir_all_safely(dir / "missing", dir / "missing/x");
    ASSERT_EQ(kind_of(result), Kind::Io);
    EXPECT_EQ(result.error().io.kind, IoErrorKind::NotFound);
    EXPECT_FALSE(exists_as_entry(dir / "missing"));
}

// ---- remove_tree_under_root -------------------------------------------------------------------

TEST(RemoveTreeUnderRoot, RemovesFoldersFilesAndOtherEntriesBelowTheRoot) {
    TempDir dir;
    dir.write("root/tree/a.txt", "a");
    dir.write("root/tree/sub/deeper/b.txt", "b");
    const auto read_only = dir.write("root/tree/sub/read-only", "r");
    stdfs::permissions(read_only, stdfs::perms::owner_read);
    stdfs::create_directories(dir / "root/tree/empty");
    dir.write("root/kept", "k");

    ASSERT_TRUE(remove_tree_under_root(dir / "root", dir / "root/tree"));
    EXPECT_EQ(tree_of(dir / "root"), std::vector<std::string>{"kept"});
}

TEST(RemoveTreeUnderRoot, TheRootItselfMayBeRemoved) {
    TempDir dir;
    dir.write("root/sub/file", "x");
    ASSERT_TRUE(remove_tree_under_root(dir / "root", dir / "root"));
    EXPECT_TRUE(tree_of(dir.path()).empty());
}

TEST(RemoveTreeUnderRoot, RefusesPathsThatAreNotRealFoldersUnderTheRoot) {
    TempDir dir;
    dir.write("outside/precious", "p");
    dir.write("root/file", "f");
    stdfs::create_directories(dir / "root/tree");
    const auto before = tree_of(dir.path());

    // Links and FIFOs: linux/managed_layout_test.cpp.
    const std::vector<stdfs::path> paths = {
        dir / "outside",          // outside the root
        dir / "root/../outside",  // leaves through ".."
        dir / "root/tree/..",     // ".." below the root
        dir / "root/file",        // a file where a folder must be
    };
    for (const auto& path : paths) {
        EXPECT_EQ(kind_of(remove_tree_under_root(dir / "root", path)), Kind::UnsafePath) << path;
    }
    EXPECT_EQ(tree_of(dir.path()), before);
}

TEST(RemoveTreeUnderRoot, AMissingFolderIsNotFound) {
    TempDir dir;
    stdfs::create_directory(dir / "root");
    for (const auto& path : {dir / "root/missing", dir / "root/missing/deeper"}) {
        const auto result = remove_tree_under_root(dir / "root", path);
        ASSERT_EQ(kind_of(result), Kind::Io) << path;
        EXPECT_EQ(result.error().io.kind, IoErrorKind::NotFound) << path;
    }
}

// ---- pure rules -------------------------------------------------------------------------------

TEST(ValidatePathComponent, FollowsTheComponentRule) {
    struct Case {
        std::string name;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"mods", true},
        {"options.txt", true},
        {".hidden", true},
        {"COM0", true},
        {"LPT10", true},
        {"console", true},
        {"CONSOLE.txt", true},
        {"nul-file", true},
        {"a\x7f", true},
        {std::string(120, 'a'), true},
        {"con.txt", false},
        {"Aux", false},
        {"lpt3.log", false},
        {"COM9", false},
        {"com1.tar.gz", false},
        {"PRN", false},
        {"nul", false},
        {"name.", false},
        {"name ", false},
        {".", false},
        {"..", false},
        {"", false},
        {std::string(121, 'a'), false},
        {"a|b", false},
        {"a\"b", false},
        {"a*b", false},
        {"a/b", false},
        {"a:b", false},
        {"a<b", false},
        {"a>b", false},
        {"a?b", false},
        {"a\\b", false},
        {"tab\there", false},
        {std::string("nul\0byte", 8), false},
        {"caf\xc3\xa9", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(validate_path_component(c.name), c.valid) << "'" << c.name << "'";
    }
}

TEST(PathHasPrefixCi, ComparesFoldedTextAfterTheExtendedLengthPrefix) {
    struct Case {
        std::string_view path;
        std::string_view prefix;
        bool expected;
    };
    const std::vector<Case> cases = {
        {R"(\\?\C:\Games\Tamsel)", R"(c:\)", true},
        {R"(C:\Games)", R"(\\?\c:\games)", true},
        {R"(\\?\\\?\C:\Games)", R"(C:\)", true},
        {R"(C:\Games2\x)", R"(C:\Games)", true},
        {R"(C:\Gamesx)", R"(C:\Games\)", false},
        {R"(D:\Games)", R"(C:\)", false},
        {R"(C:\)", R"(C:\Games)", false},
        {"/home/player", "/", true},
        {"/HOME/player", "/home", true},
        {"/home/player", "/home/player/", false},
        {"\xc3\x89t\xc3\xa9", "\xc3\xa9", false},  // only A-Z fold
        {"anything", "", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(path_has_prefix_ci(c.path, c.prefix), c.expected) << c.path << " / " << c.prefix;
    }
}

TEST(LongestMountMatch, ChoosesTheMountPointWithTheMostPartsAndTheLaterOnATie) {
    const std::vector<VolumeMount> windows = {
        {R"(C:\)", 100},
        {R"(D:\)", 200},
        {R"(C:\Disk2\)", 300},
        {R"(\\?\C:\Disk2\)", 400},  // the same mount point listed again, later
    };
    struct Case {
        std::string_view path;
        std::optional<std::uint64_t> free_bytes;
    };
    const std::vector<Case> cases = {
        {R"(\\?\C:\Games\Tamsel)", 100},
        {R"(c:\disk2\Games)", 400},
        {R"(C:\Disk2)", 100},         // the mount point itself ends in a separator
        {R"(C:\Disk20\Games)", 100},  // a sibling whose name begins the same
        {R"(D:\Games)", 200},
        {R"(\\?\UNC\server\share\Games)", std::nullopt},
        {R"(\\server\share\Games)", std::nullopt},
        {R"(E:\)", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto chosen = longest_mount_match(windows, c.path);
        ASSERT_EQ(chosen.has_value(), c.free_bytes.has_value()) << c.path;
        if (chosen) {
            EXPECT_EQ(chosen->free_bytes, *c.free_bytes) << c.path;
        }
    }

    const std::vector<VolumeMount> posix = {{"/", 1}, {"/mnt/data", 2}, {"/mnt", 3}};
    EXPECT_EQ(longest_mount_match(posix, "/mnt/data/game")->free_bytes, 2u);
    EXPECT_EQ(longest_mount_match(posix, "/mnt/other")->free_bytes, 3u);
    EXPECT_EQ(longest_mount_match(posix, "/home")->free_bytes, 1u);
    EXPECT_FALSE(longest_mount_match({}, "/home"));
}

TEST(RootRemainder, ComparesPartByPart) {
    struct Case {
        stdfs::path root;
        stdfs::path path;
        std::optional<stdfs::path> remainder;
    };
    const std::vector<Case> cases = {
        {"/game", "/game/.tamsel/artifacts", stdfs::path(".tamsel/artifacts")},
        {"/game", "/game", stdfs::path()},
        {"/game/", "/game//mods/./x/", stdfs::path("mods/x")},
        {"/game", "/game/../etc", stdfs::path("../etc")},
        {"/game", "/game2/x", std::nullopt},
        {"/game", "/Game/x", std::nullopt},
        {"/game/mods", "/game", std::nullopt},
        {"/game", "game/x", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(remainder_under_root(c.root, c.path), c.remainder) << c.root << " " << c.path;
        EXPECT_EQ(is_under_root(c.root, c.path), c.remainder.has_value()) << c.root << c.path;
    }
}

TEST(JoinRelative, SplitsAtEitherSeparatorAndJoinsWithThePlatformOne) {
    const stdfs::path base = "/game";
    EXPECT_EQ(join_relative(base, "mods/a.jar"), stdfs::path("/game/mods/a.jar"));
    EXPECT_EQ(join_relative(base, "config\\sub\\b.toml"), stdfs::path("/game/config/sub/b.toml"));
    EXPECT_EQ(join_relative(base, "a//b/"), stdfs::path("/game/a/b"));
    EXPECT_EQ(join_relative(base, ""), base);
    EXPECT_EQ(join_relative(base, "/abs"), stdfs::path("/game/abs"));
}

// ---- free space -------------------------------------------------------------------------------

TEST(AvailableDiskSpace, ReadsTheVolumeOfAnExistingPath) {
    TempDir dir;
    const auto free_bytes = available_disk_space(dir.path());
    ASSERT_TRUE(free_bytes);
    EXPECT_GT(*free_bytes, 0u);

    const auto missing = available_disk_space(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, Kind::DiskSpaceUnknown);
}

}  // namespace
}  // namespace tamsel::game_folder
