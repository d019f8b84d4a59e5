/*
 * Follows a studio archive from its place in the game directory to the start of the program inside
 * it. The archive is compared with the package's size and digest, unpacked into a folder named
 * after that digest, marked as complete, and the opened program and folder are handed to a
 * starter. The fixture sets up an archive and package that agree, so a test spoils one thing and
 * then looks at the error, at what is on disk and at the recorded starts. Links are a recurring
 * subject: none on the way may redirect reading, writing, removal or starting.
 */
#include "music/studio_package.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/sha256.hpp"
#include "music/studio_process.hpp"
#include "platform/fs.hpp"
#include "support/bounded_wait.hpp"
#ifndef _WIN32
#include "support/deep_tree.hpp"
#endif
#include "support/held_root.hpp"
#include "support/links.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_writer.hpp"

namespace tamsel::music {
namespace {

namespace fs = std::filesystem;
using game_folder::FolderError;
using game_folder::FreeSpaceProbe;
using platform::IoErrorKind;
using Kind = StudioError::Kind;
using tamsel::testing::link_folder;
using tamsel::testing::names_in;
using tamsel::testing::read_file;
using tamsel::testing::TempDir;
using tamsel::testing::tree_snapshot;
using tamsel::testing::zip_bytes;
using tamsel::testing::zip_file_entry;
using tamsel::testing::zip_folder_entry;
using tamsel::testing::ZipEntry;

constexpr std::uint64_t MiB = 1024 * 1024;
constexpr std::string_view program = "Minecraft Note Block Studio.exe";

// Gives the same answer for whatever path it is asked about. A test that cares about the path
// brings its own probe.
FreeSpaceProbe free_bytes(std::uint64_t bytes) {
    return [bytes](const fs::path&) -> std::expected<std::uint64_t, FolderError> { return bytes; };
}
FreeSpaceProbe plenty() {
    // 2^40 bytes are 1 TiB, far more than the 512 MiB an archive may unpack to plus the 256 MiB
    // reserve, so space does not decide the tests that use this.
    return free_bytes(std::uint64_t{1} << 40);
}

// A stored entry whose headers claim `size` bytes (it holds none).
ZipEntry claimed(std::string name, std::uint32_t size) {
    ZipEntry entry = zip_file_entry(std::move(name), "");
    // Both sizes are set alike, as stored content has them. The limits can thus be tested with
    // claims of 256 MiB in an archive of a few bytes.
    entry.size = size;
    entry.compressed_size = size;
    return entry;
}

std::vector<ZipEntry> studio_entries() {
    auto dos = zip_file_entry("Data/readme.txt", "read me");
    // The high byte names the system that made the entry, and 0 is DOS, so the attributes below
    // are not to be read as a Unix mode.
    dos.version_made_by = 0x0014;
    dos.external_attributes = 0x20;  // a DOS archive bit, no Unix mode
    auto sound = zip_file_entry("Data/Sounds/harp.ogg", std::string(50'000, 'h'));
    // Method 8 is deflate, so this entry has to be inflated while the others are stored.
    sound.method = 8;
    // The mode 0104755 is a regular file (0100000) with setuid (04000) and 0755. The first-start
    // test expects 0755 to remain.
    return {zip_file_entry(std::string(program), "MZ stand-in", 0104755),  // setuid asked for
            zip_folder_entry("Data"), dos, sound};
}

bool is_folder(const StudioError& error, FolderError::Kind kind) {
    // The kind is tested first because folder_error() gives null for the other kinds, and the
    // right side reads through it.
    return error.kind() == Kind::Folder && error.folder_error()->kind == kind;
}

// Keeps copies of the paths and not of the opened program and folder, which the starter merely
// gets by reference for the call.
struct StartCall {
    fs::path executable;
    fs::path folder;
    std::optional<fs::path> song;
};

// A game directory with the studio's archive at its place, the package that describes it, and a
// starter that records its calls.
class StudioPackage : public ::testing::Test {
protected:
    // The members below are already initialised when this body runs, so the directory exists and
    // its root is held before the archive is written.
    StudioPackage() { use_archive(studio_entries()); }

    // Writes the archive and makes the package describe exactly those bytes.
    void use_archive(const std::vector<ZipEntry>& entries) {
        // The bytes and digest stay as members because tests need them later: the bytes to put a
        // good archive back, the digest for the folder's name and the marker's text. New entries
        // give a new digest and thereby another studio folder.
        bytes_ = zip_bytes(entries);
        digest_ = *core::sha256_hex(bytes_);
        dir_.write("tools/noteblockstudio.zip", bytes_);
        package_ = NoteBlockStudioPackage{
            .version = "3.11.0",
            .archivePath = "tools/noteblockstudio.zip",
            .sha256 = digest_,
            .executable = program,
            .size = bytes_.size(),
        };
    }

    // Runs the real function with the recording starter. By default there is no song and ample
    // space, so a test passes just the part it is about.
    std::expected<std::uint32_t, StudioError> ensure(std::optional<fs::path> song = std::nullopt,
                                                     const FreeSpaceProbe& probe = plenty()) {
        return ensure_note_block_studio(root_, game_, package_, starter(), std::move(song), probe);
    }

    StudioStarter starter() {
        // The lambda records into the fixture through this, so it must not be kept beyond the
        // test.
        return
            [this](
                const platform::HeldProgram& executable, const platform::HeldFolder& folder,
                const std::optional<fs::path>& song) -> std::expected<std::uint32_t, StudioError> {
                // What is handed on is held open, and is the program and folder now at those paths.
                EXPECT_TRUE(executable.file.attributes().value().same_node(
                    platform::own_attributes(executable.path).value()));
                EXPECT_TRUE(folder.folder.attributes().value().same_node(
                    platform::own_attributes(folder.path).value()));
                calls_.push_back({executable.path, folder.path, song});
                // An arbitrary number that the first-start test expects back unchanged as the
                // result of the whole call.
                return 4242;
            };
    }

    // Worked out anew at each call, so after use_archive it names the new archive's folder.
    fs::path folder() const { return note_block_studio_dir(game_, package_); }

    // Order matters here: members are initialised from top to bottom, game_ takes its path from
    // dir_ and root_ opens game_. They are destroyed in reverse, so the held root is released
    // before the directory object goes.
    TempDir dir_;
    fs::path game_ = dir_.path();
    // Held from the start, as a command holds it for its whole run.
    game_folder::GameFolder root_ = tamsel::testing::held_root(game_);
    fs::path archive_ = dir_ / "tools/noteblockstudio.zip";
    std::string bytes_;
    std::string digest_;
    NoteBlockStudioPackage package_;
    std::vector<StartCall> calls_;
};

TEST_F(StudioPackage, FolderIsNamedAfterTheDigest) {
    // The first 16 hex digits, 8 bytes of the digest, name the folder. An archive with other
    // contents therefore does not land in the folder of an earlier one.
    EXPECT_EQ(folder(), game_ / "tools" / "noteblockstudio" / digest_.substr(0, 16));
}

TEST_F(StudioPackage, FirstStartExtractsMarksAndStartsTheProgram) {
    // This file is not created, and the start succeeds all the same: the song's path is passed on
    // to the starter without being looked at.
    const fs::path song = dir_ / "music/songs/lullaby.nbs";
    const auto started = ensure(song);
    ASSERT_TRUE(started) << started.error().to_string();
    EXPECT_EQ(*started, 4242u);

    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].executable, folder() / program);
    EXPECT_EQ(calls_[0].folder, folder());
    EXPECT_EQ(calls_[0].song, song);

    // The full listing matters: besides the archive's entries and the marker, the extraction may
    // leave nothing behind.
    EXPECT_EQ(names_in(folder()),
              (std::vector<std::string>{"Data", std::string(program), "tamsel-extracted.txt"}));
    EXPECT_EQ(read_file(folder() / program), "MZ stand-in");
    EXPECT_EQ(read_file(folder() / "Data/Sounds/harp.ogg"), std::string(50'000, 'h'));
    EXPECT_EQ(read_file(folder() / "tamsel-extracted.txt"),
              "Open Note Block Studio 3.11.0 (" + digest_ + ")\n");
    // The mask takes in setuid, setgid and sticky as well as the read, write and execute bits, so
    // a setuid bit that survived would make the comparison with 0755 fail.
    const auto perms = [](const fs::path& p) {
        return fs::status(p).permissions() & fs::perms::mask;
    };
    EXPECT_EQ(perms(folder() / program), fs::perms(0755));
    EXPECT_EQ(perms(folder() / "Data/readme.txt") & fs::perms::others_exec, fs::perms::none);
    EXPECT_EQ(perms(folder() / "Data/readme.txt") & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(StudioPackage, LaterStartsUseTheMarkedFolderAsItIs) {
    ASSERT_TRUE(ensure());
    // This file is not in the archive, so it can survive the second start only if the marked
    // folder was neither emptied nor unpacked again.
    dir_.write(fs::relative(folder() / "added.txt", game_).string(), "mine");

    const auto again = ensure();
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_EQ(read_file(folder() / "added.txt"), "mine");
    ASSERT_EQ(calls_.size(), 2u);
    EXPECT_EQ(calls_[1].song, std::nullopt);
}

TEST_F(StudioPackage, WithoutARegularMarkerTheFolderIsExtractedAfresh) {
    struct Row {
        const char* what;
        void (*unmark)(const fs::path& marker);
    };
    const Row rows[] = {
        {"marker removed", [](const fs::path& marker) { fs::remove(marker); }},
        {"a folder in its place",
         [](const fs::path& marker) {
             fs::remove(marker);
             fs::create_directory(marker);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // In the first row this extracts. In the second it finds the folder the first row left
        // marked and uses it as it is; both rows begin from a complete folder.
        ASSERT_TRUE(ensure());
        dir_.write(fs::relative(folder() / "added.txt", game_).string(), "left over");
        // With the program gone and a stray file added, the exact listing below can come only from
        // clearing the folder and unpacking again.
        fs::remove(folder() / program);
        row.unmark(folder() / "tamsel-extracted.txt");

        const auto again = ensure();
        ASSERT_TRUE(again) << again.error().to_string();
        EXPECT_EQ(names_in(folder()),
                  (std::vector<std::string>{"Data", std::string(program), "tamsel-extracted.txt"}));
        // symlink_status does not follow links, so the marker itself has to be the regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder() / "tamsel-extracted.txt")));
    }
}

TEST_F(StudioPackage, ALinkInAnUnmarkedFolderStopsItsRemoval) {
    ASSERT_TRUE(ensure());
    TempDir elsewhere;
    const auto target = elsewhere.write("kept.txt", "kept");
    fs::remove(folder() / "tamsel-extracted.txt");
    // A link does not count as the marker even though it leads to a regular file. The folder is
    // therefore due for removal, and the removal stops at the link instead of deleting it or what
    // it points to.
    fs::create_symlink(target, folder() / "tamsel-extracted.txt");

    const auto result = ensure();
    ASSERT_FALSE(result);
    EXPECT_TRUE(is_folder(result.error(), FolderError::Kind::UnsafePath));
    EXPECT_EQ(read_file(target), "kept");
    // The one call is from the first, good start.
    EXPECT_EQ(calls_.size(), 1u);
}

#ifndef _WIN32
// A deep tree in the folder without its marker goes before the fresh extraction, on little stack
// and with few descriptors.
TEST_F(StudioPackage, ADeepTreeInAnUnmarkedFolderIsRemovedBeforeTheExtraction) {
    ASSERT_TRUE(ensure());
    fs::remove(folder() / "tamsel-extracted.txt");
    fs::create_directory(folder() / "deep");
    tamsel::testing::make_deep_tree(folder() / "deep", tamsel::testing::levels_past_descriptors);

    // The start runs in a child process so that the tight limits do not bind the test itself.
    const auto answered = tamsel::testing::outcome_in_child(
        [&] {
            const auto again = ensure();
            // Only success or failure comes back from the child, so the reason is printed there.
            if (!again) std::fprintf(stderr, "%s\n", again.error().to_string().c_str());
            return again.has_value();
        },
        tamsel::testing::tight_limits);
    EXPECT_EQ(answered, "succeeded");
    // What the child did on disk is visible here, unlike its memory, so the folder is examined
    // from the test's own process.
    EXPECT_EQ(names_in(folder()),
              (std::vector<std::string>{"Data", std::string(program), "tamsel-extracted.txt"}));
}
#endif

TEST_F(StudioPackage, AnArchiveThatIsNotThePackagesIsNeverExtracted) {
    struct Row {
        const char* what;
        std::string content;
    };
    std::string changed = bytes_;
    // Flips a single bit and keeps the length, so the size still agrees and only the digest can
    // tell. The other two rows already differ in size.
    changed[changed.size() / 2] ^= 0x01;
    const Row rows[] = {
        {"a byte short", bytes_.substr(0, bytes_.size() - 1)},
        {"a byte longer", bytes_ + "x"},
        {"one byte changed", changed},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Written past use_archive on purpose: the package goes on describing the good bytes.
        dir_.write("tools/noteblockstudio.zip", row.content);
        const auto result = ensure();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), Kind::ArchiveMismatch);
        // Not even the parent of the studio folder may appear, which means the archive is checked
        // before anything is created.
        EXPECT_FALSE(fs::exists(game_ / "tools/noteblockstudio"));
        EXPECT_TRUE(calls_.empty());
    }
}

TEST_F(StudioPackage, ArchivePlaceMustHoldARegularFileOfItsOwn) {
    TempDir elsewhere;
    struct Row {
        const char* what;
        void (*place)(const fs::path& archive, const fs::path& elsewhere);
        Kind kind;
    };
    // A link that leads nowhere counts as a missing archive, while a link to the right archive is
    // reported as an unsafe folder path: matching contents do not make up for the link.
    const Row rows[] = {
        {"missing", [](const fs::path& archive, const fs::path&) { fs::remove(archive); },
         Kind::ArchiveMissing},
        {"a folder",
         [](const fs::path& archive, const fs::path&) {
             fs::remove(archive);
             fs::create_directory(archive);
         },
         Kind::ArchiveMissing},
        {"a link to nothing",
         [](const fs::path& archive, const fs::path& other) {
             fs::remove(archive);
             fs::create_symlink(other / "absent.zip", archive);
         },
         Kind::ArchiveMissing},
        {"a link to the right archive",
         [](const fs::path& archive, const fs::path& other) {
             fs::rename(archive, other / "real.zip");
             fs::create_symlink(other / "real.zip", archive);
         },
         Kind::Folder},
    };
    const std::string bytes = bytes_;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Clears whatever the previous row left, be it a file, a folder or a link. A link is
        // removed itself and not followed, so the good archive is then written in the game
        // directory and not through the link.
        fs::remove_all(archive_);
        dir_.write("tools/noteblockstudio.zip", bytes);
        row.place(archive_, elsewhere.path());
        const auto result = ensure();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), row.kind) << result.error().to_string();
        if (row.kind == Kind::Folder) {
            EXPECT_TRUE(is_folder(result.error(), FolderError::Kind::UnsafePath));
        }
        EXPECT_FALSE(fs::exists(game_ / "tools/noteblockstudio"));
    }
}

// A linked or missing game directory is refused where the command opens its root.
TEST_F(StudioPackage, ArchivePathIsCheckedFirst) {
    // The text of the path is judged, not where it leads: the first one resolves to the real
    // archive and is still refused. The others are absolute, have an empty part, use a backslash,
    // name a reserved device or are empty.
    for (const std::string_view path :
         {"tools/../tools/noteblockstudio.zip", "/tools/noteblockstudio.zip",
          "tools//noteblockstudio.zip", "tools\\noteblockstudio.zip", "tools/aux.zip", ""}) {
        SCOPED_TRACE(path);
        auto bad = package_;
        bad.archivePath = path;
        const auto result =
            ensure_note_block_studio(root_, game_, bad, starter(), std::nullopt, plenty());
        // A bad path text gives the studio's own UnsafePath. A link found on disk gives
        // Kind::Folder with an UnsafePath detail inside, so the two must not be merged in these
        // checks.
        EXPECT_EQ(result.error().kind(), Kind::UnsafePath);
    }
    EXPECT_TRUE(calls_.empty());
    EXPECT_FALSE(fs::exists(game_ / "tools/noteblockstudio"));
}

TEST_F(StudioPackage, LinkedParentsOfTheStudioFolderAreRefused) {
    for (const char* linked : {"tools", "tools/noteblockstudio"}) {
        SCOPED_TRACE(linked);
        TempDir elsewhere;
        const std::string bytes = bytes_;
        fs::remove_all(game_ / "tools");
        // With "tools" linked, the archive itself lies behind the link, so it is put there;
        // otherwise a missing archive could be the cause of the refusal. In the other round the
        // archive stays in a real folder and only the studio's part is linked.
        if (std::string_view(linked) == "tools") {
            elsewhere.write("noteblockstudio.zip", bytes);
        } else {
            dir_.write("tools/noteblockstudio.zip", bytes);
            // An unmarked studio folder behind the link: neither removed nor filled.
            elsewhere.write(digest_.substr(0, 16) + "/old.txt", "old");
        }
        const auto before = names_in(elsewhere.path());
        fs::create_directory_symlink(elsewhere.path(), game_ / linked);

        const auto result = ensure();
        ASSERT_FALSE(result);
        EXPECT_TRUE(is_folder(result.error(), FolderError::Kind::UnsafePath))
            << result.error().to_string();
        EXPECT_EQ(names_in(elsewhere.path()), before);
        if (std::string_view(linked) != "tools") {
            EXPECT_EQ(names_in(elsewhere / digest_.substr(0, 16)),
                      std::vector<std::string>{"old.txt"});
        }
        EXPECT_TRUE(calls_.empty());
    }
}

TEST_F(StudioPackage, AMarkedFolderBehindALinkIsRefusedToo) {
    ASSERT_TRUE(ensure());
    // The whole marked extraction moved elsewhere, and a link put in its place.
    TempDir elsewhere;
    const fs::path moved = elsewhere / "noteblockstudio";
    // The folder behind the link is the genuine extraction with its marker, so the link alone is
    // what can be refused here.
    fs::rename(game_ / "tools/noteblockstudio", moved);
    fs::create_directory_symlink(moved, game_ / "tools/noteblockstudio");

    const auto result = ensure();
    ASSERT_FALSE(result);
    EXPECT_TRUE(is_folder(result.error(), FolderError::Kind::UnsafePath))
        << result.error().to_string();
    EXPECT_EQ(calls_.size(), 1u);
}

// A link at each level of the studio folder's path (the folder itself included, marked or not)
// leads to a folder outside holding what the start looks for there: the marker, the program and a
// file of the archive. The start is refused as a link (the studio's start failure at the command
// boundary), nothing is started, and the outside folder stays byte for byte as it was.
TEST_F(StudioPackage, APlantedLinkOnTheStudioFoldersPathIsRefusedAndWhatItLeadsToKept) {
    const std::string studio = "tools/noteblockstudio/" + digest_.substr(0, 16);
    struct Row {
        std::string level;
        bool marked;
    };
    // The marker picks the route: with one, the folder would be used as it is; without one, it
    // would be cleared and filled. The link must stop both, before anything outside is used or
    // removed.
    const Row rows[] = {
        {"tools", true},
        {"tools/noteblockstudio", true},
        {"tools/noteblockstudio", false},
        {studio, true},
        {studio, false},
    };
    const std::string bytes = bytes_;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.level + (row.marked ? " (marked)" : " (unmarked)"));
        fs::remove_all(game_ / "tools");
        dir_.write("tools/noteblockstudio.zip", bytes);
        TempDir outside;
        // What the studio folder's path would find below the link.
        const std::string below =
            row.level == studio ? ""
                                : fs::path(studio).lexically_relative(row.level).string() + "/";
        // Only this link hides the archive's place as well, so the right archive has to be found
        // behind it.
        if (row.level == "tools") outside.write("noteblockstudio.zip", bytes);
        // For "tools" the prefix is "noteblockstudio/" and the 16 digits, for the level below it
        // just the digits, and for the studio folder itself it is empty. The files thus lie
        // exactly where the path through the link would look.
        if (row.marked) {
            outside.write(below + "tamsel-extracted.txt",
                          "Open Note Block Studio 3.11.0 (" + digest_ + ")\n");
        }
        outside.write(below + std::string(program), "MZ outside");
        outside.write(below + "Data/readme.txt", "outside");
        const auto before = tree_snapshot(outside.path());
        // The helper gives back a reason when the link could not be made, and the test is then
        // skipped instead of failing.
        if (auto none = link_folder(game_, row.level, outside.path())) GTEST_SKIP() << *none;

        const auto result = ensure();
        ASSERT_FALSE(result);
        EXPECT_TRUE(is_folder(result.error(), FolderError::Kind::UnsafePath))
            << result.error().to_string();
        EXPECT_TRUE(calls_.empty());
        EXPECT_EQ(tree_snapshot(outside.path()), before);
    }
}

// Links swapped in while the extraction is under way (the free-space question is its seam: the
// studio folder is already created and held then): neither a link put on the held folder's path
// nor one inside it lets a file land outside or the studio start from there.
TEST_F(StudioPackage, LinksSwappedInDuringTheExtractionLeadNothingOutside) {
    const std::string digest_part = digest_.substr(0, 16);
    struct Row {
        const char* what;
        // Plants the link into the game directory, towards `outside`.
        std::function<void(const fs::path& game, const fs::path& outside)> swap;
        // Where the extracted program is found afterwards (below the game directory), if
        // anywhere.
        std::optional<std::string> landed;
    };
    // In the first row the extraction goes on in the folder it holds, so the program lands under
    // "moved" while the old path already leads outside. In the second, the link waits where the
    // archive's "Data" entry is to go. The null there merely skips the check of where the program
    // landed.
    const Row rows[] = {
        {"the studio folder's parent moved away and a link put in its place",
         [](const fs::path& game, const fs::path& outside) {
             fs::rename(game / "tools/noteblockstudio", game / "moved");
             fs::create_directory_symlink(outside, game / "tools/noteblockstudio");
         },
         "moved/" + digest_part + "/" + std::string(program)},
        {"a link planted inside the studio folder where the archive's folder goes",
         [digest_part](const fs::path& game, const fs::path& outside) {
             fs::create_directory_symlink(outside / digest_part / "Data",
                                          game / "tools/noteblockstudio" / digest_part / "Data");
         },
         std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(game_ / "tools");
        fs::remove_all(game_ / "moved");
        calls_.clear();
        dir_.write("tools/noteblockstudio.zip", bytes_);
        TempDir outside;
        // The outside folder has a marker, a program and data under the same digest name, so code
        // that went by the path again after the swap would take it for a finished extraction.
        outside.write(digest_part + "/tamsel-extracted.txt", "outside marker");
        outside.write(digest_part + "/" + std::string(program), "MZ outside");
        outside.write(digest_part + "/Data/readme.txt", "outside");
        const auto before = tree_snapshot(outside.path());
        bool swapped = false;
        const FreeSpaceProbe swapping =
            [&](const fs::path&) -> std::expected<std::uint64_t, FolderError> {
            // The swap is made once; a repeated rename would fail if the question were asked
            // again. Ample space is then reported so that the extraction carries on past this
            // point.
            if (!swapped) row.swap(game_, outside.path());
            swapped = true;
            return std::uint64_t{1} << 40;
        };

        const auto result = ensure(std::nullopt, swapping);
        // Proves that the extraction had reached the space question. Without it, an earlier
        // refusal would pass for the one meant here.
        ASSERT_TRUE(swapped);
        ASSERT_FALSE(result);
        EXPECT_TRUE(is_folder(result.error(), FolderError::Kind::UnsafePath))
            << result.error().to_string();
        EXPECT_TRUE(calls_.empty());
        EXPECT_EQ(tree_snapshot(outside.path()), before);
        if (row.landed) {
            EXPECT_EQ(read_file(game_ / *row.landed), "MZ stand-in");
        }
    }
}

TEST_F(StudioPackage, AnArchiveWithATopFolderKeepsItAndHasNoProgram) {
    // A top folder is not stripped. The extraction itself succeeds, as the file below shows, but
    // the program is looked for directly in the studio folder and the archive is reported as
    // invalid.
    use_archive({zip_file_entry("Note Block Studio/" + std::string(program), "MZ", 0100755)});
    const auto result = ensure();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), Kind::ArchiveInvalid);
    EXPECT_TRUE(fs::is_regular_file(folder() / "Note Block Studio" / program));
    EXPECT_TRUE(calls_.empty());
}

