#include "game_folder/archive_extraction.hpp"

#include <gtest/gtest.h>

#include <zip.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "game_folder/game_folder.hpp"
#include "platform/fs.hpp"
#include "support/held_root.hpp"
#include "support/links.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_writer.hpp"

namespace tamsel::game_folder {
namespace {

namespace fs = std::filesystem;
using Kind = ExtractionError::Kind;
using platform::IoErrorKind;
using tamsel::testing::held_root;
using tamsel::testing::link_folder;
using tamsel::testing::names_in;
using tamsel::testing::read_file;
using tamsel::testing::TempDir;
using tamsel::testing::tree_snapshot;
using tamsel::testing::write_zip;
using tamsel::testing::zip_file_entry;
using tamsel::testing::zip_folder_entry;
using tamsel::testing::ZipEntry;

// Small limits, so that the cases show they are the rules' and not fixed ones.
constexpr ExtractionRules in_top_folder{
    .max_entry_size = 1000,
    .max_total_size = 1500,
    .strip_top_folder = true,
    .refuse_colliding_names = true,
};
constexpr ExtractionRules as_they_are{
    .max_entry_size = 1000,
    .max_total_size = 1500,
    .strip_top_folder = false,
    .refuse_colliding_names = false,
};

FreeSpaceProbe plenty() {
    return [](const fs::path&) -> std::expected<std::uint64_t, FolderError> {
        return std::uint64_t{1} << 40;
    };
}
FreeSpaceProbe none() {
    return [](const fs::path&) -> std::expected<std::uint64_t, FolderError> { return 0; };
}

// A game directory with an archive in it and a destination folder the extraction creates.
class ZipExtraction : public ::testing::Test {
protected:
    std::expected<void, ExtractionError> extract(const std::vector<ZipEntry>& entries,
                                                 const ExtractionRules& rules,
                                                 const FreeSpaceProbe& probe = plenty()) {
        fs::remove_all(destination_);
        write_zip(archive_, entries);
        return extract_zip_archive(held_root(base_), archive_, base_, destination_, rules, probe);
    }

