// The artifact store and the staging folder against links: ".tamsel", the store's folder or the
// staging folder replaced by a link to a folder outside the game directory, before an operation
// starts or while a download is being committed. Whatever the link points to is never read as an
// entry, and never changed, created in or removed from.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "distribution/artifact_store.hpp"
#include "distribution/artifact_store_fixture.hpp"
#include "distribution/staging_writer.hpp"
#include "support/held_root.hpp"
#include "support/links.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::distribution {

using game_folder::ManagedLayout;

namespace {

using namespace artifact_store_test;
using testing::tree_snapshot;
using testing::TreeSnapshot;

constexpr std::string_view managed_level = ".tamsel";
constexpr std::string_view store_level = ".tamsel/artifacts";
constexpr std::string_view staging_level = ".tamsel/staging";

// A file the store holds intact, and one whose entry is damaged (the lookup deletes it).
const ManifestFile& intact_file() {
    static const ManifestFile file = file_for("mods/intact.jar", "intact bytes");
    return file;
}
const ManifestFile& damaged_file() {
    static const ManifestFile file = file_for("mods/damaged.jar", "damaged bytes");
    return file;
}

std::span<const std::uint8_t> bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The staging-shaped name a download of `file` could have.
std::string part_name_of(const ManifestFile& file) {
    return file.sha256 + ".0123456789abcdef0123456789abcdef.part";
}

// Fills a folder outside the game directory so that an operation sent through a link to it, at
// whichever level the link stands, would find there what it looks for: the entries by their
// digests (one intact, one damaged) and a staging file, both in the folder itself (it stands for
// the store or the staging folder) and in "artifacts" and "staging" below it (it stands for
// ".tamsel").
void fill_outside(const TempDir& dir, std::string_view outside,
                  const std::vector<std::string>& part_names) {
    const std::string base(outside);
    for (const std::string prefix : {"", "artifacts/"}) {
        dir.write(base + "/" + prefix + intact_file().sha256, "intact bytes");
        dir.write(base + "/" + prefix + damaged_file().sha256, "damaged");
    }
    for (const std::string prefix : {"", "staging/"}) {
        for (const auto& name : part_names) dir.write(base + "/" + prefix + name, "partial");
    }
}

// `relative` ("a/b/c") with the folder at `level` ("a/b") renamed to `level` + ".moved".
std::string moved(std::string_view relative, std::string_view level) {
    if (!relative.starts_with(level)) return std::string(relative);
    return std::string(level) + ".moved" + std::string(relative.substr(level.size()));
}

// One operation of the store or the staging, and the levels its walks pass through.
struct Operation {
    const char* what;
    std::vector<std::string_view> levels;
    // The failure it gives; nullopt when it succeeds.
    std::function<std::optional<InstallError>(const ManagedLayout&)> run;
};

std::optional<InstallError> failure_of(auto result) {
    if (result) return std::nullopt;
    return std::move(result.error());
}

std::optional<InstallError> staged_download(const ManagedLayout& layout) {
    const DownloadFolders folders(testing::held_root(layout.root), layout);
    auto writer = StagingWriter::open(folders, intact_file());
    if (!writer) return std::move(writer.error());
    if (auto written = writer->write(bytes("intact bytes")); !written) {
        return std::move(written.error());
    }
    return failure_of(std::move(*writer).finish());
}

const std::vector<Operation>& operations() {
    static const std::vector<Operation> all = {
        {"lookup of an entry intact outside",
         {managed_level, store_level},
         [](const ManagedLayout& layout) {
             return failure_of(
                 lookup_store_artifact(testing::held_root(layout.root), layout, intact_file()));
         }},
        {"lookup of an entry damaged outside",
         {managed_level, store_level},
         [](const ManagedLayout& layout) {
             return failure_of(
                 lookup_store_artifact(testing::held_root(layout.root), layout, damaged_file()));
         }},
        {"the held store",
         {managed_level, store_level},
         [](const ManagedLayout& layout) {
             return failure_of(ArtifactStore::open(testing::held_root(layout.root), layout));
         }},
        {"a staged download and its commit",
         {managed_level, store_level, staging_level},
         staged_download},
        {"the stale-staging sweep",
         {managed_level, staging_level},
         [](const ManagedLayout& layout) {
             return failure_of(remove_stale_staging_files(testing::held_root(layout.root)));
         }},
    };
    return all;
}

// Every operation refuses a link at every level it passes through, before anything is read,
// written or removed there.
TEST(StoreLinks, ALinkAtAnyLevelIsRefusedAndWhatItPointsToIsLeftAsItWas) {
    for (const auto& operation : operations()) {
        for (const auto level : operation.levels) {
            SCOPED_TRACE(std::string(operation.what) + " with a link at " + std::string(level));
            TempDir dir;
            const auto layout = layout_in(dir);
            fill_outside(dir, "outside", {part_name_of(intact_file())});
            if (auto none = testing::link_folder(layout.root, level, dir / "outside")) {
                GTEST_SKIP() << *none;
            }
            const TreeSnapshot before = tree_snapshot(dir / "outside");

            const auto failure = operation.run(layout);
            if (failure) {
                EXPECT_EQ(failure->kind(), Kind::ReparsePoint) << failure->to_string();
            } else {
                ADD_FAILURE() << "not refused";
            }
            EXPECT_EQ(tree_snapshot(dir / "outside"), before);
        }
    }
}

// A level the operation does not pass through may be a link: the operation still works on the
// real folders.
TEST(StoreLinks, ALinkBesideTheFoldersAnOperationUsesDoesNotStopIt) {
    TempDir dir;
    const auto layout = layout_in(dir);
    put_in_store(layout, intact_file().sha256, "intact bytes");
    fill_outside(dir, "outside", {part_name_of(intact_file())});
    if (auto none = testing::link_folder(layout.root, staging_level, dir / "outside")) {
        GTEST_SKIP() << *none;
    }
    const TreeSnapshot before = tree_snapshot(dir / "outside");
    const auto found =
        lookup_store_artifact(testing::held_root(layout.root), layout, intact_file());
    ASSERT_TRUE(found) << found.error().to_string();
    EXPECT_EQ(found->value_or(""), layout.artifacts_dir / intact_file().sha256);
    EXPECT_EQ(tree_snapshot(dir / "outside"), before);
}

// ---- swaps while the folders are held ----------------------------------------------------------

// Moves the folder at `level` below `root` aside (within the game directory, to `level` +
// ".moved") and puts a link to `outside` in its place. nullopt once done; else why this system
// cannot (a folder with open handles below it may not be movable).
std::optional<std::string> swap_for_link(const stdfs::path& root, std::string_view level,
                                         const stdfs::path& outside) {
    const auto place = root / testing::utf8_path(level);
    std::error_code error;
    stdfs::rename(place, root / testing::utf8_path(moved(level, level)), error);
    if (error) return "an open folder cannot be moved here: " + error.message();
    return testing::try_make_link(place, outside, true);
}

std::expected<void, IoError> refuse_rename(const platform::Directory&, std::string_view,
                                           const platform::Directory&, std::string_view) {
    return std::unexpected(IoError::raised(platform::IoErrorKind::PermissionDenied, "refused"));
}

class StagingSwapTest : public ::testing::Test {
protected:
    void TearDown() override { set_staging_rename_for_testing(nullptr); }
};

// The writer renames and deletes through the folders it holds: a link put in the place of one of
// them after the staging file was made sends neither the file, nor its deletion, nor the check of
// a copy already in the store outside.
TEST_F(StagingSwapTest, AFolderSwappedForALinkAfterTheFileWasMadeKeepsTheFileInside) {
    for (const bool refuse : {false, true}) {
        set_staging_rename_for_testing(refuse ? &refuse_rename : nullptr);
        for (const auto level : {managed_level, store_level, staging_level}) {
            SCOPED_TRACE(std::string(refuse ? "rename refused" : "renamed") + ", swapped at " +
                         std::string(level));
            TempDir dir;
            const auto layout = layout_in(dir);
            const DownloadFolders folders(testing::held_root(layout.root), layout);
            auto writer = StagingWriter::open(folders, intact_file());
            ASSERT_TRUE(writer) << writer.error().to_string();
            ASSERT_TRUE(writer->write(bytes("intact bytes")));
            // Outside, a staging file of the writer's very name, and an intact copy of the entry
            // that a check through the link would accept.
            const std::string part_name = writer->part_path().filename().string();
            fill_outside(dir, "outside", {part_name});
            if (auto none = swap_for_link(layout.root, level, dir / "outside")) {
                GTEST_SKIP() << *none;
            }
            const TreeSnapshot before = tree_snapshot(dir / "outside");

            const auto finished = std::move(*writer).finish();

            EXPECT_EQ(tree_snapshot(dir / "outside"), before);
            const auto real_store = layout.root / moved(store_level, level);
            const auto real_staging = layout.root / moved(staging_level, level);
            // The held staging folder is empty either way: the file was moved or deleted there.
            EXPECT_EQ(testing::names_in(real_staging), std::vector<std::string>{});
            if (refuse) {
                ASSERT_FALSE(finished);
                EXPECT_EQ(finished.error().kind(), Kind::Io);
                EXPECT_EQ(testing::names_in(real_store), std::vector<std::string>{});
            } else {
                ASSERT_TRUE(finished) << finished.error().to_string();
                EXPECT_EQ(testing::read_file(real_store / intact_file().sha256), "intact bytes");
            }
        }
    }
}

// A worker's held store keeps looking up in the folder it reached, whatever stands in its place
// (or in the place of ".tamsel") later: an entry outside is neither found nor deleted.
TEST(StoreLinks, AHeldStoreLooksUpInTheFolderItReached) {
    for (const auto level : {managed_level, store_level}) {
        SCOPED_TRACE(level);
        TempDir dir;
        const auto layout = layout_in(dir);
        put_in_store(layout, damaged_file().sha256, "damaged");
        auto store = ArtifactStore::open(testing::held_root(layout.root), layout);
        ASSERT_TRUE(store) << store.error().to_string();

        fill_outside(dir, "outside", {});
        if (auto none = swap_for_link(layout.root, level, dir / "outside")) GTEST_SKIP() << *none;
        const TreeSnapshot before = tree_snapshot(dir / "outside");

        const auto intact = store->lookup(intact_file());
        ASSERT_TRUE(intact) << intact.error().to_string();
        EXPECT_FALSE(intact->has_value());
        const auto damaged = store->lookup(damaged_file());
        ASSERT_TRUE(damaged) << damaged.error().to_string();
        EXPECT_FALSE(damaged->has_value());

        EXPECT_EQ(tree_snapshot(dir / "outside"), before);
        // The damaged entry went from the held folder.
        EXPECT_EQ(testing::names_in(layout.root / moved(store_level, level)),
                  std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace tamsel::distribution
