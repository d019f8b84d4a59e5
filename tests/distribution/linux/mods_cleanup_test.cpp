// The mods clean-up against links, FIFOs and names that are not UTF-8, made with Linux's own calls.
#include "distribution/mods_cleanup.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "distribution/mods_cleanup_fixture.hpp"
#include "support/bounded_wait.hpp"
#include "support/held_root.hpp"

namespace tamsel::distribution {
namespace {

using namespace mods_cleanup_test;

// Runs a clean-up that must fail and returns the kind of its error. EXPECT is used because ASSERT
// needs a function returning void. On an unexpected success it returns InvalidState, which no case
// below expects, so the caller's comparison fails as well.
Kind failure(const TempDir& game) {
    const auto count =
        clean_mods_folder(testing::held_root(game.path()), game.path(), state_listing({}));
    EXPECT_FALSE(count);
    return count ? Kind::InvalidState : count.error().kind();
}

// With one listed jar and three entries that are not eligible, nothing is moved, and so
// mods-disabled is not even created.
TEST(CleanModsFolder, LeavesLinksFifosAndNamesThatAreNotUtf8) {
    TempDir game;
    game.write("mods/listed.jar", "listed");
    stdfs::create_symlink(game / "mods" / "listed.jar", game / "mods" / "link.jar");
    ASSERT_EQ(::mkfifo((game / "mods" / "fifo.jar").c_str(), 0600), 0);
    // Not valid UTF-8: a name the player could not even see.
    game.write("mods/\xFF\xFE.jar", "odd");

    // The starting value is one the clean-up cannot give here, so a lambda that never assigns the
    // count cannot pass for a result of zero.
    std::size_t count = 99;
    testing::run_bounded([&] { count = moved(game, state_listing({"mods/listed.jar"})); },
                         "clean-up beside a FIFO");
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(exists_here(game / "mods-disabled"));
    // The names are compared in byte order, which puts the one starting with 0xFF last.
    EXPECT_EQ(testing::names_in(game / "mods"),
              (Names{"fifo.jar", "link.jar", "listed.jar", "\xFF\xFE.jar"}));
}

// A mods link that leads nowhere is treated like a missing folder: success with a count of zero,
// not an error.
TEST(CleanModsFolder, ADanglingLinkAsTheModsFolderMovesNothing) {
    TempDir game;
    stdfs::create_symlink(game / "gone", game / "mods");
    EXPECT_EQ(moved(game, state_listing({"mods/keep.jar"})), 0u);
    EXPECT_FALSE(exists_here(game / "mods-disabled"));
}

// A dangling link holds its name: the move never replaces it (nor writes through it).
TEST(CleanModsFolder, NeverReplacesALinkInModsDisabled) {
    TempDir game;
    game.write("mods/x.jar", "mod");
    stdfs::create_directories(game / "mods-disabled");
    stdfs::create_symlink(game / "elsewhere.jar", game / "mods-disabled" / "x.jar");
    // The name x.jar is taken by the link, so the mod goes to x-1.jar and still counts as moved. A
    // check that followed the link would find no target and take the name for free.
    EXPECT_EQ(moved(game), 1u);
    EXPECT_TRUE(stdfs::is_symlink(game / "mods-disabled" / "x.jar"));
    EXPECT_FALSE(exists_here(game / "elsewhere.jar"));
    EXPECT_EQ(game.read("mods-disabled/x-1.jar"), "mod");
}

// A link where the note belongs costs only the note: the mod is still moved and counted. The two
// cases differ in what a write through the link would do, overwrite victim.txt or create
// planted.txt.
TEST(CleanModsFolder, LeavesALinkAtTheExplanationFileAlone) {
    for (const char* node : {"link", "dangling link"}) {
        SCOPED_TRACE(node);
        TempDir game;
        game.write("mods/x.jar", "mod");
        game.write("victim.txt", "keep me");
        stdfs::create_directories(game / "mods-disabled");
        const auto note = game / "mods-disabled" / note_name;
        // The string_view makes the comparisons below compare text; comparing the const char
        // pointers would compare addresses.
        const std::string_view kind = node;
        if (kind == "link") stdfs::create_symlink(game / "victim.txt", note);
        if (kind == "dangling link") stdfs::create_symlink(game / "planted.txt", note);

        EXPECT_EQ(moved(game), 1u);
        EXPECT_EQ(game.read("victim.txt"), "keep me");
        EXPECT_FALSE(exists_here(game / "planted.txt"));
        EXPECT_TRUE(stdfs::is_symlink(note));
        EXPECT_EQ(game.read("mods-disabled/x.jar"), "mod");
    }
}

// A linked folder fails the whole clean-up, unlike a linked file inside one, which is merely left
// alone.
TEST(CleanModsFolder, LinkedFoldersFail) {
    struct Case {
        const char* what;
        void (*arrange)(const TempDir&);
        Kind error;
    };
    // The kind depends on where the link leads: one to an existing folder is ReparsePoint, while a
    // dangling one at mods-disabled gives Io, because its name is already taken when the folder is
    // to be created.
    const Case cases[] = {
        {"mods is a link to a folder",
         [](const TempDir& game) {
             stdfs::create_directories(game / "real");
             stdfs::create_directory_symlink(game / "real", game / "mods");
         },
         Kind::ReparsePoint},
        {"mods-disabled is a link to a folder",
         [](const TempDir& game) {
             stdfs::create_directories(game / "real");
             stdfs::create_directory_symlink(game / "real", game / "mods-disabled");
         },
         Kind::ReparsePoint},
        {"mods-disabled is a dangling link: it cannot be created",
         [](const TempDir& game) { stdfs::create_symlink(game / "gone", game / "mods-disabled"); },
         Kind::Io},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir game;
        c.arrange(game);
        // Written after the links are arranged, so in the first case the jar lands in real/x.jar
        // through the link, and in the others in an ordinary mods folder.
        game.write("mods/x.jar", "mod");
        EXPECT_EQ(failure(game), c.error);
        EXPECT_TRUE(exists_here(game / "mods" / "x.jar"));
        // Neither the link's folder nor its missing target may gain anything, so the failure has
        // to come before the note is written.
        EXPECT_FALSE(exists_here(game / "real" / note_name));
        EXPECT_FALSE(exists_here(game / "gone"));
    }
}

TEST(CleanModsFolder, AGameDirectoryGoneAfterItWasOpenedHasNoModsToMove) {
    TempDir dir;
    // Nothing there, and nothing is made again.
    stdfs::create_directory(dir / "gone");
    // The root has to be opened while the directory still exists. Removing it afterwards leaves a
    // held root whose mods folder cannot be found, which counts as nothing to move.
    const auto game = testing::held_root(dir / "gone");
    stdfs::remove(dir / "gone");
    const auto count = clean_mods_folder(game, dir / "gone", state_listing({}));
    ASSERT_TRUE(count) << count.error().to_string();
    EXPECT_EQ(*count, 0u);
    EXPECT_FALSE(exists_here(dir / "gone"));
}

}  // namespace
}  // namespace tamsel::distribution
