#include "platform/atomic_file_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/random.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::platform {
namespace {

using tamsel::testing::names_in;

using errors::IoErrorKind;
using testing::TempDir;
namespace stdfs = std::filesystem;

constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Hands out the given words in order, then zeros; counts how many were taken.
struct ScriptedWords {
    std::vector<std::uint32_t> words;
    std::size_t taken = 0;

    RandomWordSource source() {
        return [this] { return taken < words.size() ? words[taken++] : (++taken, 0u); };
    }
};

// Six words that each give the alphabet's character at `index`.
std::vector<std::uint32_t> six_of(std::uint32_t index) {
    return std::vector<std::uint32_t>(6, index << 26);
}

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
    EXPECT_EQ(words.taken, 8u);
}

TEST(AtomicFileWriterName, RealNamesLieBesideTheTargetAndDiffer) {
    TempDir dir;
    const auto target = dir / "settings.json";
    auto first = AtomicFileWriter::open(target);
    auto second = AtomicFileWriter::open(target);
    ASSERT_TRUE(first && second);

    for (const auto* writer : {&*first, &*second}) {
        const auto& temporary = writer->temporary_path();
        EXPECT_EQ(temporary.parent_path(), dir.path());
        const std::string name = temporary.filename().string();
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

TEST(AtomicFileWriterName, ATemporaryNameNamesItsTargetAndNothingElseDoes) {
    for (const std::string_view target : {"settings.json", "a", ".hidden", "x.AAAAAA"}) {
        const auto name = temporary_file_name(target, random_u32);
        EXPECT_EQ(temporary_file_target(name), target) << name;
    }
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

// What a killed writer leaves goes; a live writer's temporary file, anything of another target
// and anything that is not a regular file stay.
TEST(AbandonedTemporaries, OnlyThoseOfTheTargetsWithNoWriterGo) {
    TempDir dir;
    dir.write(".a.txt.AAAAAA", "a killed writer's");
    dir.write(".b.txt.BBBBBB", "another target's");
    dir.write("a.txt", "the target");
    dir.write("a.txt.CCCCCC", "not a temporary name");
    ASSERT_EQ(::symlink("a.txt", (dir / ".a.txt.DDDDDD").c_str()), 0);
    stdfs::create_directory(dir / ".a.txt.EEEEEE");
    auto live = AtomicFileWriter::open(dir / "a.txt");
    ASSERT_TRUE(live);
    const auto live_name = live->temporary_path().filename().string();

    const auto removed = remove_abandoned_temporaries(
        dir.path(), [](std::string_view target) { return target == "a.txt"; });
    ASSERT_TRUE(removed) << removed.error().message;
    EXPECT_EQ(*removed, 1u);
    std::vector<std::string> expected = {live_name, "a.txt", "a.txt.CCCCCC"};
    expected.insert(expected.end(), {".a.txt.DDDDDD", ".a.txt.EEEEEE", ".b.txt.BBBBBB"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir.path()), expected);

    // The live writer still finishes, and once it has, nothing of it is left to remove.
    ASSERT_TRUE(live->file().write_all("new"));
    ASSERT_TRUE(live->commit());
    EXPECT_EQ(dir.read("a.txt"), "new");
    EXPECT_EQ(remove_abandoned_temporaries(dir.path(), [](std::string_view) { return true; }),
              1u);  // the other target's
}

TEST(AbandonedTemporaries, AMissingFolderHasNoneAndAFileIsNoFolder) {
    TempDir dir;
    const auto any = [](std::string_view) { return true; };
    EXPECT_EQ(remove_abandoned_temporaries(dir / "missing", any), 0u);
    dir.write("file", "");
    const auto refused = remove_abandoned_temporaries(dir / "file", any);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, IoErrorKind::NotADirectory);
}

TEST(AtomicFileWriterOpen, DrawsANewNameWhileTheCandidateExists) {
    TempDir dir;
    dir.write(".settings.json.AAAAAA", "someone else's");
    // A dangling link must be treated as taken, never followed.
    ASSERT_EQ(::symlink("victim", (dir / ".settings.json.BBBBBB").c_str()), 0);

    ScriptedWords words;
    for (std::uint32_t index : {0u, 1u, 2u}) {
        const auto six = six_of(index);
        words.words.insert(words.words.end(), six.begin(), six.end());
    }
    auto writer =
        AtomicFileWriter::open_with_random_source(dir / "settings.json", false, words.source());
    ASSERT_TRUE(writer);
    EXPECT_EQ(writer->temporary_path(), dir / ".settings.json.CCCCCC");
    EXPECT_EQ(words.taken, 18u);
    EXPECT_EQ(dir.read(".settings.json.AAAAAA"), "someone else's");
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(dir / "victim")));
}

