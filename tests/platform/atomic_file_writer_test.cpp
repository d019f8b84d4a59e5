/*
 * Replaces files by writing a temporary file beside the target and renaming it into place, and
 * checks each step on real folders. A writer is opened for a target, filled through its file, and
 * then ended by a commit, a discard or its destruction. The tests list the folder's names after an
 * ending, so a stray temporary file fails them just as wrong content does. Where the drawn name
 * matters, scripted words stand in for the random source. The last group opens writers through a
 * held folder instead of a path, so that the folder's path may change before the commit.
 */
#include "platform/atomic_file_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/atomic_file_writer_fixture.hpp"
#include "platform/random.hpp"
#include "platform/system_codes.hpp"
#include "support/links.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::platform {
namespace {

using tamsel::testing::names_in;

using testing::TempDir;
namespace stdfs = std::filesystem;

using namespace atomic_file_writer_test;

// A word's top six bits are an index into A-Z, a-z, 0-9: 0 gives 'A', 26 gives 'a', 52 gives '0'
// and 61 gives '9'. The values 62 and 63 have no character; folding them back onto the 62 others
// would make some characters likelier, so the word is dropped and the next one drawn.
TEST(AtomicFileWriterName, DrawsSixCharactersWithTheRejectionRule) {
    ScriptedWords words{{
        62u << 26,                 // rejected (top six bits 62)
        0u,                        // 'A'
        (63u << 26) | 0x3ffffffu,  // rejected (top six bits 63)
        (25u << 26) | 0x3ffffffu,  // 'Z': the low 26 bits never matter
        26u << 26,                 // 'a'
        51u << 26,                 // 'z'
        52u << 26,                 // '0'
        (61u << 26) | 0x3ffffffu,  // '9', the highest word that is kept
    }};
    EXPECT_EQ(temporary_file_name("settings.json", words.source()), ".settings.json.AZaz09");
    // Six words kept and two rejected: a rejected word costs just one more draw, and nothing is
    // read ahead.
    EXPECT_EQ(words.taken, 8u);
}

// Both writers are open at once for one target, so each must hold a temporary file of its own.
TEST(AtomicFileWriterName, RealNamesLieBesideTheTargetAndDiffer) {
    TempDir dir;
    const auto target = dir / "settings.json";
    auto first = AtomicFileWriter::open(target);
    auto second = AtomicFileWriter::open(target);
    ASSERT_TRUE(first && second);

    // Pointers, since a braced list of the writers themselves would have to copy them.
    for (const auto* writer : {&*first, &*second}) {
        const auto& temporary = writer->temporary_path();
        EXPECT_EQ(temporary.parent_path(), dir.path());
        const std::string name = temporary.filename().string();
        // The prefix has 15 characters, so the name has 21. This must be an ASSERT: on a shorter
        // name, end() - 6 below could point before the string.
        ASSERT_EQ(name.size(), std::string(".settings.json.").size() + 6) << name;
        EXPECT_TRUE(name.starts_with(".settings.json.")) << name;
        EXPECT_TRUE(std::all_of(name.end() - 6, name.end(), [](char c) {
            return alphabet.find(c) != std::string_view::npos;
        })) << name;
        EXPECT_TRUE(stdfs::is_regular_file(temporary));
        EXPECT_EQ(writer->target_path(), target);
    }
    EXPECT_NE(first->temporary_path(), second->temporary_path());
}

// Building a name and reading it back must return the target unchanged. Only the outermost "." and
// suffix come off: "x.AAAAAA" becomes ".x.AAAAAA." plus six characters and reads back as
// "x.AAAAAA", and ".hidden" keeps its own dot.
TEST(AtomicFileWriterName, ATemporaryNameNamesItsTargetAndNothingElseDoes) {
    for (const std::string_view target : {"settings.json", "a", ".hidden", "x.AAAAAA"}) {
        const auto name = temporary_file_name(target, random_u32);
        EXPECT_EQ(temporary_file_target(name), target) << name;
    }
    // Near misses, each breaking one part of the form. In ".AZaz09" a single dot cannot be both
    // the leading one and the one before the suffix. In "..AZaz09" both dots are there but nothing
    // lies between them, which gives nullopt and not an empty target.
    for (const std::string_view name : {
             "settings.json.AZaz09",   // no leading "."
             ".settings.json.AZaz0",   // five characters
             ".settings.json.AZaz0!",  // one outside the alphabet
             ".settings.json-AZaz09",  // no "." before them
             "..AZaz09",               // an empty target
             ".AZaz09",
             "",
             ".",
         }) {
        EXPECT_EQ(temporary_file_target(name), std::nullopt) << name;
    }
}

TEST(AbandonedTemporaries, AMissingFolderHasNoneAndAFileIsNoFolder) {
    TempDir dir;
    // Accepts every target, so the results below come from the folder itself and not from the
    // filter.
    const auto any = [](std::string_view) { return true; };
    // A folder that does not exist counts as a success with nothing removed; the comparison with
    // 0u would fail on an error.
    EXPECT_EQ(remove_abandoned_temporaries(dir / "missing", any), 0u);
    dir.write("file", "");
    const auto refused = remove_abandoned_temporaries(dir / "file", any);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, IoErrorKind::NotADirectory);
}

