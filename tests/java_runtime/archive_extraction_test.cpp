/*
 * Each test writes a zip with chosen names, sizes or flags, unpacks it with
 * extract_runtime_archive into a staging folder, and checks the files that result or the kind of
 * error. The fixture keeps the game directory, the staging folder and the archive path, and its
 * extract() joins writing and unpacking in one call. Free space comes from a probe passed in, so
 * limits of up to 1 GiB are tested without data of that size. Many tests also check that staging
 * is still empty after a refusal, since counts, names and space must be judged before the first
 * write.
 */
#include "java_runtime/archive_extraction.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/held_root.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_writer.hpp"

namespace tamsel::java_runtime {
namespace {

namespace fs = std::filesystem;
using game_folder::FolderError;
using Kind = JavaRuntimeError::Kind;
using tamsel::testing::names_in;
using tamsel::testing::read_file;
using tamsel::testing::TempDir;
using tamsel::testing::write_zip;
using tamsel::testing::zip_file_entry;
using tamsel::testing::zip_folder_entry;
using tamsel::testing::ZipEntry;

using namespace std::string_literals;

// It is 64 bits wide, so products such as 256 * MiB and the sums built on them are worked out in
// 64 bits.
constexpr std::uint64_t MiB = 1024 * 1024;

// A game directory with an empty staging folder and an archive beside it.
class Extraction : public ::testing::Test {
protected:
    // Members are initialised before this body runs, so staging_ already holds its full path here.
    Extraction() { fs::create_directories(staging_); }

    // Each call replaces the archive but leaves staging as it is, so whatever an earlier call
    // unpacked is still there for the next one. `count` is the number of entries the end record
    // claims, when a test wants it to differ from the entries given.
    std::expected<void, JavaRuntimeError> extract(const std::vector<ZipEntry>& entries,
                                                  std::optional<std::uint16_t> count = std::nullopt,
                                                  FreeSpaceProbe probe = plenty()) {
        write_zip(archive_, entries, count);
        return extract_runtime_archive(tamsel::testing::held_root(base_), archive_, base_, staging_,
                                       probe);
    }

    // 2^40 bytes is 1 TiB, well above the 1 GiB an archive may unpack to plus the 256 MiB reserve,
    // so the space check cannot be what stops an extraction using this probe.
    static FreeSpaceProbe plenty() {
        return [](const fs::path&) -> std::expected<std::uint64_t, FolderError> {
            return std::uint64_t{1} << 40;
        };
    }
    // No space at all: an archive that passes the first pass stops at the space check, before
    // anything is written.
    static FreeSpaceProbe none() {
        return [](const fs::path&) -> std::expected<std::uint64_t, FolderError> { return 0; };
    }