TEST_F(StudioPackage, AProgramThatIsALinkIsRefused) {
    use_archive({zip_file_entry("real.exe", "MZ", 0100755)});
    ASSERT_FALSE(ensure());  // no program yet; the folder is marked
    // The target is in the same folder, and even that is refused. The marker left by the failed
    // start matters: the second start uses the folder as it is and so meets this link at the
    // program's place.
    fs::create_symlink("real.exe", folder() / program);
    const auto result = ensure();
    ASSERT_FALSE(result);
    EXPECT_TRUE(is_folder(result.error(), FolderError::Kind::UnsafePath));
    EXPECT_TRUE(calls_.empty());
}

// The studio folder swapped for a link to another folder holding another program, between the
// checks and the start: the program checked runs, in the folder checked, and the other never does.
TEST_F(StudioPackage, StartsTheCheckedProgramInTheCheckedFolderWhateverTheirPathsBecome) {
    // The studio is a shell here: it runs the song it is given, which leaves a mark in the folder
    // it runs in.
    use_archive({zip_file_entry(std::string(program), read_file("/bin/sh"), 0100755)});
    // The mark is written under another name and then moved, so once it exists it is complete. Its
    // relative name makes it appear in the folder the program runs in.
    const auto song =
        dir_.write("music/songs/mark.nbs", "echo checked > mark.part && mv mark.part mark\n");
    const auto other = dir_ / "other";
    fs::create_directories(other);
    // This program exits without writing anything, so if it were started instead, the mark would
    // not appear and the wait would fail.
    fs::copy_file("/bin/true", other / program);
    const auto checked = folder().parent_path() / "checked";
    StudioProcessSlot slot;
    const auto started = ensure_note_block_studio(
        root_, game_, package_,
        [&](const platform::HeldProgram& executable, const platform::HeldFolder& studio_folder,
            const std::optional<fs::path>& argument) {
            // The starter is the last step, after the checks. From here both paths lead to the
            // other folder, and only the handles opened earlier still mean the checked ones.
            fs::rename(folder(), checked);
            fs::create_directory_symlink(other, folder());
            return spawn_note_block_studio(slot, executable, studio_folder, argument);
        },
        song, plenty());
    ASSERT_TRUE(started) << started.error().to_string();
    // The started program runs on its own, so its mark has to be waited for.
    tamsel::testing::eventually([&] { return fs::exists(checked / "mark"); }, "the studio's mark");
    EXPECT_EQ(read_file(checked / "mark"), "checked\n");
    EXPECT_EQ(names_in(other), std::vector<std::string>{std::string(program)});
}

