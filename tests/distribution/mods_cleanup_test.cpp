/*
 * Exercises the clean-up that moves unlisted .jar files from mods to mods-disabled, together with
 * the file naming and the no-replace move. Most folder tests arrange a temporary game directory,
 * run the clean-up through moved(), which also expects it to succeed, and then compare the count
 * with the contents of both folders. The tests that inspect the result itself call
 * clean_mods_folder directly. The last test runs two move functions through the same checks, since
 * both must refuse a taken name.
 */
#include "distribution/mods_cleanup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/sha256.hpp"
#include "distribution/mods_cleanup_fixture.hpp"
#include "platform/rename.hpp"
#include "support/held_root.hpp"
#include "support/links.hpp"

namespace tamsel::distribution {
namespace {

using namespace mods_cleanup_test;
using platform::IoErrorKind;

// ---- candidates
// ----------------------------------------------------------------------------------

TEST(CleanModsFolder, MovesOnlyUnlistedJarFiles) {
    TempDir game;
    // Each file holds its own name as content, so a moved file can be recognised afterwards. The
    // extension is matched without regard to case and a bare ".jar" counts, which leaves four to
    // move: Extra.JAR, plain.jar, sodium.jar and .jar.
    for (const char* name : {"Extra.JAR", "plain.jar", "sodium.jar", "listed.jar", ".jar", "jar",
                             "extra.jar.disabled", "readme.txt", "x.ja"}) {
        game.write(std::string("mods/") + name, name);
    }
    // A folder whose name ends in .jar is not a candidate and must stay.
    stdfs::create_directories(game / "mods" / "old.jar");
    // Links, FIFOs and names that are not UTF-8: linux/mods_cleanup_test.cpp.

    // Listed paths are compared byte for byte: "mods/Sodium.jar" does not keep "sodium.jar".
    const auto state = state_listing({"mods/listed.jar", "mods/Sodium.jar", "plain.jar"});
    // The entry "plain.jar" lacks the "mods/" prefix, so it does not protect mods/plain.jar.
    EXPECT_EQ(moved(game, state), 4u);
    EXPECT_EQ(testing::names_in(game / "mods-disabled"),
              (Names{".jar", "Extra.JAR", "plain.jar", "sodium.jar", note_name}));
    EXPECT_EQ(testing::names_in(game / "mods"),
              (Names{"extra.jar.disabled", "jar", "listed.jar", "old.jar", "readme.txt", "x.ja"}));
    EXPECT_EQ(game.read("mods-disabled/Extra.JAR"), "Extra.JAR");
}

TEST(CleanModsFolder, DoesNothingWithoutCandidates) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*arrange)(const TempDir&);
    };
    const Case cases[] = {
        {"no mods folder", [](const TempDir&) {}},
        {"only listed mods", [](const TempDir& game) { game.write("mods/keep.jar", "k"); }},
        {"mods is a file", [](const TempDir& game) { game.write("mods", "not a folder"); }},
        // A dangling link: linux/mods_cleanup_test.cpp.
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir game;
        c.arrange(game);
        EXPECT_EQ(moved(game, state_listing({"mods/keep.jar"})), 0u);
        // The destination folder is not created when there is nothing to move.
        EXPECT_FALSE(exists_here(game / "mods-disabled"));
    }
}

TEST(CleanModsFolder, StopsAt512FilesPerRun) {
    TempDir game;
    stdfs::create_directories(game / "mods");
    for (int i = 0; i < 600; ++i) game.write("mods/m" + std::to_string(i) + ".jar", "");
    // 600 files against a limit of 512 leave 88 for the second run.
    EXPECT_EQ(moved(game), 512u);
    EXPECT_EQ(testing::names_in(game / "mods").size(), 88u);
    // The rest go after the next installation.
    EXPECT_EQ(moved(game), 88u);
    EXPECT_TRUE(testing::names_in(game / "mods").empty());
    // All 600 files plus the explanation file.
    EXPECT_EQ(testing::names_in(game / "mods-disabled").size(), 601u);
}

// ---- names in mods-disabled ---------------------------------------------------------------------