TEST(AtomicFileWriterOpen, MissingFolderFailsWithNotFoundAndCreatesNothing) {
    TempDir dir;
    const auto writer = AtomicFileWriter::open(dir / "missing" / "settings.json");
    ASSERT_FALSE(writer);
    EXPECT_EQ(writer.error().kind, IoErrorKind::NotFound);
    EXPECT_EQ(writer.error().os_code, ENOENT);
    EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(AtomicFileWriterOpen, APathWithoutAFileNameIsADirectory) {
    TempDir dir;
    for (const stdfs::path& target : {stdfs::path("/"), stdfs::path(""), dir / "x" / "..",
                                      dir / "x" / ".", dir / "x" / "", dir.path() / ""}) {
        const auto writer = AtomicFileWriter::open(target);
        ASSERT_FALSE(writer) << target;
        EXPECT_EQ(writer.error(),
                  errors::IoError::raised(IoErrorKind::InvalidInput, "path is a directory"))
            << target;
    }
    EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(AtomicFileWriterOpen, ABareFileNameLivesInTheCurrentFolder) {
    TempDir dir;
    {
        // Back to the previous folder even when an assertion ends the block early.
        struct InFolder {
            stdfs::path previous = stdfs::current_path();
            explicit InFolder(const stdfs::path& folder) { stdfs::current_path(folder); }
            ~InFolder() { stdfs::current_path(previous); }
        } in_folder(dir.path());

        auto writer = AtomicFileWriter::create_for_path("settings.json");
        ASSERT_TRUE(writer);
        EXPECT_EQ(writer->temporary_path().parent_path(), stdfs::path());
        ASSERT_TRUE(writer->file().write_all("{}"));
        EXPECT_TRUE(writer->commit());
    }
    EXPECT_EQ(dir.read("settings.json"), "{}");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
}

TEST(AtomicFileWriterOpen, TemporaryFileIsNewPrivateToTheProcessAndOpenedAsAsked) {
    TempDir dir;
    const mode_t mask = ::umask(022);
    ::umask(mask);

    for (const bool also_read : {false, true}) {
        auto writer = AtomicFileWriter::open(dir / "doc", also_read);
        ASSERT_TRUE(writer);
        const int fd = writer->file().native_handle();
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        EXPECT_EQ(::fcntl(fd, F_GETFL) & O_ACCMODE, also_read ? O_RDWR : O_WRONLY);
        const auto attributes = own_attributes(writer->temporary_path());
        ASSERT_TRUE(attributes);
        EXPECT_TRUE(attributes->is_regular());
        EXPECT_EQ(attributes->size, 0u);
        EXPECT_EQ(attributes->permissions, 0666u & ~static_cast<std::uint32_t>(mask));
    }
}

TEST(AtomicFileWriterCommit, ReplacesOrCreatesTheTargetByRename) {
    for (const bool target_exists : {true, false}) {
        TempDir dir;
        const auto target = dir / "settings.json";
        if (target_exists) dir.write("settings.json", "old content");

        auto writer = AtomicFileWriter::create_for_path_buf(target);
        ASSERT_TRUE(writer);
        ASSERT_TRUE(writer->file().write_all("new content"));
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

TEST(AtomicFileWriterCommit, FailedRenameLeavesTheTemporaryFileForGood) {
    TempDir dir;
    stdfs::create_directory(dir / "settings.json");  // a folder where the file must go
    dir.write("settings.json/inside", "x");
    stdfs::path temporary;
    {
        auto writer = AtomicFileWriter::open(dir / "settings.json");
        ASSERT_TRUE(writer);
        temporary = writer->temporary_path();
        ASSERT_TRUE(writer->file().write_all("content"));

        const auto failed = writer->commit();
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().kind, IoErrorKind::IsADirectory);
        EXPECT_EQ(failed.error().os_code, EISDIR);
        EXPECT_TRUE(writer->finished());
        // Neither a second commit nor a discard tries again.
        EXPECT_TRUE(writer->commit());
        EXPECT_TRUE(writer->discard());
    }
    EXPECT_EQ(testing::read_file(temporary), "content");
    EXPECT_EQ(dir.read("settings.json/inside"), "x");

    // commit_owned hands the same failure back.
    auto writer = AtomicFileWriter::open(dir / "settings.json");
    ASSERT_TRUE(writer);
    const auto owned = AtomicFileWriter::commit_owned(std::move(*writer));
    ASSERT_FALSE(owned);
    EXPECT_EQ(owned.error().os_code, EISDIR);
    EXPECT_EQ(names_in(dir.path()).size(), 3u);
}

TEST(AtomicFileWriterCommit, CommitOwnedCommitsAndEndsTheWriter) {
    TempDir dir;
    auto writer = AtomicFileWriter::open(dir / "doc");
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->file().write_all("owned"));
    ASSERT_TRUE(AtomicFileWriter::commit_owned(std::move(*writer)));
    EXPECT_EQ(dir.read("doc"), "owned");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"doc"});
}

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
                EXPECT_TRUE(writer->discard());
                EXPECT_TRUE(writer->commit());  // a discarded writer never commits
            }
        }
        EXPECT_EQ(dir.read("doc"), "old") << (drop ? "drop" : "discard");
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"doc"});
    }
}

TEST(AtomicFileWriterDiscard, ReportsTheDeletionFailure) {
    TempDir dir;
    auto writer = AtomicFileWriter::open(dir / "doc");
    ASSERT_TRUE(writer);
    ASSERT_EQ(::unlink(writer->temporary_path().c_str()), 0);
    const auto discarded = writer->discard();
    ASSERT_FALSE(discarded);
    EXPECT_EQ(discarded.error().os_code, ENOENT);
}

TEST(AtomicFileWriterMove, OnlyTheLatestOwnerActs) {
    TempDir dir;
    auto opened = AtomicFileWriter::open(dir / "doc");
    ASSERT_TRUE(opened);
    AtomicFileWriter moved = std::move(*opened);
    EXPECT_TRUE(opened->finished());
    EXPECT_FALSE(opened->file().is_open());
    EXPECT_TRUE(opened->commit());  // does nothing

    // Assigning over an unfinished writer ends it: its temporary file goes.
    auto other = AtomicFileWriter::open(dir / "other");
    ASSERT_TRUE(other);
    const auto replaced_temporary = moved.temporary_path();
    moved = std::move(*other);
    EXPECT_FALSE(stdfs::exists(replaced_temporary));

    ASSERT_TRUE(moved.file().write_all("moved"));
    ASSERT_TRUE(moved.commit());
    EXPECT_EQ(dir.read("other"), "moved");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"other"});
}

}  // namespace
}  // namespace tamsel::platform
