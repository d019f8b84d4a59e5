// The atomic writer's Linux side: links, modes, descriptors and the system's error numbers.
#include "platform/atomic_file_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/atomic_file_writer_fixture.hpp"
#include "platform/random.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::platform {
namespace {

using tamsel::testing::names_in;

using testing::TempDir;
namespace stdfs = std::filesystem;

using namespace atomic_file_writer_test;

// What a killed writer leaves goes; a live writer's temporary file, anything of another target
// and anything that is not a regular file stay.
TEST(AbandonedTemporaries, OnlyThoseOfTheTargetsWithNoWriterGo) {
    TempDir dir;
    // The only file that must go: a regular file, named for the chosen target, with no writer
    // behind it.
    dir.write(".a.txt.AAAAAA", "a killed writer's");
    dir.write(".b.txt.BBBBBB", "another target's");
    dir.write("a.txt", "the target");
    dir.write("a.txt.CCCCCC", "not a temporary name");
    // The link and the folder below both have well-formed temporary names for a.txt, so only their
    // type keeps them. The link leads to a regular file, so a check that followed it would take it
    // for a leftover.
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
    // The live writer's six characters are random, so its place in the list is known only after
    // sorting.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir.path()), expected);

    // The live writer still finishes, and once it has, nothing of it is left to remove.
    ASSERT_TRUE(live->file().write_all("new"));
    ASSERT_TRUE(live->commit());
    EXPECT_EQ(dir.read("a.txt"), "new");
    // Every target is accepted now, yet the count is 1: the link and the folder still stay, and
    // the committed writer has left no temporary name.
    EXPECT_EQ(remove_abandoned_temporaries(dir.path(), [](std::string_view) { return true; }),
              1u);  // the other target's
}

TEST(AtomicFileWriterOpen, DrawsANewNameWhileTheCandidateExists) {
    TempDir dir;
    dir.write(".settings.json.AAAAAA", "someone else's");
    // A dangling link must be treated as taken, never followed.
    ASSERT_EQ(::symlink("victim", (dir / ".settings.json.BBBBBB").c_str()), 0);

    ScriptedWords words;
    // Three candidates of six words each: AAAAAA is a file, BBBBBB a link, CCCCCC free.
    for (std::uint32_t index : {0u, 1u, 2u}) {
        const auto six = six_of(index);
        words.words.insert(words.words.end(), six.begin(), six.end());
    }
    auto writer =
        AtomicFileWriter::open_with_random_source(dir / "settings.json", false, words.source());
    ASSERT_TRUE(writer);
    EXPECT_EQ(writer->temporary_path(), dir / ".settings.json.CCCCCC");
    // A taken name costs a full new set of six, so three tries use 18 words.
    EXPECT_EQ(words.taken, 18u);
    EXPECT_EQ(dir.read(".settings.json.AAAAAA"), "someone else's");
    // Creating through the link would have made "victim". symlink_status looks at the name itself
    // and does not follow it.
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(dir / "victim")));
}

TEST(AtomicFileWriterOpen, TemporaryFileIsNewPrivateToTheProcessAndOpenedAsAsked) {
    TempDir dir;
    // The mask can be read only by setting it, so the old value is put back at once.
    const mode_t mask = ::umask(022);
    ::umask(mask);

    for (const bool also_read : {false, true}) {
        auto writer = AtomicFileWriter::open(dir / "doc", also_read);
        ASSERT_TRUE(writer);
        const int fd = writer->file().native_handle();
        // Close-on-exec keeps the unfinished file from being inherited by programs this process
        // starts.
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        EXPECT_EQ(::fcntl(fd, F_GETFL) & O_ACCMODE, also_read ? O_RDWR : O_WRONLY);
        const auto attributes = own_attributes(writer->temporary_path());
        ASSERT_TRUE(attributes);
        EXPECT_TRUE(attributes->is_regular());
        EXPECT_EQ(attributes->size, 0u);
        // The usual permissions of a new file, less what the umask takes away: a mask of 022 gives
        // 0644.
        EXPECT_EQ(attributes->permissions, 0666u & ~static_cast<std::uint32_t>(mask));
    }
}

TEST(AtomicFileWriterCommit, FailedRenameLeavesTheTemporaryFileForGood) {
    TempDir dir;
    // A file cannot be renamed over a folder, so the commit fails with EISDIR after the content
    // has been written.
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
        // A failed commit finishes the writer as well. The temporary file then holds the only copy
        // of the new content, so neither a later discard nor the destructor may delete it; the
        // read after this block checks that.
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
    // The folder in the target's place and one temporary file from each of the two failed commits.
    EXPECT_EQ(names_in(dir.path()).size(), 3u);
}

TEST(AtomicFileWriterDiscard, ReportsTheDeletionFailure) {
    TempDir dir;
    auto writer = AtomicFileWriter::open(dir / "doc");
    ASSERT_TRUE(writer);
    // Deletes the file behind the writer's back. The discard must then report ENOENT and not count
    // the missing file as a success.
    ASSERT_EQ(::unlink(writer->temporary_path().c_str()), 0);
    const auto discarded = writer->discard();
    ASSERT_FALSE(discarded);
    EXPECT_EQ(discarded.error().os_code, ENOENT);
}

}  // namespace
}  // namespace tamsel::platform