    TempDir dir_;
    fs::path base_ = dir_.path();
    fs::path destination_ = dir_ / "tools/out";
    fs::path archive_ = dir_ / "archive.zip";
};

// A stored entry whose headers claim `size` bytes (it holds none).
ZipEntry claimed(std::string name, std::uint32_t size) {
    ZipEntry entry = zip_file_entry(std::move(name), "");
    entry.size = size;
    entry.compressed_size = size;
    return entry;
}

// What one archive gives under each of the two rule sets: the names at the destination's top, or
// the kind of failure (and for Folder and File, the kind of what it holds).
struct Outcome {
    std::optional<std::vector<std::string>> names = std::nullopt;
    Kind kind = Kind::UnsafePath;
    std::optional<FolderError::Kind> folder = std::nullopt;
    std::optional<IoErrorKind> io = std::nullopt;
};

Outcome extracted(std::vector<std::string> names) {
    return Outcome{.names = std::move(names)};
}
Outcome refused(Kind kind) {
    return Outcome{.kind = kind};
}

void expect_outcome(const std::expected<void, ExtractionError>& result, const Outcome& expected,
                    const fs::path& destination) {
    if (expected.names) {
        ASSERT_TRUE(result) << result.error().to_string();
        EXPECT_EQ(names_in(destination), *expected.names);
        return;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), expected.kind) << result.error().to_string();
    if (expected.folder) {
        EXPECT_EQ(result.error().folder_error()->kind, *expected.folder);
    }
    if (expected.io) {
        EXPECT_EQ(result.error().io_error()->kind, *expected.io);
    }
}

TEST_F(ZipExtraction, TheRulesDecideTopFoldersAndCollidingNames) {
    struct Row {
        const char* what;
        std::vector<ZipEntry> entries;
        Outcome in_top_folder;
        Outcome as_they_are;
    };
    const Row rows[] = {
        {"one top folder",
         {zip_folder_entry("top"), zip_file_entry("top/a", "a"), zip_file_entry("top/sub/b", "b")},
         extracted({"a", "sub"}),
         extracted({"top"})},
        {"a file beside the top folder",
         {zip_file_entry("top/a", "a"), zip_file_entry("readme", "r")},
         refused(Kind::UnsafePath),
         extracted({"readme", "top"})},
        {"two top folders",
         {zip_file_entry("one/a", "a"), zip_file_entry("two/b", "b")},
         refused(Kind::UnsafePath),
         extracted({"one", "two"})},
        {"a file alone", {zip_file_entry("a", "a")}, refused(Kind::UnsafePath), extracted({"a"})},
        {"the same name twice",
         {zip_file_entry("top/x", "1"), zip_file_entry("top/x", "2")},
         refused(Kind::UnsafePath),
         {.kind = Kind::File, .io = IoErrorKind::AlreadyExists}},
        {"a folder, then a file of its name",
         {zip_folder_entry("top/x"), zip_file_entry("top/x", "2")},
         refused(Kind::UnsafePath),
         {.kind = Kind::File, .io = IoErrorKind::AlreadyExists}},
        {"a file, then an entry below it",
         {zip_file_entry("top/x", "1"), zip_file_entry("top/x/y", "2")},
         refused(Kind::UnsafePath),
         {.kind = Kind::Folder, .folder = FolderError::Kind::UnsafePath}},
        {"names that differ in case only",
         {zip_file_entry("top/Bin/x", "1"), zip_file_entry("top/bin/x", "2")},
         refused(Kind::UnsafePath),
         extracted({"top"})},
        // Common to both: a name with no parts left.
        {"nothing left",
         {zip_folder_entry("top/..")},
         refused(Kind::UnsafePath),
         refused(Kind::UnsafePath)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        {
            SCOPED_TRACE("in a top folder");
            expect_outcome(extract(row.entries, in_top_folder), row.in_top_folder, destination_);
        }
        {
            SCOPED_TRACE("as they are");
            expect_outcome(extract(row.entries, as_they_are), row.as_they_are, destination_);
        }
    }
}

TEST_F(ZipExtraction, PathsAreKeptWholeWithoutATopFolder) {
    ASSERT_TRUE(extract({zip_file_entry("top/bin/tool", "#!/bin/sh\n", 0100755),
                         zip_file_entry("./top/../data/x", "x")},
                        as_they_are));
    EXPECT_EQ(read_file(destination_ / "top/bin/tool"), "#!/bin/sh\n");
    EXPECT_EQ(read_file(destination_ / "data/x"), "x");
    EXPECT_EQ(fs::status(destination_ / "top/bin/tool").permissions() & fs::perms::mask,
              fs::perms(0755));
}

TEST_F(ZipExtraction, SizeLimitsAreTheRules) {
    struct Row {
        const char* what;
        std::vector<ZipEntry> entries;
        bool within;
    };
    const Row rows[] = {
        {"an entry at the limit", {claimed("top/a", 1000)}, true},
        {"an entry a byte above", {claimed("top/a", 1001)}, false},
        {"the sum at the limit", {claimed("top/a", 1000), claimed("top/b", 500)}, true},
        {"the sum a byte above", {claimed("top/a", 1000), claimed("top/b", 501)}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        for (const auto* rules : {&in_top_folder, &as_they_are}) {
            const auto result = extract(row.entries, *rules, none());
            ASSERT_FALSE(result);
            if (row.within) {
                ASSERT_EQ(result.error().kind(), Kind::Folder);
                EXPECT_EQ(result.error().folder_error()->kind,
                          FolderError::Kind::InsufficientDiskSpace);
            } else {
                EXPECT_EQ(result.error().kind(), Kind::ArchiveLimits);
            }
            EXPECT_FALSE(fs::exists(destination_));
        }
    }
}

// The reader's refusals keep its number, and a system failure only when one lies behind them, so
// a caller can tell a damaged archive from a failing disk.
TEST_F(ZipExtraction, ReaderRefusalsCarryTheReadersNumber) {
    auto encrypted = zip_file_entry("top/a", "a");
    encrypted.flags = 1;
    auto extracted_encrypted = extract({encrypted}, as_they_are);
    ASSERT_EQ(extracted_encrypted.error().kind(), Kind::Reader);
    EXPECT_EQ(extracted_encrypted.error().reader_error()->code, ZIP_ER_NOPASSWD);
    EXPECT_EQ(extracted_encrypted.error().reader_error()->system, std::nullopt);

    dir_.write("archive.zip", "PK but not really an archive");
    const auto garbage =
        extract_zip_archive(held_root(base_), archive_, base_, destination_, as_they_are, plenty());
    ASSERT_EQ(garbage.error().kind(), Kind::Reader);
    EXPECT_EQ(garbage.error().reader_error()->code, ZIP_ER_NOZIP);
    EXPECT_EQ(garbage.error().reader_error()->system, std::nullopt);

    const auto missing = extract_zip_archive(held_root(base_), dir_ / "absent.zip", base_,
                                             destination_, as_they_are, plenty());
    ASSERT_EQ(missing.error().kind(), Kind::ArchiveFile);
    EXPECT_EQ(missing.error().io_error()->kind, IoErrorKind::NotFound);
    EXPECT_FALSE(fs::exists(destination_));
}

// A folder a link is made to stand for, outside the game directory, holding a file of a name the
// extraction writes (and so would meet there) and lacking another it would create there.
struct Outside {
    TempDir dir;
    tamsel::testing::TreeSnapshot before;
};

// What the planted-link cases extract: "top/sub/b" first, so that an extraction sent through a
// link would create a file outside before meeting the one that stands there.
std::vector<ZipEntry> planted_link_entries() {
    return {zip_file_entry("top/sub/b", "archive b"), zip_file_entry("top/a", "archive a")};
}

// A link at any level from the game directory down into the destination (on the way to it, the
// destination itself, a folder the archive's entries go into) stops the extraction as one, and
// the folder it stands for is left byte for byte as it was.
TEST_F(ZipExtraction, APlantedLinkAtAnyLevelIsRefusedAndWhatItLeadsToKept) {
    struct Row {
        const char* level;
        // Where the archive's "top/a" would land below the link.
        const char* tempting;
    };
    const Row rows[] = {
        {"tools", "out/top/a"},
        {"tools/out", "top/a"},
        {"tools/out/top", "a"},
    };
    write_zip(archive_, planted_link_entries());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.level);
        fs::remove_all(dir_ / "tools");
        Outside outside;
        outside.dir.write(row.tempting, "outside a");
        outside.dir.write("kept.txt", "kept");
        outside.before = tree_snapshot(outside.dir.path());
        if (auto none = link_folder(base_, row.level, outside.dir.path())) GTEST_SKIP() << *none;

        const auto result = extract_zip_archive(held_root(base_), archive_, base_, destination_,
                                                as_they_are, plenty());
        ASSERT_FALSE(result);
        ASSERT_EQ(result.error().kind(), Kind::Folder) << result.error().to_string();
        EXPECT_EQ(result.error().folder_error()->kind, FolderError::Kind::UnsafePath);
        EXPECT_EQ(tree_snapshot(outside.dir.path()), outside.before);
    }
}

// An archive below the game directory is reached by a walk like everything else there: one in a
// folder that a link stands for is not read, however right its content.
TEST_F(ZipExtraction, AnArchiveInALinkedFolderIsNotRead) {
    Outside outside;
    write_zip(outside.dir / "archive.zip", planted_link_entries());
    if (auto none = link_folder(base_, "store", outside.dir.path())) GTEST_SKIP() << *none;

    const auto result = extract_zip_archive(held_root(base_), dir_ / "store/archive.zip", base_,
                                            destination_, as_they_are, plenty());
    ASSERT_FALSE(result);
    ASSERT_EQ(result.error().kind(), Kind::Folder) << result.error().to_string();
    EXPECT_EQ(result.error().folder_error()->kind, FolderError::Kind::UnsafePath);
    EXPECT_FALSE(fs::exists(destination_));

    // The same archive in a real folder below the game directory is extracted.
    fs::remove(dir_ / "store");
    fs::create_directory(dir_ / "store");
    write_zip(dir_ / "store/archive.zip", planted_link_entries());
    const auto real = extract_zip_archive(held_root(base_), dir_ / "store/archive.zip", base_,
                                          destination_, as_they_are, plenty());
    ASSERT_TRUE(real) << real.error().to_string();
    EXPECT_EQ(read_file(destination_ / "top/sub/b"), "archive b");
}

// The archive handed over open is read whole from its start, wherever its position stood (here at
// its end, as after the studio's proof of its digest), and the destination is walked to from the
// held root.
TEST_F(ZipExtraction, AnOpenArchiveIsReadFromItsStartWhereverItsPositionStands) {
    write_zip(archive_, planted_link_entries());
    auto game = game_folder::GameFolder::open(base_);
    ASSERT_TRUE(game);
    auto file = open_archive_in(*game, "archive.zip");
    ASSERT_TRUE(file) << file.error().to_string();
    ASSERT_TRUE(file->read_all());

    const auto result =
        extract_zip_archive_in(*game, *file, "tools/out", base_, as_they_are, plenty());
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(read_file(destination_ / "top/a"), "archive a");
    EXPECT_EQ(read_file(destination_ / "top/sub/b"), "archive b");

    // Opened relative to its folder: a link as its own name, or on the way, is never followed.
    Outside outside;
    write_zip(outside.dir / "archive.zip", planted_link_entries());
    if (auto none = link_folder(base_, "linked", outside.dir.path())) GTEST_SKIP() << *none;
    const auto through_folder = open_archive_in(*game, "linked/archive.zip");
    ASSERT_FALSE(through_folder);
    ASSERT_EQ(through_folder.error().kind(), Kind::Folder);
    EXPECT_EQ(through_folder.error().folder_error()->kind, FolderError::Kind::UnsafePath);
    if (auto none =
            tamsel::testing::try_make_link(dir_ / "link.zip", outside.dir / "archive.zip")) {
        GTEST_SKIP() << *none;
    }
    const auto as_name = open_archive_in(*game, "link.zip");
    ASSERT_FALSE(as_name);
    EXPECT_EQ(as_name.error().kind(), Kind::ArchiveFile) << as_name.error().to_string();
    const auto missing = open_archive_in(*game, "absent/archive.zip");
    ASSERT_FALSE(missing);
    ASSERT_EQ(missing.error().kind(), Kind::ArchiveFile);
    EXPECT_EQ(missing.error().io_error()->kind, IoErrorKind::NotFound);
}

// A destination held open stays the extraction's destination when its name is swapped for a link
// after it was reached (the moment between a folder's creation and the files written into it):
// every file lands in the real folder, none behind the link.
TEST_F(ZipExtraction, AHeldDestinationSwappedForALinkKeepsEveryFileInside) {
    write_zip(archive_, planted_link_entries());
    fs::create_directories(destination_);
    auto held = platform::Directory::open(destination_);
    ASSERT_TRUE(held);
    Outside outside;
    outside.dir.write("top/a", "outside a");
    outside.before = tree_snapshot(outside.dir.path());
    fs::rename(destination_, dir_ / "tools/moved");
    if (auto none = tamsel::testing::try_make_link(destination_, outside.dir.path(), true)) {
        GTEST_SKIP() << *none;
    }
    auto file = platform::open_regular_file(archive_, platform::FileAccess::Read);
    ASSERT_TRUE(file);

    const auto result = extract_zip_archive_into(*file, *held, base_, as_they_are, plenty());
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(read_file(dir_ / "tools/moved/top/a"), "archive a");
    EXPECT_EQ(read_file(dir_ / "tools/moved/top/sub/b"), "archive b");
    EXPECT_EQ(tree_snapshot(outside.dir.path()), outside.before);
}

TEST(EnclosedName, KeepsTheNormalPartsOfNamesThatStayInside) {
    using Parts = std::vector<std::string>;
    EXPECT_EQ(enclosed_name("jdk/bin/java"), (Parts{"jdk", "bin", "java"}));
    EXPECT_EQ(enclosed_name("/jdk/./bin//java/"), (Parts{"jdk", "bin", "java"}));
    EXPECT_EQ(enclosed_name("jdk/../x"), Parts{"x"});
    EXPECT_EQ(enclosed_name("a/.."), Parts{});
    EXPECT_EQ(enclosed_name("../x"), std::nullopt);
    EXPECT_EQ(enclosed_name("a/../../x"), std::nullopt);
    EXPECT_EQ(enclosed_name(std::string_view("jdk/a\0b", 7)), std::nullopt);
}

TEST(CompressionRatio, SaturatesInsteadOfOverflowing) {
    EXPECT_TRUE(within_compression_ratio(UINT64_MAX, UINT64_MAX / 100));
    EXPECT_TRUE(within_compression_ratio(UINT64_MAX, UINT64_MAX));
    EXPECT_FALSE(within_compression_ratio(UINT64_MAX, 0));
}

}  // namespace
}  // namespace tamsel::game_folder