TEST(AtomicFileWriterOpen, MissingFolderFailsWithNotFoundAndCreatesNothing) {
    TempDir dir;
    const auto writer = AtomicFileWriter::open(dir / "missing" / "settings.json");
    ASSERT_FALSE(writer);
    EXPECT_EQ(writer.error().kind, IoErrorKind::NotFound);
    // The system's number differs between platforms, so it comes from system_codes, while the kind
    // is the same everywhere.
    EXPECT_EQ(writer.error().os_code, system_codes::missing_folder);
    // The folder's missing parent must not be made on the way to the failure.
    EXPECT_TRUE(names_in(dir.path()).empty());
}

// These paths end in nothing, "." or "..", so there is no name to build a temporary name from. The
// answer is the same whether the folder exists (dir.path() / "") or not (dir / "x" / ""): it is
// drawn from the path's form, and the error carries no system number.
TEST(AtomicFileWriterOpen, APathWithoutAFileNameIsADirectory) {
    TempDir dir;
    for (const stdfs::path& target : {stdfs::path("/"), stdfs::path(""), dir / "x" / "..",
                                      dir / "x" / ".", dir / "x" / "", dir.path() / ""}) {
        const auto writer = AtomicFileWriter::open(target);
        ASSERT_FALSE(writer) << target;
        EXPECT_EQ(writer.error(), IoError::raised(IoErrorKind::InvalidInput, "path is a directory"))
            << target;
    }
    EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(AtomicFileWriterOpen, ABareFileNameLivesInTheCurrentFolder) {
    TempDir dir;
    {
        // Back to the previous folder even when an assertion ends the block early.
        struct InFolder {
            // Initialised before the constructor's body runs, so it holds the folder that was
            // current before the change.
            stdfs::path previous = stdfs::current_path();
            explicit InFolder(const stdfs::path& folder) { stdfs::current_path(folder); }
            ~InFolder() { stdfs::current_path(previous); }
        } in_folder(dir.path());

        // Declared after in_folder and so destroyed before it: if an assertion ends the block
        // early, the writer's relative temporary path still resolves in this folder.
        auto writer = AtomicFileWriter::create_for_path("settings.json");
        ASSERT_TRUE(writer);
        // The temporary path stays relative like the target's, with no "./" or absolute folder put
        // in front.
        EXPECT_EQ(writer->temporary_path().parent_path(), stdfs::path());
        ASSERT_TRUE(writer->file().write_all("{}"));
        EXPECT_TRUE(writer->commit());
    }
    EXPECT_EQ(dir.read("settings.json"), "{}");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
}

TEST(AtomicFileWriterCommit, ReplacesOrCreatesTheTargetByRename) {
    for (const bool target_exists : {true, false}) {
        TempDir dir;
        const auto target = dir / "settings.json";
        if (target_exists) dir.write("settings.json", "old content");

        auto writer = AtomicFileWriter::create_for_path_buf(target);
        ASSERT_TRUE(writer);
        ASSERT_TRUE(writer->file().write_all("new content"));
        // Read through the open file while it still has its temporary name. The comparison after
        // the commit then tells a rename, which keeps the node, from a copy, which would make a
        // new one.
        const auto written = writer->file().attributes();
        ASSERT_TRUE(written);
        // The target changes only at commit.
        if (target_exists) {
            EXPECT_EQ(dir.read("settings.json"), "old content");
        } else {
            EXPECT_FALSE(stdfs::exists(target));
        }

        ASSERT_TRUE(writer->commit());
        EXPECT_TRUE(writer->finished());
        EXPECT_EQ(dir.read("settings.json"), "new content");
        const auto placed = own_attributes(target);
        ASSERT_TRUE(placed);
        EXPECT_TRUE(placed->same_node(*written)) << "moved, not copied";
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});

        // Both act at most once: nothing happens to the committed file.
        EXPECT_TRUE(writer->commit());
        EXPECT_TRUE(writer->discard());
        EXPECT_EQ(dir.read("settings.json"), "new content");
    }
}

