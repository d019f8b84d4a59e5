#include "distribution/artifact_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "distribution/artifact_store_fixture.hpp"

namespace tamsel::distribution {
namespace {

using namespace artifact_store_test;

bool entry_exists(const stdfs::path& path) {
    return stdfs::exists(stdfs::symlink_status(path));
}

// ---- verify_file --------------------------------------------------------------------------------

TEST(VerifyFile, DecidesByExactSizeAndLowerCaseDigest) {
    TempDir dir;
    const auto abc = dir.write("abc", "abc");
    const auto empty = dir.write("empty", "");
    stdfs::create_directory(dir / "folder");
    // Links and FIFOs: linux/artifact_store_test.cpp.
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

// A clock that dates every proof `after` the file's own last change, as read when the proof
// begins: `after` well above the granularity stands for a file written long before.
ProvenFiles::Clock dated_after_change(const stdfs::path& path, std::chrono::nanoseconds after) {
    return [path, after] {
        const auto own = platform::own_attributes(path);
        EXPECT_TRUE(own);
        const auto changed = own ? own->changed : platform::FileTime{};
        const auto total = std::chrono::nanoseconds(changed.nanoseconds) + after;
        const auto seconds = std::chrono::floor<std::chrono::seconds>(total);
        return platform::FileTime{changed.seconds + seconds.count(),
                                  static_cast<std::uint32_t>((total - seconds).count())};
    };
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
        EXPECT_EQ(proofs.holds(path, *now, content.size(), c.expected_digest), c.holds);
        EXPECT_EQ(verify_file(path, content.size(), c.expected_digest, &proofs), c.intact);
    }

    // A file that is not intact is never recorded.
    TempDir dir;
    const auto path = dir.write("file", "other content!");
    ProvenFiles proofs(dated_after_change(path, 1h));
    ASSERT_EQ(verify_file(path, content.size(), digest, &proofs), false);
    const auto now = platform::own_attributes(path);
    ASSERT_TRUE(now);
    EXPECT_FALSE(proofs.holds(path, *now, content.size(), digest));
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
        EXPECT_EQ(proofs.holds(path, *proven, content.size(), digest), c.trusted);
        if (c.trusted) continue;

        // Rewritten in the same tick: the attributes read as they did when it was proven, and
        // only the bytes show the change.
        rewrite_in_place(path);
        EXPECT_FALSE(proofs.holds(path, *proven, content.size(), digest));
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
    EXPECT_FALSE(proofs.holds(path, *proven, content.size(), digest));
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
    EXPECT_FALSE(proofs.holds(path, *now, content.size(), digest));
}

TEST(VerifyFile, HashesFilesLongerThanItsBuffer) {
    TempDir dir;
    // Two whole buffers and a partial one, with content that differs from block to block.
    std::string content;
    for (std::size_t i = 0; i < 2 * verify_buffer_size + 12345; ++i) {
        content.push_back(static_cast<char>((i * 7919) >> 3));
    }
    const auto path = dir.write("big", content);
    // The whole content's digest at once: independent of the file's reading loop. (Against
    // coreutils' own: linux/artifact_store_test.cpp.)
    const auto expected = digest_of(content);
    EXPECT_EQ(verify_file(path, content.size(), expected).value_or(false), true);

    // The last byte changed: same size, another digest.
    content.back() = static_cast<char>(content.back() ^ 1);
    dir.write("big", content);
    EXPECT_EQ(verify_file(path, content.size(), expected).value_or(true), false);
}

// ---- the store ----------------------------------------------------------------------------------

TEST(LookupStoreArtifact, FindsAnIntactEntryAndNothingWhenAbsent) {
    TempDir dir;
    const auto layout = layout_in(dir);
    const auto file = file_for("mods/a.jar", "jar bytes");
    const auto absent = lookup_store_artifact(layout, file);
    ASSERT_TRUE(absent);
    EXPECT_FALSE(absent->has_value());

    put_in_store(layout, file.sha256, "jar bytes");
    const auto found = lookup_store_artifact(layout, file);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->value_or(""), layout.artifacts_dir / file.sha256);
    EXPECT_EQ(store_entry_path(layout, file.sha256), layout.artifacts_dir / file.sha256);
}

TEST(LookupStoreArtifact, ADamagedEntryIsDeletedAndReportedAbsent) {
    const auto file = file_for("mods/a.jar", "jar bytes");
    struct Case {
        const char* name;
        std::function<void(const ManagedLayout&)> make;
    };
    const Case cases[] = {
        {"truncated by one byte",
         [&](const ManagedLayout& layout) { put_in_store(layout, file.sha256, "jar byte"); }},
        {"one byte too long",
         [&](const ManagedLayout& layout) { put_in_store(layout, file.sha256, "jar bytes!"); }},
        {"same size, other content",
         [&](const ManagedLayout& layout) { put_in_store(layout, file.sha256, "jar BYTES"); }},
        // A FIFO: linux/artifact_store_test.cpp.
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto layout = layout_in(dir);
        c.make(layout);
        put_in_store(layout, digest_of("other"), "other");
        const auto looked_up = lookup_store_artifact(layout, file);
        ASSERT_TRUE(looked_up) << looked_up.error().to_string();
        EXPECT_FALSE(looked_up->has_value());
        // Only the damaged entry went; its neighbour stays.
        EXPECT_EQ(testing::names_in(layout.artifacts_dir),
                  (std::vector<std::string>{digest_of("other")}));
    }
}

TEST(LookupStoreArtifact, FoldersAndNamesThatAreNotDigestsAreRefusedAndLeftAlone) {
    // Links: linux/artifact_store_test.cpp.
    TempDir dir;
    const auto layout = layout_in(dir);
    const auto folder = file_for("b", "folder");
    stdfs::create_directory(layout.artifacts_dir / folder.sha256);

    const auto named = [](std::string path, std::string sha256) {
        auto file = file_for(std::move(path), "abc");
        file.sha256 = std::move(sha256);
        return file;
    };
    const auto escaping = named("c", "../managed-state.json");
    const auto upper =
        named("d", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");

    for (const auto* file : {&folder, &escaping, &upper}) {
        SCOPED_TRACE(file->path);
        const auto looked_up = lookup_store_artifact(layout, *file);
        ASSERT_FALSE(looked_up);
        EXPECT_EQ(looked_up.error().kind(), Kind::ReparsePoint);
    }
    EXPECT_TRUE(stdfs::is_directory(layout.artifacts_dir / folder.sha256));
}

TEST(LookupStoreArtifact, AStoreThatIsNotThereHoldsNoEntry) {
    const auto file = file_for("mods/a.jar", "jar bytes");
    for (const std::string_view gone : {".tamsel/artifacts", ".tamsel", ""}) {
        SCOPED_TRACE(gone.empty() ? "the game directory" : gone);
        TempDir dir;
        const auto layout = layout_in(dir);
        stdfs::remove_all(layout.root / gone);
        const auto looked_up = lookup_store_artifact(layout, file);
        ASSERT_TRUE(looked_up) << looked_up.error().to_string();
        EXPECT_FALSE(looked_up->has_value());
        // Held, the store must be there: its absence is the system's NotFound.
        const auto held = ArtifactStore::open(layout);
        ASSERT_FALSE(held);
        ASSERT_EQ(held.error().kind(), Kind::Io);
        EXPECT_EQ(held.error().io_error()->kind, errors::IoErrorKind::NotFound);
    }
}

// The held store's entries are shown, and proven, under the same paths as every other check of
// them (the transaction's verify_file of store_entry_path), so a proof made by a download
// worker's lookup answers the transaction's later check without a second read.
TEST(ArtifactStore, LooksUpAndProvesEntriesUnderTheirStorePaths) {
    TempDir dir;
    const auto layout = layout_in(dir);
    const auto file = file_for("mods/a.jar", "jar bytes");
    put_in_store(layout, file.sha256, "jar bytes");
    const auto entry = store_entry_path(layout, file.sha256);
    ProvenFiles proofs(dated_after_change(entry, std::chrono::hours(1)));

    auto store = ArtifactStore::open(layout);
    ASSERT_TRUE(store) << store.error().to_string();
    const auto found = store->lookup(file, &proofs);
    ASSERT_TRUE(found) << found.error().to_string();
    EXPECT_EQ(found->value_or(""), entry);
    const auto own = platform::own_attributes(entry);
    ASSERT_TRUE(own);
    EXPECT_TRUE(proofs.holds(entry, *own, file.size, file.sha256));

    // The held folder keeps answering: a damaged entry found later is deleted from it.
    put_in_store(layout, file.sha256, "jar BYTES");
    const auto damaged = store->lookup(file);
    ASSERT_TRUE(damaged) << damaged.error().to_string();
    EXPECT_FALSE(damaged->has_value());
    EXPECT_FALSE(entry_exists(entry));
}

// ---- manifest records by path -------------------------------------------------------------------

TEST(FindManifestFile, MatchesTheWholePathByteForByteAndTakesTheFirst) {
    std::vector<ManifestFile> files = {file_for("mods/A.jar", "1"), file_for("mods/a.jar", "2"),
                                       file_for("mods/a.jar", "3")};
    EXPECT_EQ(find_manifest_file(files, "mods/a.jar"), &files[1]);
    EXPECT_EQ(find_manifest_file(files, "mods/A.jar"), &files[0]);
    for (const std::string_view missing : {"MODS/A.JAR", "mods/a.ja", "mods/a.jar ", "a.jar", ""}) {
        EXPECT_EQ(find_manifest_file(files, missing), nullptr) << missing;
    }
    EXPECT_EQ(find_manifest_file({}, "mods/a.jar"), nullptr);
}

TEST(VerifiedArtifactForPath, GivesTheEntryWithItsRecordOrSaysWhatIsMissing) {
    TempDir dir;
    const auto layout = layout_in(dir);
    const std::vector<ManifestFile> files = {
        file_for("config/x.txt", "x"),
        file_for("java/runtime.zip", "zip bytes", FileCategory::Java),
    };

    const auto not_listed = verified_artifact_for_path(layout, files, "JAVA/runtime.zip");
    ASSERT_FALSE(not_listed);
    EXPECT_EQ(not_listed.error().kind(), Kind::NotInManifest);

    const auto absent = verified_artifact_for_path(layout, files, "java/runtime.zip");
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().kind(), Kind::ArtifactMissing);

    put_in_store(layout, files[1].sha256, "zip byte");
    const auto damaged = verified_artifact_for_path(layout, files, "java/runtime.zip");
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error().kind(), Kind::ArtifactMissing);
    EXPECT_FALSE(entry_exists(layout.artifacts_dir / files[1].sha256));