TEST(CleanModsFolder, TakesTheNextFreeNumberedName) {
    struct Case {
        const char* what;
        Names taken;
        const char* lands_as;  // null: stays in mods
    };
    // Together with x.jar itself this takes 100 names, x.jar and x-1.jar to x-99.jar, so no
    // numbered name is left to try.
    Names all_taken = {"x.jar"};
    for (int i = 1; i <= 99; ++i) all_taken.push_back("x-" + std::to_string(i) + ".jar");
    const std::vector<Case> cases = {
        {"free", {}, "x.jar"},
        {"name taken", {"x.jar"}, "x-1.jar"},
        {"name and first number taken", {"x.jar", "x-1.jar"}, "x-2.jar"},
        {"a gap is used", {"x.jar", "x-2.jar"}, "x-1.jar"},
        {"all 99 numbers taken", all_taken, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir game;
        game.write("mods/x.jar", "new copy");
        for (const auto& name : c.taken) game.write("mods-disabled/" + name, "older copy");
        // Running out of names is not an error: the file stays in mods and is left out of the
        // count.
        EXPECT_EQ(moved(game), c.lands_as ? 1u : 0u);
        // Files already in mods-disabled must keep their content, whichever name the new one gets.
        for (const auto& name : c.taken)
            EXPECT_EQ(game.read("mods-disabled/" + name), "older copy");
        if (c.lands_as) {
            EXPECT_EQ(game.read(std::string("mods-disabled/") + c.lands_as), "new copy");
            EXPECT_FALSE(exists_here(game / "mods" / "x.jar"));
        } else {
            EXPECT_EQ(game.read("mods/x.jar"), "new copy");
        }
    }
}

// Number 0 returns the name unchanged. The split is at the last dot, so ".jar" has an empty stem
// and becomes "-1.jar", "a.b.jar" becomes "a.b-2.jar", and a name without a dot gets the number at
// its end.
TEST(NumberedFileName, PutsTheNumberBeforeTheLastExtension) {
    struct Case {
        const char* name;
        unsigned number;
        const char* expected;
    };
    const Case cases[] = {
        {"x.jar", 0, "x.jar"},           {"x.jar", 1, "x-1.jar"}, {"Extra.JAR", 99, "Extra-99.JAR"},
        {"a.b.jar", 2, "a.b-2.jar"},     {".jar", 1, "-1.jar"},   {"noext", 3, "noext-3"},
        {"trailing.", 4, "trailing-4."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(numbered_file_name(c.name, c.number), c.expected) << c.name << " " << c.number;
    }
}

// ---- the disabled folder and the explanation file
// -------------------------------------------------

TEST(CleanModsFolder, WritesTheExplanationFileExactly) {
    TempDir game;
    game.write("mods/x.jar", "mod");
    // An older explanation is replaced whole.
    game.write("mods-disabled/" + note_name, std::string(2000, 'o'));
    EXPECT_EQ(moved(game), 1u);
    const auto note = game.read("mods-disabled/" + note_name);
    EXPECT_EQ(note.size(), 702u);
    // The three bytes are the UTF-8 byte order mark, and they count towards the 702.
    EXPECT_TRUE(note.starts_with("\xEF\xBB\xBF"));
    EXPECT_EQ(note.find('\r'), std::string::npos);
    EXPECT_EQ(std::count(note.begin(), note.end(), '\n'), 8);
    // SHA-256 of the 702 bytes, taken from the text with an independent tool.
    EXPECT_EQ(core::sha256_hex(note).value(),
              "4316787da87b753629db6ddd4f50009b664005b12b0112ed86f0447d1230a586");
}

// The explanation cannot be written where a folder stands, yet the mod is still moved and the run
// still succeeds.
TEST(CleanModsFolder, LeavesAFolderAtTheExplanationFileAlone) {
    // Links there: linux/mods_cleanup_test.cpp.
    TempDir game;
    game.write("mods/x.jar", "mod");
    const auto note = game / "mods-disabled" / note_name;
    stdfs::create_directories(note);

    EXPECT_EQ(moved(game), 1u);
    EXPECT_TRUE(stdfs::is_directory(stdfs::symlink_status(note)));
    EXPECT_EQ(game.read("mods-disabled/x.jar"), "mod");
}

// An ordinary file in the way gives a successful run with a count of 0, unlike the link cases
// below, which return an error.
TEST(CleanModsFolder, AFileInPlaceOfModsDisabledMovesNothing) {
    // Links in the place of either folder: linux/mods_cleanup_test.cpp.
    TempDir game;
    game.write("mods-disabled", "f");
    game.write("mods/x.jar", "mod");
    EXPECT_EQ(moved(game), 0u);
    EXPECT_TRUE(exists_here(game / "mods" / "x.jar"));
    EXPECT_EQ(game.read("mods-disabled"), "f");
}

// A link in place of either folder: refused, and nothing is moved, written or created through it
// (the folder it leads to holds unlisted mods and an explanation file to be replaced, so a
// clean-up that followed it would change it).
TEST(CleanModsFolder, ALinkInPlaceOfEitherFolderIsRefusedAndLeadsNowhere) {
    for (const std::string level : {"mods", "mods-disabled"}) {
        SCOPED_TRACE(level);
        TempDir game;
        TempDir elsewhere;
        elsewhere.write("x.jar", "outside x");
        elsewhere.write("y.jar", "outside y");
        elsewhere.write(note_name, "outside note");
        game.write("mods/x.jar", "mod");
        // link_folder returns a reason when the link cannot be made; the skip then leaves the
        // whole test, not just this round of the loop.
        if (auto none = testing::link_folder(game.path(), level, elsewhere.path())) {
            GTEST_SKIP() << *none;
        }
        // Both snapshots are taken after the link is in place, so the comparison covers the
        // clean-up alone.
        const auto outside = testing::tree_snapshot(elsewhere.path());
        const auto inside = testing::tree_snapshot(game.path());

        // Called directly because moved() would report the expected refusal as a failure.
        const auto count =
            clean_mods_folder(testing::held_root(game.path()), game.path(), state_listing({}));
        ASSERT_FALSE(count);
        EXPECT_EQ(count.error().kind(), Kind::ReparsePoint);
        EXPECT_EQ(testing::tree_snapshot(elsewhere.path()), outside);
        EXPECT_EQ(testing::tree_snapshot(game.path()), inside);
        EXPECT_TRUE(testing::is_link(game / level));
    }
}

// A game directory gone after the command opened it: linux/mods_cleanup_test.cpp (a folder held
// open cannot be removed on Windows).
TEST(CleanModsFolder, AGameDirectoryWithoutModsHasNoModsToMove) {
    TempDir game;
    const auto count =
        clean_mods_folder(testing::held_root(game.path()), game.path(), state_listing({}));
    ASSERT_TRUE(count) << count.error().to_string();
    EXPECT_EQ(*count, 0u);
    // Looking for mods must not create it.
    EXPECT_FALSE(exists_here(game / "mods"));
}

// ---- the no-replace move -----------------------------------------------------------------------

TEST(RenameNoReplace, MovesOnlyToAFreeName) {
    using Move = decltype(&platform::rename_no_replace);
    // Both functions have the same signature and must give the same results, so each gets a fresh
    // directory and the same three attempts: a free name, a taken name and a name that leaves the
    // folder.
    for (const Move move : {&platform::rename_no_replace, &platform::move_by_link}) {
        TempDir dir;
        dir.write("from/a", "a");
        dir.write("from/b", "b");
        dir.write("to/taken", "taken");
        auto from = platform::Directory::open(dir / "from");
        auto to = platform::Directory::open(dir / "to");
        ASSERT_TRUE(from && to);

        ASSERT_TRUE(move(*from, "a", *to, "free"));
        EXPECT_EQ(dir.read("to/free"), "a");
        EXPECT_FALSE(exists_here(dir / "from" / "a"));

        // A refused move changes neither side: the source stays and the existing target keeps its
        // content.
        const auto refused = move(*from, "b", *to, "taken");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, IoErrorKind::AlreadyExists);
        EXPECT_EQ(dir.read("from/b"), "b");
        EXPECT_EQ(dir.read("to/taken"), "taken");

        // The target must be a plain name inside the opened folder; "../b" would land beside "to",
        // so it is rejected as invalid input and the source stays in place.
        const auto escaping = move(*from, "b", *to, "../b");
        ASSERT_FALSE(escaping);
        EXPECT_EQ(escaping.error().kind, IoErrorKind::InvalidInput);
        EXPECT_EQ(dir.read("from/b"), "b");
    }
}

}  // namespace
}  // namespace tamsel::distribution
