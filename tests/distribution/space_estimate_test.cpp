#include "distribution/space_estimate.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "distribution/space_estimate_fixture.hpp"
#include "support/held_root.hpp"
#include "support/links.hpp"

namespace tamsel::distribution {
namespace {

using namespace space_estimate_test;

// ---- the formulas -------------------------------------------------------------------------------

TEST(RequiredInstallSpace, CountsDownloadsCopiesAndBackupsAboveTheReserve) {
    const Release release;
    {
        SCOPED_TRACE("no files");
        TempDir dir;
        EXPECT_EQ(estimate(layout_in(dir), manifest_of({})), reserve);
    }
    {
        SCOPED_TRACE("empty game directory and store: every download, every client copy");
        TempDir dir;
        EXPECT_EQ(estimate(layout_in(dir), release.manifest), reserve + (10 + 30 + 20) + (10 + 20));
    }
    {
        SCOPED_TRACE("everything stored, nothing installed: the client copies");
        TempDir dir;
        const auto layout = layout_in(dir);
        release.fill_store(dir);
        EXPECT_EQ(estimate(layout, release.manifest), reserve + (10 + 20));
    }
    {
        SCOPED_TRACE("release already installed: copy and backup even for unchanged files");
        TempDir dir;
        const auto layout = layout_in(dir);
        release.fill_store(dir);
        release.install(dir);
        EXPECT_EQ(estimate(layout, release.manifest), reserve + 2 * (10 + 20));
    }
    {
        SCOPED_TRACE("older files in place: backups at their current length");
        TempDir dir;
        const auto layout = layout_in(dir);
        dir.write("game/config/options.json", std::string(1000, 'o'));
        dir.write("game/mods/a.jar", "");
        EXPECT_EQ(estimate(layout, release.manifest), reserve + 60 + 30 + 1000);
    }
}

TEST(RequiredInstallSpace, ADamagedStoreEntryIsDeletedAndCountedAsADownload) {
    const Release release;
    TempDir dir;
    const auto layout = layout_in(dir);
    release.fill_store(dir);
    const auto damaged = layout.artifacts_dir / release.manifest.files[1].sha256;
    dir.write("game/.tamsel/artifacts/" + release.manifest.files[1].sha256, "short");
    EXPECT_EQ(estimate(layout, release.manifest), reserve + 30 + (10 + 20));
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(damaged)));
}

TEST(RequiredInstallSpace, ASumBeyondSixtyFourBitsIsASizeMismatch) {
    TempDir dir;
    const auto layout = layout_in(dir);
    auto big = file_for("java/a.zip", "x", FileCategory::Java);
    big.size = UINT64_MAX - reserve;
    // Exactly at the top: the reserve plus the download fills 64 bits.
    EXPECT_EQ(estimate(layout, manifest_of({big})), UINT64_MAX);
    auto one = file_for("java/b.zip", "y", FileCategory::Java);
    EXPECT_EQ(failure_of(layout, manifest_of({big, one})), Kind::SizeMismatch);

    // A client file counts twice: half of the range overflows on its copy.
    auto half = file_for("half.bin", "z");
    half.size = UINT64_MAX / 2;
    EXPECT_EQ(failure_of(layout, manifest_of({half})), Kind::SizeMismatch);
}

// ---- what stands at a client path ---------------------------------------------------------------

TEST(RequiredInstallSpace, AFolderAtAClientPathIsRefusedBeforeAnyDownload) {
    // Links and FIFOs there: linux/space_estimate_test.cpp.
    const Release release;
    TempDir dir;
    const auto layout = layout_in(dir);
    stdfs::create_directories(dir / "game/config/options.json");
    EXPECT_EQ(failure_of(layout, release.manifest), Kind::ReparsePoint);
}

TEST(RequiredInstallSpace, AClientPathMustBePlainNamesSeparatedBySlashes) {
    TempDir dir;
    const auto layout = layout_in(dir);
    // The game directory's own neighbour, which a ".." path would reach.
    dir.write("neighbour.txt", std::string(5000, 'n'));
    using namespace std::string_view_literals;
    for (const std::string_view path :
         {""sv, "/"sv, "a/"sv, "/a"sv, "a//b"sv, "./a"sv, "a/./b"sv, "a/."sv, ".."sv,
          "../neighbour.txt"sv, "a/../../neighbour.txt"sv, "a\\b"sv, "a\0b"sv}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(failure_of(layout, manifest_of({file_for(std::string(path), "x")})),
                  Kind::ReparsePoint);
    }
    // Java files are never placed, so their paths are not judged here.
    EXPECT_EQ(estimate(layout, manifest_of({file_for("../j.zip", "x", FileCategory::Java)})),
              reserve + 1);
    EXPECT_EQ(estimate(layout, manifest_of({file_for(".a/..b/c.", "x")})), reserve + 2);
}

