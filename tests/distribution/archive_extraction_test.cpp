#include "distribution/archive_extraction.hpp"

#include <gtest/gtest.h>

#include <zip.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/zip_writer.hpp"

namespace tamsel::distribution {
namespace {

namespace fs = std::filesystem;
using Kind = ExtractionError::Kind;
using errors::IoErrorKind;
using tamsel::testing::names_in;
using tamsel::testing::read_file;
using tamsel::testing::TempDir;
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
    return [](const fs::path&) -> std::expected<std::uint64_t, InstallError> {
        return std::uint64_t{1} << 40;
    };
}
FreeSpaceProbe none() {
    return [](const fs::path&) -> std::expected<std::uint64_t, InstallError> { return 0; };
}

// A game directory with an archive in it and a destination folder the extraction creates.
class ZipExtraction : public ::testing::Test {
protected:
    std::expected<void, ExtractionError> extract(const std::vector<ZipEntry>& entries,
                                                 const ExtractionRules& rules,
                                                 const FreeSpaceProbe& probe = plenty()) {
        fs::remove_all(destination_);
        write_zip(archive_, entries);
        return extract_zip_archive(archive_, base_, destination_, rules, probe);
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
// the kind of failure (and for Install and File, the kind of what it holds).
struct Outcome {
    std::optional<std::vector<std::string>> names = std::nullopt;
    Kind kind = Kind::UnsafePath;
    std::optional<InstallError::Kind> install = std::nullopt;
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
    if (expected.install) {
        EXPECT_EQ(result.error().install_error()->kind(), *expected.install);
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
         {.kind = Kind::Install, .install = InstallError::Kind::ReparsePoint}},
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
                ASSERT_EQ(result.error().kind(), Kind::Install);
                EXPECT_EQ(result.error().install_error()->kind(),
                          InstallError::Kind::InsufficientDiskSpace);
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
    const auto garbage = extract_zip_archive(archive_, base_, destination_, as_they_are, plenty());
    ASSERT_EQ(garbage.error().kind(), Kind::Reader);
    EXPECT_EQ(garbage.error().reader_error()->code, ZIP_ER_NOZIP);
    EXPECT_EQ(garbage.error().reader_error()->system, std::nullopt);

    const auto missing =
        extract_zip_archive(dir_ / "absent.zip", base_, destination_, as_they_are, plenty());
    ASSERT_EQ(missing.error().kind(), Kind::ArchiveFile);
    EXPECT_EQ(missing.error().io_error()->kind, IoErrorKind::NotFound);
    EXPECT_FALSE(fs::exists(destination_));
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
}  // namespace tamsel::distribution