TEST_F(StudioPackage, FreeSpaceOfTheGameDirectoryCoversTheFilesAndTheReserve) {
    use_archive(
        {zip_file_entry(std::string(program), "12345", 0100755), zip_file_entry("b", "678")});
    std::vector<fs::path> asked;
    // Answers with the given number and notes the path it was asked about, so both the amount
    // needed and the place measured can be checked.
    const auto exactly = [&asked](std::uint64_t bytes) -> FreeSpaceProbe {
        return [&asked, bytes](const fs::path& path) -> std::expected<std::uint64_t, FolderError> {
            asked.push_back(path);
            return bytes;
        };
    };

    // The two files hold 5 and 3 bytes, which makes 8, and 256 MiB must stay free on top. One byte
    // less is refused; the exact sum is enough further down.
    const auto one_short = ensure(std::nullopt, exactly(8 + 256 * MiB - 1));
    ASSERT_FALSE(one_short);
    EXPECT_TRUE(is_folder(one_short.error(), FolderError::Kind::InsufficientDiskSpace));
    // The studio folder is already there, since it is created before the question, but no file has
    // been written into it.
    EXPECT_TRUE(names_in(folder()).empty());

    const auto unknown = ensure(std::nullopt, [](const fs::path&) {
        return std::expected<std::uint64_t, FolderError>(
            std::unexpected(FolderError::disk_space_unknown()));
    });
    EXPECT_TRUE(is_folder(unknown.error(), FolderError::Kind::DiskSpaceUnknown));
    EXPECT_TRUE(calls_.empty());

    const auto enough = ensure(std::nullopt, exactly(8 + 256 * MiB));
    ASSERT_TRUE(enough) << enough.error().to_string();
    // Two questions, one for each start that used the recording probe, and both about the game
    // directory, not the studio folder.
    EXPECT_EQ(asked, (std::vector<fs::path>{game_, game_}));
}

