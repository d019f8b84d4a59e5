// Note Block Studio as the launcher carries it: one archive in the game directory, proven by its
// size and SHA-256 against the package record, extracted once into a folder named after its
// digest, and started from there by the caller's starter.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "game_folder/archive_extraction.hpp"
#include "music/studio_error.hpp"
#include "platform/child_process.hpp"
#include "platform/fs.hpp"

namespace tamsel::music {

// One release of the studio.
struct NoteBlockStudioPackage {
    std::string_view version;
    // Relative to the game directory, its parts separated by "/".
    std::string_view archivePath;
    // The archive's SHA-256: 64 lower-case hexadecimal digits.
    std::string_view sha256;
    // The program's file name in the studio folder.
    std::string_view executable;
    // The archive's size in bytes.
    std::uint64_t size = 0;
};

// The studio this build carries: version 3.11.0, its archive at "tools/noteblockstudio.zip", its
// program "Minecraft Note Block Studio.exe", and the archive's size and SHA-256 from the build's
// package record (music/studio_archive.hpp). A record without a digest accepts no archive.
NoteBlockStudioPackage built_in_studio_package();

// What the studio's archive may hold beyond the common extraction rules: 256 MiB per entry and
// 512 MiB in all, its paths taken whole below the studio folder (no top folder), and name
// collisions left to the file system.
inline constexpr game_folder::ExtractionRules studio_archive_rules{
    .max_entry_size = 268'435'456,
    .max_total_size = 536'870'912,
    .strip_top_folder = false,
    .refuse_colliding_names = false,
};

// The file whose presence says that the studio folder holds a whole extraction.
inline constexpr std::string_view extraction_marker_name = "tamsel-extracted.txt";

// game_directory / "tools" / "noteblockstudio" / the first 16 digits of the package's SHA-256.
std::filesystem::path note_block_studio_dir(const std::filesystem::path& game_directory,
                                            const NoteBlockStudioPackage& package);

// The extraction's failure as the studio's: the archive file cannot be opened, or an extracted
// file cannot be created, filled or flushed, is Io; a refusal of the ZIP reader is
// from_zip_error; the path-safety and free-space checks stay Folder; ArchiveInvalid, ArchiveLimits
// and UnsafePath keep their names.
StudioError studio_archive_error(game_folder::ExtractionError error);

// Extracts the archive into `studio_folder` (a real folder below `game_directory`, the canonical
// game directory, whose root `game` holds) under studio_archive_rules, as
// game_folder::extract_zip_archive does, the free space read by `free_space` or else from the
// game directory's volume.
std::expected<void, StudioError> extract_note_block_studio(
    const game_folder::GameFolder& game, const std::filesystem::path& archive,
    const std::filesystem::path& game_directory, const std::filesystem::path& studio_folder,
    const game_folder::FreeSpaceProbe& free_space = {});

// Creates extraction_marker_name in the held studio folder as a new file holding
// "Open Note Block Studio <version> (<sha256>)" and a line feed, flushed. An existing entry of
// that name, or any failure, is Io.
std::expected<void, StudioError> write_extraction_marker(const platform::Directory& studio_folder,
                                                         const NoteBlockStudioPackage& package);

// Starts the studio's program, the very file held open (its path its name), in the very folder
// held (with its path); the process's id, or why it could not start.
using StudioStarter = std::function<std::expected<std::uint32_t, StudioError>(
    const platform::HeldProgram& executable, const platform::HeldFolder& studio_folder,
    const std::optional<std::filesystem::path>& song)>;

// Proves the package's archive and starts the studio from its folder, extracting it first when
// the folder holds no marker. Every file and folder below the game directory is reached from its
// root `game`, which the caller opened once for its whole command and holds, one folder at a time
// without following a link. In order:
// - every "/"-separated part of archivePath must pass validate_path_component (UnsafePath);
// - a link on the way to the archive is Folder (UnsafePath); the archive, links followed, must
//   be a regular file that can be reached (ArchiveMissing), and its own entry not a link
//   (Folder);
// - its size read from the open file, then its SHA-256, must be the package's (ArchiveMismatch;
//   a failed open or read is Io);
// - the executable must be one plain file name (UnsafePath);
// - the studio folder is walked to (created where missing; a link or a file on the way is
//   Folder); without a regular marker file in it, its content is removed (a link anywhere in it
//   stops that, untouched, with Folder), the very archive file that was proven is extracted into
//   that held folder and the marker written there;
// - the studio folder is walked to again from the root, and the executable's own entry in it
//   must not be a link (Folder) and must be a regular file (ArchiveInvalid, also when the
//   archive did not hold it), which is then opened there (Folder when that fails);
// - then `start(executable, studio_folder, song)` decides the result, given the program and the
//   folder so checked, both held open: the studio starts as them whatever their paths name by
//   then (the paths are only its name and, on Windows, what the system is asked to start).
std::expected<std::uint32_t, StudioError> ensure_note_block_studio(
    const game_folder::GameFolder& game, const std::filesystem::path& game_directory,
    const NoteBlockStudioPackage& package, const StudioStarter& start,
    std::optional<std::filesystem::path> song, const game_folder::FreeSpaceProbe& free_space = {});

}  // namespace tamsel::music