TEST(AtomicFileWriterCommit, CommitOwnedCommitsAndEndsTheWriter) {
    TempDir dir;
    auto writer = AtomicFileWriter::open(dir / "doc");
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->file().write_all("owned"));
    // The writer is moved in, so the caller keeps nothing to commit or discard; the returned
    // result is where a failure would show.
    ASSERT_TRUE(AtomicFileWriter::commit_owned(std::move(*writer)));
    EXPECT_EQ(dir.read("doc"), "owned");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"doc"});
}

// Dropping means letting the destructor run at the end of the inner block, so both ways are
// checked only after that block has closed.
TEST(AtomicFileWriterDiscard, DiscardOrDropRemovesTheTemporaryAndKeepsTheTarget) {
    for (const bool drop : {false, true}) {
        TempDir dir;
        dir.write("doc", "old");
        {
            auto writer = AtomicFileWriter::open(dir / "doc");
            ASSERT_TRUE(writer);
            ASSERT_TRUE(writer->file().write_all("new"));
            if (!drop) {
                ASSERT_TRUE(writer->discard());
                EXPECT_TRUE(writer->finished());
                // Finished already, so the second discard succeeds without looking for the file
                // again. The commit after it succeeds too, though the target stays old: once a
                // writer is finished, a successful commit does not prove that the content was
                // placed.
                EXPECT_TRUE(writer->discard());
                EXPECT_TRUE(writer->commit());  // a discarded writer never commits
            }
        }
        EXPECT_EQ(dir.read("doc"), "old") << (drop ? "drop" : "discard");
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"doc"});
    }
}

TEST(AtomicFileWriterMove, OnlyTheLatestOwnerActs) {
    TempDir dir;
    auto opened = AtomicFileWriter::open(dir / "doc");
    ASSERT_TRUE(opened);
    // The move leaves the source finished and without a file. Were it still active, two writers
    // would rename or delete the same temporary file.
    AtomicFileWriter moved = std::move(*opened);
    EXPECT_TRUE(opened->finished());
    EXPECT_FALSE(opened->file().is_open());
    EXPECT_TRUE(opened->commit());  // does nothing

    // Assigning over an unfinished writer ends it: its temporary file goes.
    auto other = AtomicFileWriter::open(dir / "other");
    ASSERT_TRUE(other);
    // Copied out before the assignment, because afterwards moved names the other writer's
    // temporary file.
    const auto replaced_temporary = moved.temporary_path();
    moved = std::move(*other);
    EXPECT_FALSE(stdfs::exists(replaced_temporary));

    ASSERT_TRUE(moved.file().write_all("moved"));
    ASSERT_TRUE(moved.commit());
    EXPECT_EQ(dir.read("other"), "moved");
    // "doc" is absent as well: the writer opened for it was replaced before any commit took
    // effect.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"other"});
}