// The extraction's refusals as the studio reports them, where its rules or its failure kinds
// differ from the Java runtime's, and the checks both share.
TEST_F(StudioPackage, ExtractionFollowsTheStudiosRules) {
    // The optional count overrides the number of entries the archive records, so it can claim 2
    // while it holds 1.
    struct Row {
        const char* what;
        std::vector<ZipEntry> entries;
        std::optional<Kind> kind;  // nullopt: extracted
        std::optional<IoErrorKind> io = std::nullopt;
        std::optional<std::uint16_t> count = std::nullopt;
    };
    auto encrypted = zip_file_entry("a", "x");
    encrypted.flags = 1;
    auto shrunk = zip_file_entry("a", "x");
    shrunk.method = 1;
    auto bad_crc = zip_file_entry("a", "hello world");
    bad_crc.crc = 0x12345678;
    auto shorter = zip_file_entry("a", "hello world");
    // The content has 11 bytes against 20 recorded. The next one records 5 for the same text and
    // is deflated, so the surplus shows up when it is inflated.
    shorter.size = 20;
    auto longer = zip_file_entry("a", "hello world");
    longer.method = 8;
    longer.size = 5;
    const std::uint32_t entry_limit = 256 * MiB;
    // Damaged content is reported as Io with InvalidData, while a wrong size is ArchiveInvalid.
    // The second file of the same name fails with AlreadyExists because files are created new and
    // not overwritten.
    const Row rows[] = {
        {"files with no top folder",
         {zip_file_entry("a", "a"), zip_file_entry("b/c", "c")},
         std::nullopt},
        {"entries of two folders",
         {zip_file_entry("x/a", "a"), zip_file_entry("y/b", "b")},
         std::nullopt},
        {"the same name twice",
         {zip_file_entry("a", "1"), zip_file_entry("a", "2")},
         Kind::Io,
         IoErrorKind::AlreadyExists},
        {"damaged content", {bad_crc}, Kind::Io, IoErrorKind::InvalidData},
        {"encrypted", {encrypted}, Kind::ArchiveInvalid},
        {"a count the directory does not hold",
         {zip_file_entry("a", "a")},
         Kind::ArchiveInvalid,
         std::nullopt,
         2},
        {"no entries", {}, Kind::ArchiveLimits},
        {"an unsupported method", {shrunk}, Kind::ArchiveInvalid},
        {"content shorter than recorded", {shorter}, Kind::ArchiveInvalid},
        {"content longer than recorded", {longer}, Kind::ArchiveInvalid},
        {"a link by mode", {zip_file_entry("a", "/bin/sh", 0120777)}, Kind::UnsafePath},
        {"backslash", {zip_file_entry("Data\\a", "x")}, Kind::UnsafePath},
        {"a climb out", {zip_file_entry("Data/../../a", "x")}, Kind::UnsafePath},
        {"a device name", {zip_file_entry("Data/con.txt", "x")}, Kind::UnsafePath},
        {"nothing left", {zip_folder_entry("Data/..")}, Kind::UnsafePath},
        {"an entry of 256 MiB and a byte", {claimed("a", entry_limit + 1)}, Kind::ArchiveLimits},
        {"512 MiB and a byte in all",
         {claimed("a", entry_limit), claimed("b", entry_limit), claimed("c", 1)},
         Kind::ArchiveLimits},
    };
    const fs::path studio = game_ / "tools/noteblockstudio/test";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row needs an empty folder, or files left by an earlier row would make the
        // extraction fail with AlreadyExists.
        fs::remove_all(studio);
        fs::create_directories(studio);
        testing::write_zip(archive_, row.entries, row.count);
        // Calls the extraction directly, without the comparison of size and digest: these archives
        // do not match the fixture's package and would be turned away before reaching the rules
        // under test.
        const auto result = extract_note_block_studio(tamsel::testing::held_root(game_), archive_,
                                                      game_, studio, plenty());
        if (!row.kind) {
            EXPECT_TRUE(result) << result.error().to_string();
            continue;
        }
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), *row.kind) << result.error().to_string();
        if (row.io) {
            EXPECT_EQ(result.error().io_error()->kind, *row.io);
        }
    }

    // Called this way, a missing archive is an Io error with NotFound. The full start reports the
    // same situation as ArchiveMissing.
    const auto absent = extract_note_block_studio(tamsel::testing::held_root(game_),
                                                  dir_ / "absent.zip", game_, studio, plenty());
    ASSERT_EQ(absent.error().kind(), Kind::Io);
    EXPECT_EQ(absent.error().io_error()->kind, IoErrorKind::NotFound);
    dir_.write("not.zip", "PK but not really an archive");
    const auto garbage = extract_note_block_studio(tamsel::testing::held_root(game_),
                                                   dir_ / "not.zip", game_, studio, plenty());
    EXPECT_EQ(garbage.error().kind(), Kind::ArchiveInvalid);
}

