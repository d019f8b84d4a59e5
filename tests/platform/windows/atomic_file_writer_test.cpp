// The atomic writer in Windows terms: the temporary file's sharing, inheritance and lock, targets
// that are read-only or open elsewhere, names beyond ASCII and the sweep of abandoned temporaries.
#include "platform/atomic_file_writer.hpp"

// clang-format off
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/atomic_file_writer_fixture.hpp"
#include "platform/windows/links.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::platform {
namespace {

using testing::names_in;
using testing::TempDir;
namespace stdfs = std::filesystem;

using namespace atomic_file_writer_test;

HANDLE open_shared(const stdfs::path& path, DWORD access) {
    return ::CreateFileW(path.c_str(), access,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
}

TEST(AtomicFileWriterWindows, TheTemporaryFileIsNewSharedLockedAndNotInherited) {
    TempDir dir;
    for (const bool also_read : {false, true}) {
        auto writer = AtomicFileWriter::open(dir / "doc", also_read);
        ASSERT_TRUE(writer) << writer.error().to_string();
        const HANDLE handle = writer->file().native_handle();
        DWORD flags = 0;
        ASSERT_TRUE(::GetHandleInformation(handle, &flags));
        EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
        ASSERT_TRUE(writer->file().write_all("new"));
        // Write-only unless asked for reading too.
        char byte = 0;
        DWORD got = 0;
        ASSERT_TRUE(::SetFilePointer(handle, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER);
        EXPECT_EQ(::ReadFile(handle, &byte, 1, &got, nullptr) != FALSE, also_read);

        // Others may open it for reading, writing and deleting while it is written.
        const HANDLE other =
            open_shared(writer->temporary_path(), GENERIC_READ | GENERIC_WRITE | DELETE);
        ASSERT_NE(other, INVALID_HANDLE_VALUE);
        // ... but not take its lock: a live writer's file is never swept.
        File second(other);
        EXPECT_EQ(try_lock_exclusive(second), LockAttempt::Busy);
        EXPECT_EQ(remove_abandoned_temporaries(dir.path(), [](std::string_view) { return true; }),
                  0u);
        EXPECT_TRUE(stdfs::exists(writer->temporary_path()));
    }
    EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(AtomicFileWriterWindows, DrawsANewNameWhileTheCandidateIsTaken) {
    TempDir dir;
    dir.write(".settings.json.AAAAAA", "someone else's");
    stdfs::create_directory(dir / ".settings.json.BBBBBB");
    // A dangling link is taken too, and never followed (where the system makes one).
    const bool link = !testing::make_link(dir / ".settings.json.CCCCCC", dir / "victim");
    ScriptedWords words;
    for (std::uint32_t index : {0u, 1u, 2u, 3u}) {
        const auto six = six_of(index);
        words.words.insert(words.words.end(), six.begin(), six.end());
    }
    if (!link) words.words.erase(words.words.begin() + 12, words.words.begin() + 18);

    auto writer =
        AtomicFileWriter::open_with_random_source(dir / "settings.json", false, words.source());
    ASSERT_TRUE(writer) << writer.error().to_string();
    EXPECT_EQ(writer->temporary_path(), dir / ".settings.json.DDDDDD");
    EXPECT_EQ(dir.read(".settings.json.AAAAAA"), "someone else's");
    EXPECT_FALSE(stdfs::exists(dir / "victim"));
}

TEST(AtomicFileWriterWindows, TargetNamesBeyondAsciiKeepTheirCharacters) {
    TempDir dir;
    const std::u8string name = u8"\u043d\u0430\u0441\u0442\u0440\u043e\u0439\u043a\u0438.json";
    auto writer = AtomicFileWriter::open(dir.path() / name);
    ASSERT_TRUE(writer) << writer.error().to_string();
    const std::u8string temporary = writer->temporary_path().filename().u8string();
    EXPECT_TRUE(temporary.starts_with(u8"." + name + u8".")) << writer->temporary_path();
    ASSERT_TRUE(writer->file().write_all("{}"));
    ASSERT_TRUE(writer->commit());
    EXPECT_EQ(testing::read_file(dir.path() / name), "{}");
    EXPECT_EQ(names_in(dir.path()).size(), 1u);
}

// Once committed, the file is the target: its lock goes with its temporary name, so that readers
// are not kept out (Windows locks bind every other handle) while the writer lives on.
TEST(AtomicFileWriterWindows, ACommittedTargetIsNeitherLockedNorSwept) {
    TempDir dir;
    auto writer = AtomicFileWriter::open(dir / "doc");
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->file().write_all("content"));
    ASSERT_TRUE(writer->commit());
    auto reader = open_regular_file(dir / "doc", FileAccess::Read);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->read_all(), "content");
    EXPECT_EQ(try_lock_exclusive(*reader), LockAttempt::Acquired);
}

// The target open elsewhere (sharing everything) and a read-only target: the plain move is
// refused there on Windows, and the move through a handle with POSIX semantics takes over where
// the system has it. Either the target is replaced whole or the commit fails with the refusal
// and leaves the old target and the temporary file as they were; never a mixture.
TEST(AtomicFileWriterWindows, ATargetOpenElsewhereOrReadOnlyIsReplacedWholeOrKept) {
    for (const bool read_only : {false, true}) {
        SCOPED_TRACE(read_only ? "read-only target" : "target open elsewhere");
        TempDir dir;
        const auto target = dir.write("doc", "old");
        HANDLE held = INVALID_HANDLE_VALUE;
        if (read_only) {
            ASSERT_TRUE(::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY));
        } else {
            held = open_shared(target, GENERIC_READ);
            ASSERT_NE(held, INVALID_HANDLE_VALUE);
        }
        auto writer = AtomicFileWriter::open(target);
        ASSERT_TRUE(writer);
        ASSERT_TRUE(writer->file().write_all("new"));
        const auto committed = writer->commit();
        if (held != INVALID_HANDLE_VALUE) ::CloseHandle(held);
        if (committed) {
            EXPECT_EQ(dir.read("doc"), "new");
            EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"doc"});
        } else {
            EXPECT_EQ(committed.error().kind, IoErrorKind::PermissionDenied);
            EXPECT_EQ(committed.error().os_code, ERROR_ACCESS_DENIED);
            EXPECT_EQ(dir.read("doc"), "old");
            EXPECT_EQ(testing::read_file(writer->temporary_path()), "new");
        }
        ::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

TEST(AtomicFileWriterWindows, AFailedMoveLeavesTheTemporaryFileForGood) {
    TempDir dir;
    dir.write("settings.json/inside", "x");  // a folder where the file must go
    stdfs::path temporary;
    {
        auto writer = AtomicFileWriter::open(dir / "settings.json");
        ASSERT_TRUE(writer);
        temporary = writer->temporary_path();
        ASSERT_TRUE(writer->file().write_all("content"));
        const auto failed = writer->commit();
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().kind, IoErrorKind::PermissionDenied);
        EXPECT_EQ(failed.error().os_code, ERROR_ACCESS_DENIED);
        EXPECT_TRUE(writer->commit());
        EXPECT_TRUE(writer->discard());
    }
    EXPECT_EQ(testing::read_file(temporary), "content");
    EXPECT_EQ(dir.read("settings.json/inside"), "x");
    // What the ended writer left is swept once nobody holds it.
    EXPECT_EQ(remove_abandoned_temporaries(
                  dir.path(), [](std::string_view target) { return target == "settings.json"; }),
              1u);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
}

