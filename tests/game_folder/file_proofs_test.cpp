#include "game_folder/file_proofs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "game_folder/file_proofs_fixture.hpp"

namespace tamsel::game_folder {
namespace {

using namespace file_proofs_test;

// ---- verify_file --------------------------------------------------------------------------------

TEST(VerifyFile, DecidesByExactSizeAndLowerCaseDigest) {
    TempDir dir;
    const auto abc = dir.write("abc", "abc");
    const auto empty = dir.write("empty", "");
    stdfs::create_directory(dir / "folder");
    // Links and FIFOs: linux/file_proofs_test.cpp.
    const auto folder_attributes = platform::own_attributes(dir / "folder");
    ASSERT_TRUE(folder_attributes);
    const auto folder_size = folder_attributes->size;

    std::string upper(abc_digest);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    struct Case {
        const char* name;
        stdfs::path path;
        std::uint64_t size;
        std::string sha256;
        bool expected;
    };
    const Case cases[] = {
        {"right content", abc, 3, std::string(abc_digest), true},
        {"empty file", empty, 0, digest_of(""), true},
        {"one byte short expected", abc, 2, std::string(abc_digest), false},
        {"one byte more expected", abc, 4, std::string(abc_digest), false},
        {"other digest", abc, 3, digest_of("abd"), false},
        {"digest in upper case", abc, 3, upper, false},
        {"digest with a trailing blank", abc, 3, std::string(abc_digest) + " ", false},
        {"missing", dir / "missing", 0, digest_of(""), false},
        {"folder of matching length", dir / "folder", folder_size, digest_of(""), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto verified = verify_file(c.path, c.size, c.sha256);
        ASSERT_TRUE(verified) << verified.error().to_string();
        EXPECT_EQ(*verified, c.expected);
    }
}

std::string upper_case(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Same size, other bytes, the modification time put back.
void rewrite_in_place(const stdfs::path& path) {
    const auto before = stdfs::last_write_time(path);
    {
        std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
        out << "PROVEN";
        ASSERT_TRUE(out.flush());
    }
    stdfs::last_write_time(path, before);
}

// A proof answers only for the node that was read, unchanged since, and the same expectation:
// any rewrite shows in the change time, even when the size and modification time are put back.
// (Where the file system keeps coarser times than the rewrite's distance, the change time does not
// move: that is the case of the proof's date, below.)
TEST(ProvenFiles, AProofHoldsOnlyForTheSameUnchangedFileAndExpectation) {
    using namespace std::chrono_literals;
    const std::string content = "proven content";
    const std::string digest = digest_of(content);
    struct Case {
        const char* what;
        std::function<void(const stdfs::path&)> change;
        std::string expected_digest;
        bool holds;
        bool intact;
        bool shown_by_change_time_only = false;
    };
    const Case cases[] = {
        {"unchanged", [](const stdfs::path&) {}, digest, true, true},
        {"another expectation", [](const stdfs::path&) {}, abc_digest.data(), false, false},
        {"the same digest in upper case", [](const stdfs::path&) {}, upper_case(digest), false,
         false},
        {"same size, other bytes, times put back", rewrite_in_place, digest, false, false, true},
        {"replaced by a copy of itself",
         [&](const stdfs::path& path) {
             const auto copy = path.parent_path() / "copy";
             {
                 std::ofstream out(copy, std::ios::binary);
                 out << content;
                 ASSERT_TRUE(out.flush());
             }
             stdfs::rename(copy, path);
         },
         digest, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const auto path = dir.write("file", content);
        const auto proven = platform::own_attributes(path);
        ASSERT_TRUE(proven);
        ProvenFiles proofs(dated_after_change(path, 1h));
        ASSERT_EQ(verify_file(path, content.size(), digest, &proofs), true);
        c.change(path);
        const auto now = platform::own_attributes(path);
        ASSERT_TRUE(now);
        if (c.shown_by_change_time_only && now->changed == proven->changed) {
            // Times too coarse to show the change: nothing in the attributes can tell.
            continue;
        }
        EXPECT_EQ(proofs.holds(*now, content.size(), c.expected_digest), c.holds);
        EXPECT_EQ(verify_file(path, content.size(), c.expected_digest, &proofs), c.intact);
    }

    // A file that is not intact is never recorded.
    TempDir dir;
    const auto path = dir.write("file", "other content!");
    ProvenFiles proofs(dated_after_change(path, 1h));
    ASSERT_EQ(verify_file(path, content.size(), digest, &proofs), false);
    const auto now = platform::own_attributes(path);
    ASSERT_TRUE(now);
    EXPECT_FALSE(proofs.holds(*now, content.size(), digest));
}

// A stamp without digits below the millisecond comes from a volume that keeps coarse times.
TEST(ProvenFiles, TheGranularityIsJudgedByTheStamp) {
    using namespace std::chrono_literals;
    const struct {
        const char* what;
        std::uint32_t nanoseconds;
        std::chrono::nanoseconds granularity;
    } cases[] = {
        {"whole seconds (FAT, ext2, many shares)", 0, 2s},
        {"half a second", 500'000'000, 2s},
        {"10 ms steps (exFAT)", 120'000'000, 2s},
        {"whole milliseconds", 123'000'000, 2s},
        {"100 ns steps (NTFS)", 123'456'700, 100ms},
        {"nanoseconds (ext4, btrfs, xfs, tmpfs)", 123'456'789, 100ms},
        {"a nanosecond past a second", 1, 100ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(proof_time_granularity(platform::FileTime{1'700'000'000, c.nanoseconds}),
                  c.granularity);
    }
}

// Where time stamps move once per tick, a file rewritten in the tick of its proof keeps every
// attribute it had when it was read. A proof is therefore trusted only when the file last changed
// more than the granularity before the proof began; otherwise the next check reads the bytes.
TEST(ProvenFiles, AProofIsTrustedOnlyForAFileThatChangedWellBeforeIt) {
    using namespace std::chrono_literals;
    const std::string content = "proven content";
    const std::string digest = digest_of(content);
    using Distance = std::function<std::chrono::nanoseconds(std::chrono::nanoseconds)>;
    struct Case {
        const char* what;
        // The proof's distance from the change, given the granularity of the file's stamp.
        Distance proof_after_change;
        bool trusted;
    };
    const Case cases[] = {
        {"in the tick of the change", [](auto) { return 0ns; }, false},
        {"half the granularity after it", [](auto granularity) { return granularity / 2; }, false},
        {"exactly the granularity after it", [](auto granularity) { return granularity; }, false},
        {"just over the granularity after it", [](auto granularity) { return granularity + 1ns; },
         true},
        {"an hour after it", [](auto) { return std::chrono::nanoseconds(1h); }, true},
        {"before it, by a clock behind the file system's",
         [](auto) { return std::chrono::nanoseconds(-1s); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const auto path = dir.write("file", content);
        const auto proven = platform::own_attributes(path);
        ASSERT_TRUE(proven);
        const auto granularity =
            proof_time_granularity(std::max(proven->changed, proven->modified));
        ProvenFiles proofs(dated_after_change(path, c.proof_after_change(granularity)));
        ASSERT_EQ(verify_file(path, content.size(), digest, &proofs), true);
        EXPECT_EQ(proofs.holds(*proven, content.size(), digest), c.trusted);
        if (c.trusted) continue;

        // Rewritten in the same tick: the attributes read as they did when it was proven, and
        // only the bytes show the change.
        rewrite_in_place(path);
        EXPECT_FALSE(proofs.holds(*proven, content.size(), digest));
        EXPECT_EQ(verify_file(path, content.size(), digest, &proofs), false);
    }

    // A modification time later than the change time (set ahead, or all that a volume without
    // change times keeps) dates the file just as well.
    TempDir dir;
    const auto path = dir.write("file", content);
    stdfs::last_write_time(path, stdfs::last_write_time(path) + 1h);
    const auto proven = platform::own_attributes(path);
    ASSERT_TRUE(proven);
    ProvenFiles proofs(dated_after_change(path, 1h));
    ASSERT_EQ(verify_file(path, content.size(), digest, &proofs), true);
    EXPECT_FALSE(proofs.holds(*proven, content.size(), digest));
}

// The moment of a proof is taken before the file is read: a change made at that moment is one the
// read sees, never one the proof vouches against.
TEST(ProvenFiles, AProofIsDatedBeforeTheFileIsRead) {
    using namespace std::chrono_literals;
    const std::string content = "proven content";
    const std::string digest = digest_of(content);
    TempDir dir;
    const auto path = dir.write("file", content);
    const auto late = dated_after_change(path, 1h);
    ProvenFiles proofs([&] {
        rewrite_in_place(path);
        return late();
    });
    EXPECT_EQ(verify_file(path, content.size(), digest, &proofs), false);
    const auto now = platform::own_attributes(path);
    ASSERT_TRUE(now);
    EXPECT_FALSE(proofs.holds(*now, content.size(), digest));
}

TEST(VerifyFile, HashesFilesLongerThanItsBuffer) {
    TempDir dir;
    std::string content = longer_than_the_buffer();
    const auto path = dir.write("big", content);
    // The whole content's digest at once: independent of the file's reading loop. (Against
    // coreutils' own: linux/file_proofs_test.cpp.)
    const auto expected = digest_of(content);
    EXPECT_EQ(verify_file(path, content.size(), expected).value_or(false), true);

    // The last byte changed: same size, another digest.
    content.back() = static_cast<char>(content.back() ^ 1);
    dir.write("big", content);
    EXPECT_EQ(verify_file(path, content.size(), expected).value_or(true), false);
}

}  // namespace
}  // namespace tamsel::game_folder