TEST_F(StudioPackage, LimitsAtTheirBoundariesReachTheSpaceCheck) {
    const std::uint32_t entry_limit = 256 * MiB;
    const std::vector<std::vector<ZipEntry>> within{
        {claimed("a", entry_limit)},
        {claimed("a", entry_limit), claimed("b", entry_limit)},
    };
    // Space is reported as 0, so running out of space is the sign that the limits were passed: 256
    // MiB for one entry and 512 MiB in all are still allowed.
    for (const auto& entries : within) {
        use_archive(entries);
        const auto result = ensure(std::nullopt, free_bytes(0));
        ASSERT_FALSE(result);
        EXPECT_TRUE(is_folder(result.error(), FolderError::Kind::InsufficientDiskSpace));
    }
    // One byte over gives ArchiveLimits although there is no space either, so the limits are
    // applied before the space is asked for.
    use_archive({claimed("a", entry_limit + 1)});
    EXPECT_EQ(ensure(std::nullopt, free_bytes(0)).error().kind(), Kind::ArchiveLimits);
    use_archive({claimed("a", entry_limit), claimed("b", entry_limit), claimed("c", 1)});
    EXPECT_EQ(ensure(std::nullopt, free_bytes(0)).error().kind(), Kind::ArchiveLimits);
    EXPECT_TRUE(calls_.empty());
}