TEST(RequiredInstallSpace, MeasuresEachTargetInItsOwnFolder) {
    // Files of one folder apart, beside the root's and a deeper folder's, each of a length of
    // its own: a target measured in another file's folder would miss or add one of them.
    TempDir dir;
    const auto layout = layout_in(dir);
    const std::vector<std::pair<std::string, std::size_t>> present = {
        {"a/1", 100}, {"a/2", 200}, {"3", 300}, {"a/b/4", 400}, {"a/5", 500}, {"c/a/6", 600}};
    std::vector<ManifestFile> files;
    for (const auto& [path, length] : present) {
        dir.write("game/" + path, std::string(length, 'x'));
        files.push_back(file_for(path, "n"));
    }
    // Missing in a folder that exists, and in one that does not.
    files.push_back(file_for("a/missing", "n"));
    files.push_back(file_for("gone/missing", "n"));
    // Each of the eight: one byte downloaded and one copied.
    EXPECT_EQ(estimate(layout, manifest_of(files)), reserve + 8 * 2 + 2100);
}

// A link in place of any folder below the game directory that a client file or the store lies
// in, or a file where such a folder must be: refused as the apply refuses it, before any
// download, and whatever the link leads to is left byte for byte (its files are not counted, a
// damaged entry there is not deleted).
TEST(RequiredInstallSpace, ALinkOrFileInPlaceOfAFolderOnTheWayIsRefusedBeforeAnyDownload) {
    const Release release;
    const std::string object(40, 'o');
    auto manifest = release.manifest;
    manifest.files.push_back(file_for("assets/objects/00/object.bin", object));
    // What each level holds below it, as the folder a link leads to is filled: the release's
    // files there, longer than the release's, and for the store a damaged entry.
    const std::vector<std::pair<std::string, std::vector<std::string>>> levels = {
        {"mods", {"a.jar"}},
        {"config", {"options.json"}},
        {"assets", {"objects/00/object.bin"}},
        {"assets/objects", {"00/object.bin"}},
        {"assets/objects/00", {"object.bin"}},
        {".tamsel", {"artifacts/" + core::sha256_hex(release.mod).value()}},
    };
    for (const auto& [level, below] : levels) {
        for (const bool link : {true, false}) {
            SCOPED_TRACE(level + (link ? ", a link" : ", a file"));
            TempDir dir;
            const auto layout = layout_in(dir);
            if (link) {
                for (const auto& file : below) dir.write("outside/" + file, std::string(5000, 'd'));
                if (auto none = testing::link_folder(layout.root, level, dir / "outside")) {
                    GTEST_SKIP() << *none;
                }
            } else {
                stdfs::remove_all(layout.root / testing::utf8_path(level));
                dir.write("game/" + level, "a file where a folder must be");
            }
            const auto outside = stdfs::exists(dir / "outside")
                                     ? testing::tree_snapshot(dir / "outside")
                                     : testing::TreeSnapshot{};
            EXPECT_EQ(failure_of(layout, manifest), Kind::ReparsePoint);
            const auto ensured =
                ensure_install_space(testing::held_root(layout.root), layout, manifest);
            ASSERT_FALSE(ensured);
            EXPECT_EQ(ensured.error().kind(), Kind::ReparsePoint);
            if (link) {
                EXPECT_EQ(testing::tree_snapshot(dir / "outside"), outside);
                EXPECT_TRUE(testing::is_link(layout.root / testing::utf8_path(level)));
            }
        }
    }
}

// ---- the comparison -----------------------------------------------------------------------------

TEST(CheckFreeSpace, EqualPassesAndOneByteLessIsInsufficient) {
    struct Case {
        std::uint64_t free_bytes;
        std::uint64_t required;
        bool passes;
    };
    const Case cases[] = {
        {reserve, reserve, true},       {reserve - 1, reserve, false},
        {reserve + 1, reserve, true},   {0, 0, true},
        {UINT64_MAX, UINT64_MAX, true}, {UINT64_MAX - 1, UINT64_MAX, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.free_bytes) + " free, " + std::to_string(c.required));
        const auto checked = check_free_space(c.free_bytes, c.required);
        EXPECT_EQ(checked.has_value(), c.passes);
        if (!checked) {
            EXPECT_EQ(checked.error().kind(), Kind::InsufficientDiskSpace);
        }
    }
}

TEST(EnsureInstallSpace, ComparesTheEstimateWithTheVolumeOfTheGameDirectory) {
    TempDir dir;
    const auto layout = layout_in(dir);
    // No volume has 2^62 bytes free.
    auto huge = file_for("java/a.zip", "x", FileCategory::Java);
    huge.size = std::uint64_t{1} << 62;
    const auto refused =
        ensure_install_space(testing::held_root(layout.root), layout, manifest_of({huge}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), Kind::InsufficientDiskSpace);

    // The estimate's own failure comes first.
    stdfs::create_directories(dir / "game/a");
    const auto blocked = ensure_install_space(testing::held_root(layout.root), layout,
                                              manifest_of({file_for("a", "x")}));
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().kind(), Kind::ReparsePoint);
}

}  // namespace
}  // namespace tamsel::distribution
