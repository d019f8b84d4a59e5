/*
 * Checks the file layer at its edges: turning file times into unsigned milliseconds, writing and
 * reading back a large file, locking one file through two handles, and refusing names that would
 * lead out of a held folder. Apart from the time conversion, the tests work on real files in a
 * temporary folder. A File owns its handle, so moving it passes the handle on and assigning over
 * it closes the old one, which also gives up a lock.
 */
#include "platform/fs.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "platform/system_codes.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::platform {
namespace {

using tamsel::testing::names_in;

using testing::TempDir;
namespace stdfs = std::filesystem;

// The result is seconds * 1000 plus the whole milliseconds in the nanoseconds, held between 0 and
// the largest 64-bit value. That maximum ends in 615, so most / 1000 seconds with 615 ms reaches
// it exactly, 616 ms would wrap round without the clamp, and 614'999'999 ns is cut down to 614 ms,
// one less. A time of -1 s and 999'999'999 ns lies one nanosecond before 1970 and still gives 0.
TEST(FileTimes, MillisecondsSince1970SaturateAndStopAtZero) {
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
    const struct {
        FileTime time;
        std::uint64_t milliseconds;
    } cases[] = {
        {{0, 0}, 0},
        {{0, 999'999}, 0},
        {{1'700'000'000, 123'456'789}, 1'700'000'000'123},
        {{-1, 999'999'999}, 0},  // 1969
        {{-86'400 * 365, 0}, 0},
        {{10'413'792'000, 250'000'000}, 10'413'792'000'250},  // 2300, past a nanosecond count
        {{static_cast<std::int64_t>(most / 1000), 615'000'000}, most},  // the last exact value
        {{static_cast<std::int64_t>(most / 1000), 616'000'000}, most},  // one past: saturated
        {{static_cast<std::int64_t>(most / 1000), 614'999'999}, most - 1},
        {{largest, 999'999'999}, most},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time.seconds);
        EXPECT_EQ(milliseconds_since_epoch(c.time), c.milliseconds);
    }
}

TEST(FsFile, WritesEverythingAndReadsItBack) {
    TempDir dir;
    std::string content(1'000'003, '\0');
    // The pattern runs through all 256 byte values, zero among them, so text handling that stops
    // at a NUL or changes a byte would show.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);

    {
        auto file = open_regular_file(dir / "big", FileAccess::Write, FileCreation::CreateNew);
        ASSERT_TRUE(file);
        // The text form writes 10 bytes and the byte form the other 999'993; the second must go on
        // where the first stopped.
        ASSERT_TRUE(file->write_all(std::string_view(content).substr(0, 10)));
        ASSERT_TRUE(file->write_all(std::span(
            reinterpret_cast<const std::uint8_t*>(content.data()) + 10, content.size() - 10)));
        ASSERT_TRUE(file->sync());
        EXPECT_EQ(file->size(), content.size());
        EXPECT_TRUE(file->close());
        EXPECT_FALSE(file->is_open());
    }
    EXPECT_EQ(testing::read_file(dir / "big"), content);

    auto file = open_regular_file(dir / "big", FileAccess::Read);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->read_all(), content);
    std::uint8_t byte = 0;
    // read_all has left the position at the end, where a read gives 0 bytes and not an error.
    EXPECT_EQ(file->read_some(std::span(&byte, 1)), 0u);  // at the end

    // A moved-from File holds no descriptor; its operations fail instead of touching another fd.
    File moved = std::move(*file);
    EXPECT_FALSE(file->is_open());
    const auto write = file->write_all("x");
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error().os_code, system_codes::bad_handle);
    EXPECT_TRUE(moved.is_open());
}

// Both handles belong to one process. A lock owned by the process as a whole would be granted to
// both, so Busy shows that it belongs to the open file.
TEST(FsLock, ExcludesASecondDescriptorOfTheSameProcess) {
    TempDir dir;
    const auto path = dir / "update.lock";
    auto first = open_regular_file(path, FileAccess::ReadWrite, FileCreation::OpenOrCreate);
    auto second = open_regular_file(path, FileAccess::ReadWrite, FileCreation::OpenOrCreate);
    ASSERT_TRUE(first && second);

    EXPECT_EQ(try_lock_exclusive(*first), LockAttempt::Acquired);
    EXPECT_EQ(try_lock_exclusive(*second), LockAttempt::Busy);
    ASSERT_TRUE(unlock_file(*first));
    EXPECT_EQ(try_lock_exclusive(*second), LockAttempt::Acquired);
    EXPECT_EQ(try_lock_exclusive(*first), LockAttempt::Busy);

    // Closing the holder releases the lock; the file itself stays, empty.
    *second = File();
    EXPECT_EQ(try_lock_exclusive(*first), LockAttempt::Acquired);
    EXPECT_EQ(testing::read_file(path), "");

    File closed;
    // Without an open file the attempt is an error, which callers must tell apart from Busy.
    EXPECT_FALSE(try_lock_exclusive(closed));
}

TEST(FsDirectory, RefusesNamesThatLeaveTheFolder) {
    TempDir dir;
    stdfs::create_directory(dir / "inner");
    const auto inner = Directory::open(dir / "inner");
    ASSERT_TRUE(inner);

    for (const std::string& name :
         {std::string(""), std::string("."), std::string(".."), std::string("../escape"),
          std::string("a/b"), std::string("/tmp"), std::string("a\0b", 3)}) {
        // A generic lambda, because the operations return different result types. An ASSERT in it
        // leaves only the lambda, so the remaining operations are still tried.
        const auto expect_refused = [&](const auto& result, const char* operation) {
            ASSERT_FALSE(result) << operation << " '" << name << "'";
            EXPECT_EQ(result.error().kind, IoErrorKind::InvalidInput) << operation;
            EXPECT_EQ(result.error().message, "not a plain file name") << operation;
        };
        expect_refused(inner->open_directory(name), "open_directory");
        expect_refused(inner->create_directory(name), "create_directory");
        expect_refused(inner->remove_file(name), "remove_file");
        expect_refused(inner->remove_directory(name), "remove_directory");
        expect_refused(inner->own_attributes(name), "own_attributes");
        expect_refused(inner->open_regular_file(name, FileAccess::Write, FileCreation::CreateNew),
                       "open_regular_file");
        // A rename checks both names. No "x" exists, so InvalidInput in the second call shows that
        // the name is refused before any file is looked up.
        expect_refused(inner->rename(name, *inner, "x"), "rename from");
        expect_refused(inner->rename("x", *inner, name), "rename to");
    }
    // The outer folder is checked too, as "../escape" would land there and not in inner.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"inner"});
    EXPECT_TRUE(names_in(dir / "inner").empty());
}

}  // namespace
}  // namespace tamsel::platform