TEST_F(StudioPackage, MarkerIsWrittenOnlyAsANewFile) {
    // The marker is written into an opened folder, so the folder has to exist first.
    fs::create_directories(folder());
    const auto held = platform::Directory::open(folder());
    ASSERT_TRUE(held);
    ASSERT_TRUE(write_extraction_marker(*held, package_));
    EXPECT_EQ(read_file(folder() / "tamsel-extracted.txt"),
              "Open Note Block Studio 3.11.0 (" + digest_ + ")\n");
    // A marker already there is not replaced, so an old one has to be removed before a folder can
    // be marked again.
    const auto again = write_extraction_marker(*held, package_);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind(), Kind::Io);
    EXPECT_EQ(again.error().io_error()->kind, IoErrorKind::AlreadyExists);
}

TEST_F(StudioPackage, StartersFailureIsTheResult) {
    // The archive is good and the extraction goes through; the starter's own error must then come
    // out as it is, not turned into another kind.
    const auto result = ensure_note_block_studio(
        root_, game_, package_,
        [](const platform::HeldProgram&, const platform::HeldFolder&,
           const std::optional<fs::path>&) -> std::expected<std::uint32_t, StudioError> {
            return std::unexpected(StudioError::already_running());
        },
        std::nullopt, plenty());
    EXPECT_EQ(result.error().kind(), Kind::AlreadyRunning);
}

// The built-in record's fixed parts pass the rules they meet first: a game directory without
// the archive misses it, rather than refusing the record's own path.
TEST(BuiltInStudioPackage, ItsArchiveIsLookedForAtItsPlace) {
    TempDir game;
    const auto package = built_in_studio_package();
    EXPECT_EQ(package.version, "3.11.0");
    EXPECT_EQ(package.executable, program);
    const auto result = ensure_note_block_studio(
        tamsel::testing::held_root(game.path()), game.path(), package,
        [](const platform::HeldProgram&, const platform::HeldFolder&,
           const std::optional<fs::path>&) -> std::expected<std::uint32_t, StudioError> {
            // Must not be reached. If it were, the call would succeed and the check below would
            // fail.
            return 1;
        },
        std::nullopt, plenty());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), Kind::ArchiveMissing);
    // Only the parent is compared, because the last part of the path comes from the built-in
    // record's digest.
    EXPECT_EQ(note_block_studio_dir(game.path(), package).parent_path(),
              game.path() / "tools" / "noteblockstudio");
}

}  // namespace
}  // namespace tamsel::music