// A writer in a held folder: the temporary file is made there (a taken name drawn again) and
// renamed over the target within it; an unfinished writer leaves nothing behind.
TEST(AtomicFileWriterInFolder, CreatesAndRenamesWithinTheHeldFolder) {
    TempDir dir;
    dir.write("held/target.txt", "old");
    dir.write("held/.target.txt.AAAAAA", "someone else's");
    auto folder = Directory::open(dir / "held");
    ASSERT_TRUE(folder);
    // The expected list is in sorted order, where "." comes before "t". It holds after the commit
    // and after both unfinished writers below.
    const std::vector<std::string> names = {".target.txt.AAAAAA", "target.txt"};

    // The first six words spell AAAAAA, which is taken by the file written above, and the next six
    // spell BBBBBB. The existing file must be left alone, whoever made it.
    ScriptedWords words{six_of(0)};
    const auto more = six_of(1);
    words.words.insert(words.words.end(), more.begin(), more.end());
    auto writer = AtomicFileWriter::open_in(*folder, "target.txt", dir / "held" / "target.txt",
                                            false, words.source());
    ASSERT_TRUE(writer) << writer.error().message;
    EXPECT_EQ(writer->temporary_name(), ".target.txt.BBBBBB");
    EXPECT_EQ(writer->temporary_path(), dir / "held" / ".target.txt.BBBBBB");
    EXPECT_EQ(writer->target_path(), dir / "held" / "target.txt");
    ASSERT_TRUE(writer->file().write_all(std::string_view("new")));
    const auto committed = writer->commit();
    ASSERT_TRUE(committed) << committed.error().message;
    EXPECT_EQ(dir.read("held/target.txt"), "new");
    EXPECT_EQ(dir.read("held/.target.txt.AAAAAA"), "someone else's");
    EXPECT_EQ(names_in(dir / "held"), names);

    for (const bool discard : {true, false}) {
        SCOPED_TRACE(discard ? "discarded" : "dropped");
        {
            // A bare path goes in here as the third argument, yet the file belongs to the held
            // folder: the folder and the name decide where it is made.
            auto unfinished = AtomicFileWriter::open_in(*folder, "target.txt", "target.txt");
            ASSERT_TRUE(unfinished);
            if (discard) {
                ASSERT_TRUE(unfinished->discard());
            }
        }
        EXPECT_EQ(names_in(dir / "held"), names);
        EXPECT_EQ(dir.read("held/target.txt"), "new");
    }
}

// The held folder moved and a link to another folder put on its old path between the creation and
// the rename: the file lands in the moved folder, nothing in the other one.
TEST(AtomicFileWriterInFolder, AFolderMovedAndReplacedByALinkStillGetsTheFile) {
    TempDir dir;
    dir.write("held/target.txt", "old");
    stdfs::create_directories(dir / "elsewhere");
    // The helper returns a reason when the link cannot be made and nothing when it can. The probe
    // comes first, so a system that does not allow links skips the test before anything is moved.
    if (auto none = tamsel::testing::try_make_link(dir / "probe", dir / "elsewhere", true)) {
        GTEST_SKIP() << *none;
    }
    auto folder = Directory::open(dir / "held");
    ASSERT_TRUE(folder);
    auto writer = AtomicFileWriter::open_in(*folder, "target.txt", dir / "held" / "target.txt");
    ASSERT_TRUE(writer) << writer.error().message;
    ASSERT_TRUE(writer->file().write_all(std::string_view("new")));

    stdfs::rename(dir / "held", dir / "moved");
    // An empty result means the link now stands on the folder's old path. A commit that went by
    // path would follow it into "elsewhere".
    ASSERT_FALSE(tamsel::testing::try_make_link(dir / "held", dir / "elsewhere", true));
    const auto committed = writer->commit();
    ASSERT_TRUE(committed) << committed.error().message;
    EXPECT_EQ(dir.read("moved/target.txt"), "new");
    EXPECT_EQ(names_in(dir / "moved"), std::vector<std::string>{"target.txt"});
    EXPECT_TRUE(stdfs::is_empty(dir / "elsewhere"));
}

// "sub" exists, so "sub/x" could be created if the name were not checked first. The backslash is
// refused on every system, even where it may be part of a file name. The name with a NUL needs its
// explicit length 3, or the view would end after "a".
TEST(AtomicFileWriterInFolder, ANameThatIsNotOnePlainComponentCreatesNothing) {
    TempDir dir;
    stdfs::create_directories(dir / "held" / "sub");
    auto folder = Directory::open(dir / "held");
    ASSERT_TRUE(folder);
    for (const std::string_view name : std::initializer_list<std::string_view>{
             "", ".", "..", "sub/x", "sub\\x", std::string_view("a\0b", 3)}) {
        SCOPED_TRACE(std::string(name));
        const auto writer = AtomicFileWriter::open_in(*folder, name, "x");
        ASSERT_FALSE(writer);
        EXPECT_EQ(writer.error().kind, IoErrorKind::InvalidInput);
    }
    EXPECT_EQ(names_in(dir / "held"), std::vector<std::string>{"sub"});
    EXPECT_TRUE(stdfs::is_empty(dir / "held" / "sub"));
}

}  // namespace
}  // namespace tamsel::platform
