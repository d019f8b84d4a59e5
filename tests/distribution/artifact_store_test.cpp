/*
 * Checks the artifact store, a folder whose entries are named by the SHA-256 of their content,
 * using real files in a temporary managed layout. A lookup can end in three ways: an intact entry
 * gives its path, an absent or damaged one gives an empty optional, and a folder or a name that is
 * not a digest gives an error. The same rules are then followed through a store held open and
 * through the search by manifest path; reads with a size limit come last. Each test or case builds
 * its own TempDir, so no entry carries over to the next.
 */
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
#include "support/held_root.hpp"

namespace tamsel::distribution {
namespace {

using namespace artifact_store_test;

// symlink_status does not follow links, so a link whose target is gone still counts as an entry
// here; exists(path) alone would call it absent.
bool entry_exists(const stdfs::path& path) {
    return stdfs::exists(stdfs::symlink_status(path));
}

// ---- the store ----------------------------------------------------------------------------------

TEST(LookupStoreArtifact, FindsAnIntactEntryAndNothingWhenAbsent) {
    TempDir dir;
    const auto layout = layout_in(dir);
    const auto file = file_for("mods/a.jar", "jar bytes");
    const auto absent = lookup_store_artifact(testing::held_root(layout.root), layout, file);
    // Two layers are checked: the outer result says whether the lookup worked, the inner optional
    // whether it found an entry. Absence is a success with an empty optional.
    ASSERT_TRUE(absent);
    EXPECT_FALSE(absent->has_value());

    put_in_store(layout, file.sha256, "jar bytes");
    const auto found = lookup_store_artifact(testing::held_root(layout.root), layout, file);
    ASSERT_TRUE(found);
    // value_or turns a miss into an empty path, so a failed lookup shows up as a mismatch;
    // dereferencing an empty optional would be undefined behaviour.
    EXPECT_EQ(found->value_or(""), layout.artifacts_dir / file.sha256);
    EXPECT_EQ(store_entry_path(layout, file.sha256), layout.artifacts_dir / file.sha256);
}

TEST(LookupStoreArtifact, ADamagedEntryIsDeletedAndReportedAbsent) {
    const auto file = file_for("mods/a.jar", "jar bytes");
    struct Case {
        const char* name;
        std::function<void(const ManagedLayout&)> make;
    };
    // The record expects nine bytes. The first two cases store eight and ten, which the size alone
    // gives away; the third stores nine again, so only the digest can tell.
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
        // Without a second entry, a lookup that emptied the whole folder would pass this test too.
        put_in_store(layout, digest_of("other"), "other");
        const auto looked_up = lookup_store_artifact(testing::held_root(layout.root), layout, file);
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
    // The name is a proper digest here, so the refusal can only come from the entry being a
    // folder.
    stdfs::create_directory(layout.artifacts_dir / folder.sha256);

    // Swaps only the digest; the size stays that of "abc", so the name is the one thing wrong with
    // the record.
    const auto named = [](std::string path, std::string sha256) {
        auto file = file_for(std::move(path), "abc");
        file.sha256 = std::move(sha256);
        return file;
    };
    // Joined to the store folder, this name would climb to its parent, so it has to be refused
    // before it is used as a path.
    const auto escaping = named("c", "../managed-state.json");
    // The digest of "abc" in capitals: a name must be in lower-case hex, even where the value is
    // right.
    const auto upper =
        named("d", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");

    for (const auto* file : {&folder, &escaping, &upper}) {
        SCOPED_TRACE(file->path);
        const auto looked_up =
            lookup_store_artifact(testing::held_root(layout.root), layout, *file);
        ASSERT_FALSE(looked_up);
        // One error kind covers both the folder and the malformed names.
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
        // The game directory itself goes after the command opened it.
        const auto game = testing::held_root(layout.root);
        stdfs::remove_all(layout.root / gone);
        const auto looked_up = lookup_store_artifact(game, layout, file);
        // A lookup takes a folder missing on the way as "no entry", so a caller can go on as for
        // any absent file.
        ASSERT_TRUE(looked_up) << looked_up.error().to_string();
        EXPECT_FALSE(looked_up->has_value());
        // Held, the store must be there: its absence is the system's NotFound.
        const auto held = ArtifactStore::open(game, layout);
        ASSERT_FALSE(held);
        // Asserted, not just expected, because the next line dereferences io_error().
        ASSERT_EQ(held.error().kind(), Kind::Io);
        EXPECT_EQ(held.error().io_error()->kind, platform::IoErrorKind::NotFound);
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

    auto store = ArtifactStore::open(testing::held_root(layout.root), layout);
    ASSERT_TRUE(store) << store.error().to_string();
    const auto found = store->lookup(file, &proofs);
    ASSERT_TRUE(found) << found.error().to_string();
    EXPECT_EQ(found->value_or(""), entry);
    // The attributes are read through the full path, not the held folder, because the proof has to
    // match what a later check by path will see.
    const auto own = platform::own_attributes(entry);
    ASSERT_TRUE(own);
    EXPECT_TRUE(proofs.holds(*own, file.size, file.sha256));

    // The held folder keeps answering: a damaged entry found later is deleted from it.
    put_in_store(layout, file.sha256, "jar BYTES");
    // No proofs are passed this time, and the damage keeps the size at nine bytes, so only reading
    // the content can reveal it.
    const auto damaged = store->lookup(file);
    ASSERT_TRUE(damaged) << damaged.error().to_string();
    EXPECT_FALSE(damaged->has_value());
    EXPECT_FALSE(entry_exists(entry));
}

// ---- manifest records by path -------------------------------------------------------------------

TEST(VerifiedArtifactForPath, GivesTheEntryWithItsRecordOrSaysWhatIsMissing) {
    TempDir dir;
    const auto layout = layout_in(dir);
    const std::vector<ManifestFile> files = {
        file_for("config/x.txt", "x"),
        file_for("java/runtime.zip", "zip bytes", FileCategory::Java),
    };

    // Paths are compared exactly: "JAVA/runtime.zip" is not the listed "java/runtime.zip".
    const auto not_listed = verified_artifact_for_path(testing::held_root(layout.root), layout,
                                                       files, "JAVA/runtime.zip");
    ASSERT_FALSE(not_listed);
    EXPECT_EQ(not_listed.error().kind(), Kind::NotInManifest);

    // Listed, but not in the store. Unlike a plain lookup, this function reports absence as an
    // error, of a different kind from an unlisted path.
    const auto absent = verified_artifact_for_path(testing::held_root(layout.root), layout, files,
                                                   "java/runtime.zip");
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().kind(), Kind::ArtifactMissing);

    // Eight of the nine bytes: a damaged entry is deleted and then reported just as if it had
    // never been there.
    put_in_store(layout, files[1].sha256, "zip byte");
    const auto damaged = verified_artifact_for_path(testing::held_root(layout.root), layout, files,
                                                    "java/runtime.zip");
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error().kind(), Kind::ArtifactMissing);
    EXPECT_FALSE(entry_exists(layout.artifacts_dir / files[1].sha256));

    put_in_store(layout, files[1].sha256, "zip bytes");
    const auto found = verified_artifact_for_path(testing::held_root(layout.root), layout, files,
                                                  "java/runtime.zip");
    ASSERT_TRUE(found) << found.error().to_string();
    EXPECT_EQ(found->path, layout.artifacts_dir / files[1].sha256);
    // The whole record comes back with the path, so the caller has the size, digest and category
    // without searching again.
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
    // The limit is inclusive: ten bytes pass at 10 and are refused whole at 9, not cut to nine. An
    // empty file gives an empty string, which differs from nullopt. The folder's limit of 1 << 20
    // is generous so that size cannot be the reason for its refusal.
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