TEST(AtomicFileWriterWindows, OnlyAbandonedTemporariesOfTheTargetsGo) {
    TempDir dir;
    dir.write(".a.txt.AAAAAA", "a killed writer's");
    dir.write(".b.txt.BBBBBB", "another target's");
    dir.write("a.txt", "the target");
    dir.write("a.txt.CCCCCC", "not a temporary name");
    stdfs::create_directory(dir / ".a.txt.EEEEEE");
    auto live = AtomicFileWriter::open(dir / "a.txt");
    ASSERT_TRUE(live);
    const auto live_name = live->temporary_path().filename().string();

    const auto removed = remove_abandoned_temporaries(
        dir.path(), [](std::string_view target) { return target == "a.txt"; });
    ASSERT_TRUE(removed) << removed.error().to_string();
    EXPECT_EQ(*removed, 1u);
    std::vector<std::string> expected = {live_name, ".a.txt.EEEEEE", ".b.txt.BBBBBB", "a.txt",
                                         "a.txt.CCCCCC"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir.path()), expected);

    ASSERT_TRUE(live->file().write_all("new"));
    ASSERT_TRUE(live->commit());
    EXPECT_EQ(dir.read("a.txt"), "new");
}

// A temporary file moved away behind the writer's back (its sharing allows that while it is
// open): the discard reports the name missing and touches the moved file no more.
TEST(AtomicFileWriterWindows, ADiscardReportsTheDeletionFailure) {
    TempDir dir;
    {
        auto writer = AtomicFileWriter::open(dir / "doc");
        ASSERT_TRUE(writer);
        ASSERT_TRUE(writer->file().write_all("kept"));
        ASSERT_TRUE(::MoveFileW(writer->temporary_path().c_str(), (dir / "elsewhere").c_str()));
        const auto discarded = writer->discard();
        ASSERT_FALSE(discarded);
        EXPECT_EQ(discarded.error().kind, IoErrorKind::NotFound);
        EXPECT_EQ(discarded.error().os_code, ERROR_FILE_NOT_FOUND);
    }
    EXPECT_EQ(dir.read("elsewhere"), "kept");
}

}  // namespace
}  // namespace tamsel::platform