    put_in_store(layout, files[1].sha256, "zip bytes");
    const auto found = verified_artifact_for_path(layout, files, "java/runtime.zip");
    ASSERT_TRUE(found) << found.error().to_string();
    EXPECT_EQ(found->path, layout.artifacts_dir / files[1].sha256);
    EXPECT_EQ(found->file, files[1]);
}

// ---- bounded reads ------------------------------------------------------------------------------

TEST(ReadFileLimited, GivesTheWholeContentUpToTheLimitAndNothingOtherwise) {
    TempDir dir;
    const auto ten = dir.write("ten", "0123456789");
    const auto empty = dir.write("empty", "");
    stdfs::create_directory(dir / "folder");
    // Links and FIFOs: linux/artifact_store_test.cpp.

    struct Case {
        const char* name;
        stdfs::path path;
        std::uint64_t limit;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"at the limit", ten, 10, "0123456789"},
        {"below the limit", ten, 11, "0123456789"},
        {"one byte over", ten, 9, std::nullopt},
        {"empty with limit 0", empty, 0, ""},
        {"missing", dir / "missing", 10, std::nullopt},
        {"folder", dir / "folder", 1 << 20, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_file_limited(c.path, c.limit), c.expected);
    }
}

}  // namespace
}  // namespace tamsel::distribution