    // The order of these members matters: the three paths below are built from dir_, so it has to
    // be declared first.
    TempDir dir_;
    fs::path base_ = dir_.path();
    fs::path staging_ = dir_ / ".tamsel/java/staging/run";
    fs::path archive_ = dir_ / "runtime.zip";
};

// A stored entry whose headers claim `size` bytes (it holds none).
ZipEntry claimed(std::string name, std::uint32_t size, std::uint32_t compressed) {
    // The entry is built empty and only then given its false sizes. Such an archive suits only
    // tests that stop before content is read, as with the none() probe.
    ZipEntry entry = zip_file_entry(std::move(name), "");
    entry.size = size;
    entry.compressed_size = compressed;
    return entry;
}

// The kind is compared first, so the pointer is followed only for an error that holds a folder
// failure.
bool is_folder(const JavaRuntimeError& error, FolderError::Kind kind) {
    return error.kind() == Kind::Folder && error.folder_error()->kind == kind;
}

// The entries come in an awkward order: a file before its folder, and the top folder after its
// contents. The top folder's name is dropped from each path, so jdk-21/bin/java lands at bin/java.
TEST_F(Extraction, UnpacksFilesBelowTheTopFolderWithTheirExecuteBitsOnly) {
    auto java = zip_file_entry("jdk-21/bin/java", "#!/bin/sh\n", 0104755);  // setuid asked for
    // However small 100,000 equal bytes deflate, they stay below the 1 MiB that the ratio limit
    // allows on top of 200 times the compressed size.
    auto deflated = zip_file_entry("jdk-21/lib/modules", std::string(100'000, 'm'));
    deflated.method = 8;
    auto dos = zip_file_entry("jdk-21/legal/NOTICE", "notice");
    // The high byte names the system that made the entry. Here it is 0 for DOS, so the external
    // attributes carry no Unix permissions to take over.
    dos.version_made_by = 0x0014;
    dos.external_attributes = 0x20;  // a DOS archive bit, no Unix mode
    ASSERT_TRUE(
        extract({java, zip_folder_entry("jdk-21/legal"), deflated, dos, zip_folder_entry("jdk-21"),
                 zip_file_entry("jdk-21/./release", "JAVA_VERSION=\"21\"\n")}));

    EXPECT_EQ(names_in(staging_), (std::vector<std::string>{"bin", "legal", "lib", "release"}));
    EXPECT_EQ(read_file(staging_ / "bin/java"), "#!/bin/sh\n");
    EXPECT_EQ(read_file(staging_ / "lib/modules"), std::string(100'000, 'm'));
    EXPECT_EQ(read_file(staging_ / "legal/NOTICE"), "notice");
    const auto perms = [](const fs::path& p) { return fs::status(p).permissions(); };
    // The mask takes in the setuid, setgid and sticky bits as well, so being equal to 0755 shows
    // that the setuid bit of 04755 was dropped.
    EXPECT_EQ(perms(staging_ / "bin/java") & fs::perms::mask, fs::perms(0755));
    EXPECT_EQ(perms(staging_ / "legal/NOTICE") & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(Extraction, EntryCountMustBeOneToTwentyThousand) {
    // An archive without entries is below the minimum of one and is refused as a limit, not as an
    // invalid archive.
    EXPECT_EQ(extract({}).error().kind(), Kind::ArchiveLimits);

    std::vector<ZipEntry> entries;
    for (int i = 0; i < 20'001; ++i)
        entries.push_back(zip_folder_entry("jdk/d" + std::to_string(i)));
    // The names run from d0 to d20000, which is 20,001 entries. Staging must stay empty, so the
    // count is judged before any folder is made.
    EXPECT_EQ(extract(entries).error().kind(), Kind::ArchiveLimits);
    EXPECT_TRUE(names_in(staging_).empty());

    entries.pop_back();
    ASSERT_TRUE(extract(entries));
    EXPECT_EQ(names_in(staging_).size(), 20'000u);
}

// An entry may unpack to at most 512 MiB and to at most 200 times its compressed size plus 1 MiB,
// and all entries together to at most 1 GiB. With 1,000 compressed bytes the ratio allows 200,000
// + 1,048,576 = 1,248,576 bytes; one more is refused.
TEST_F(Extraction, SizeRatioAndTotalLimitsHoldAtTheirBoundaries) {
    struct Row {
        const char* what;
        std::vector<ZipEntry> entries;
        bool within;
    };
    const std::uint32_t limit = 512 * MiB;
    // Rows about the size and total limits claim equal compressed and unpacked sizes, which keeps
    // the ratio limit out of play.
    const Row rows[] = {
        {"512 MiB stored", {claimed("jdk/a", limit, limit)}, true},
        {"one byte more", {claimed("jdk/a", limit + 1, limit + 1)}, false},
        {"1 MiB from nothing", {claimed("jdk/a", MiB, 0)}, true},
        {"1 MiB and a byte from nothing", {claimed("jdk/a", MiB + 1, 0)}, false},
        {"ratio 200 plus 1 MiB", {claimed("jdk/a", 1000 * 200 + MiB, 1000)}, true},
        {"ratio exceeded by a byte", {claimed("jdk/a", 1000 * 200 + MiB + 1, 1000)}, false},
        {"1 GiB in all", {claimed("jdk/a", limit, limit), claimed("jdk/b", limit, limit)}, true},
        {"1 GiB and a byte in all",
         {claimed("jdk/a", limit, limit), claimed("jdk/b", limit, limit), claimed("jdk/c", 1, 1)},
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // No row can succeed, because none() reports no space. A row within the limits is known by
        // reaching the space check, the others by failing earlier with ArchiveLimits.
        const auto result = extract(row.entries, std::nullopt, none());
        ASSERT_FALSE(result);
        if (row.within) {
            EXPECT_TRUE(is_folder(result.error(), FolderError::Kind::InsufficientDiskSpace));
        } else {
            EXPECT_EQ(result.error().kind(), Kind::ArchiveLimits);
        }
    }
}

TEST_F(Extraction, FreeSpaceMustCoverThePlanAndTheReserve) {
    const std::vector<ZipEntry> entries{zip_file_entry("jdk/a", "12345"),
                                        zip_file_entry("jdk/b", "678")};
    const auto exactly = [](std::uint64_t bytes) -> FreeSpaceProbe {
        return
            [bytes](const fs::path&) -> std::expected<std::uint64_t, FolderError> { return bytes; };
    };
    // The plan is 5 + 3 = 8 bytes and the reserve 256 MiB, so 268,435,464 bytes are needed. This
    // probe reports one fewer; the later one reports exactly that many, which is enough.
    const auto one_short = extract(entries, std::nullopt, exactly(8 + 256 * MiB - 1));
    ASSERT_FALSE(one_short);
    EXPECT_TRUE(is_folder(one_short.error(), FolderError::Kind::InsufficientDiskSpace));
    EXPECT_TRUE(names_in(staging_).empty());

    EXPECT_TRUE(extract(entries, std::nullopt, exactly(8 + 256 * MiB)));

    // Files a and b are still in staging from the call above. The probe's own failure is reported
    // all the same, so space is asked about before those names are touched.
    const auto unknown = extract(entries, std::nullopt,
                                 [](const fs::path&) -> std::expected<std::uint64_t, FolderError> {
                                     return std::unexpected(FolderError::disk_space_unknown());
                                 });
    EXPECT_TRUE(is_folder(unknown.error(), FolderError::Kind::DiskSpaceUnknown));
}

TEST_F(Extraction, ArchivesTheReaderCannotTakeAreRefused) {
    auto encrypted = zip_file_entry("jdk/bin/java", "x");
    // Bit 0 of an entry's flags marks it as encrypted.
    encrypted.flags = 1;
    auto shrunk = zip_file_entry("jdk/bin/java", "x");
    shrunk.method = 1;  // "shrunk", long out of use
    auto encrypted_and_unknown = shrunk;
    encrypted_and_unknown.flags = 1;

    EXPECT_EQ(extract({encrypted}).error().kind(), Kind::ArchiveOperation);
    // An entry that is both encrypted and of an unsupported method reports the encryption, so that
    // is judged before the method.
    EXPECT_EQ(extract({encrypted_and_unknown}).error().kind(), Kind::ArchiveOperation);
    EXPECT_EQ(extract({zip_folder_entry("jdk"), shrunk}).error().kind(), Kind::ArchiveInvalid);
    // The end record counts an entry the directory does not hold.
    EXPECT_EQ(extract({zip_file_entry("jdk/a", "a")}, 2).error().kind(), Kind::ArchiveOperation);

    tamsel::testing::TempDir other;
    other.write("not.zip", "PK but not really an archive");
    const auto garbage = extract_runtime_archive(tamsel::testing::held_root(base_),
                                                 other / "not.zip", base_, staging_, plenty());
    EXPECT_EQ(garbage.error().kind(), Kind::ArchiveOperation);
    // A file that cannot be opened is a Filesystem failure, while one that opens but is no zip is
    // an ArchiveOperation failure.
    const auto missing = extract_runtime_archive(tamsel::testing::held_root(base_),
                                                 other / "absent.zip", base_, staging_, plenty());
    EXPECT_EQ(missing.error().kind(), Kind::Filesystem);
    EXPECT_TRUE(names_in(staging_).empty());
}

// Names are judged after their dot parts are resolved: jdk/../x becomes x, outside the top folder,
// and jdk/.. leaves no name at all. Clashes are found ignoring case, and between files and folders
// in either order.
TEST_F(Extraction, NamesThatCouldLeaveTheFolderOrCollideAreUnsafe) {
    struct Row {
        const char* what;
        std::vector<ZipEntry> entries;
    };
    // The rows with a NUL need the s suffix: it keeps the whole literal, where a plain one would
    // end at the NUL.
    const Row rows[] = {
        {"parent first", {zip_file_entry("../x", "x")}},
        {"parent past the top", {zip_file_entry("jdk/../../x", "x")}},
        {"parent out of the top folder",
         {zip_folder_entry("jdk"), zip_file_entry("jdk/../x", "x")}},
        {"another top folder",
         {zip_file_entry("jdk/bin/java", "x"), zip_file_entry("other/bin/java", "x")}},
        {"a file beside the top folder", {zip_file_entry("readme.txt", "x")}},
        {"backslash", {zip_file_entry("jdk/bin\\java", "x")}},
        {"device name", {zip_file_entry("jdk/aux", "x")}},
        {"device name with extension", {zip_file_entry("jdk/lib/COM1.dll", "x")}},
        {"colon", {zip_file_entry("jdk/x:y", "x")}},
        {"trailing dot", {zip_file_entry("jdk/bin/java.", "x")}},
        {"trailing blank", {zip_file_entry("jdk/bin/java ", "x")}},
        {"control byte", {zip_file_entry("jdk/bin/ja\tva", "x")}},
        {"not ASCII", {zip_file_entry("jdk/bin/j\xc3\xa4va", "x")}},
        {"not UTF-8", {zip_file_entry("jdk/bin/j\xff", "x")}},
        {"nothing left", {zip_file_entry("jdk/..", "x")}},
        // The reader shows a NUL as a blank: the rules judge the name that would be created.
        {"NUL hiding a climb", {zip_file_entry("jdk/bin\0/../../../x"s, "x")}},
        {"NUL at the end", {zip_file_entry("jdk/bin/java\0"s, "x")}},
        {"same name twice", {zip_file_entry("jdk/bin/x", "1"), zip_file_entry("jdk/bin/x", "2")}},
        {"same name after case folding",
         {zip_file_entry("jdk/Bin/x.dll", "1"), zip_file_entry("jdk/bin/x.dll", "2")}},
        {"file then a folder of its name",
         {zip_file_entry("jdk/lib/x", "1"), zip_file_entry("jdk/lib/x/y", "2")}},
        {"content then a file of its folder's name",
         {zip_file_entry("jdk/lib/x/y", "1"), zip_file_entry("jdk/lib/x", "2")}},
        {"folder then a file of its name",
         {zip_folder_entry("jdk/lib/x"), zip_file_entry("jdk/lib/x", "2")}},
        {"link by mode", {zip_file_entry("jdk/bin/java", "/bin/sh", 0120777)}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto result = extract(row.entries);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), Kind::UnsafePath);
        // In rows with two entries the first is often fine by itself. That it was not written
        // either shows that all names are checked before extraction starts.
        EXPECT_TRUE(names_in(staging_).empty());
    }
}

TEST_F(Extraction, DotPartsAndALeadingSlashStayInsideTheFolder) {
    ASSERT_TRUE(
        extract({zip_file_entry("/jdk/bin/a", "a"), zip_file_entry("jdk/./bin/b", "b"),
                 zip_file_entry("jdk/lib/../bin/c", "c"), zip_file_entry("jdk//bin/d", "d")}));
    // Only bin may appear: jdk/lib/../bin/c resolves to bin/c without a lib folder being made on
    // the way.
    EXPECT_EQ(names_in(staging_), std::vector<std::string>{"bin"});
    EXPECT_EQ(names_in(staging_ / "bin"), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST_F(Extraction, DeepNamesNeedNoHandlePerLevel) {
    std::string deep = "jdk/";
    // 1,500 levels are more than the usual Linux limit of 1,024 open files, so holding one handle
    // per level would fail there.
    for (int i = 0; i < 1'500; ++i) deep += "d/";
    ASSERT_TRUE(extract({zip_file_entry(deep + "x", "deep"), zip_file_entry(deep + "y", "deeper"),
                         zip_file_entry("jdk/top", "top")}));
    // substr(4) cuts off "jdk/", the top folder that extraction drops.
    EXPECT_EQ(read_file(staging_ / deep.substr(4) / "y"), "deeper");
    EXPECT_EQ(read_file(staging_ / "top"), "top");
}

TEST_F(Extraction, ContentMustMatchItsRecordedSizeAndCrc) {
    auto bad_crc = zip_file_entry("jdk/a", "hello world");
    bad_crc.crc = 0x12345678;
    auto shorter = zip_file_entry("jdk/a", "hello world");
    shorter.size = 20;
    auto longer = zip_file_entry("jdk/a", "hello world");
    // Deflated data can yield more than the header promises: 11 bytes come out where 5 are
    // recorded.
    longer.method = 8;
    longer.size = 5;

    EXPECT_EQ(extract({bad_crc}).error().kind(), Kind::Filesystem);
    // A file left behind by the failed call could make the next one fail for that reason instead
    // of its wrong size.
    fs::remove_all(staging_ / "a");
    EXPECT_EQ(extract({shorter}).error().kind(), Kind::ArchiveInvalid);
    fs::remove_all(staging_ / "a");
    EXPECT_EQ(extract({longer}).error().kind(), Kind::ArchiveInvalid);
}

TEST_F(Extraction, NeverWritesThroughWhatIsAlreadyInTheStagingFolder) {
    tamsel::testing::TempDir elsewhere;
    // A link standing where a folder is needed is refused as an unsafe path, and nothing may
    // appear in the folder it leads to.
    fs::create_directory_symlink(elsewhere.path(), staging_ / "bin");
    const auto through_link = extract({zip_file_entry("jdk/bin/java", "x")});
    EXPECT_TRUE(is_folder(through_link.error(), FolderError::Kind::UnsafePath));
    EXPECT_TRUE(names_in(elsewhere.path()).empty());
    fs::remove(staging_ / "bin");

    fs::create_directories(staging_ / "lib");
    // The link's target does not exist, so a write that followed the link would create it.
    fs::create_symlink(elsewhere / "target", staging_ / "lib" / "x");
    EXPECT_EQ(extract({zip_file_entry("jdk/lib/x", "x")}).error().kind(), Kind::Filesystem);
    EXPECT_FALSE(fs::exists(elsewhere / "target"));

    // The archive is the one the last extract() call wrote. The staging folder lies outside the
    // game directory this time, which is refused.
    const auto outside = extract_runtime_archive(tamsel::testing::held_root(base_), archive_, base_,
                                                 elsewhere.path(), plenty());
    EXPECT_TRUE(is_folder(outside.error(), FolderError::Kind::UnsafePath));
}

}  // namespace
}  // namespace tamsel::java_runtime
