// Unpacking the Java runtime's ZIP archive into a fresh staging folder, by the game directory's
// extraction (game_folder/archive_extraction) under the runtime's own rules.
//
// The limits beyond the common ones: at most 512 MiB per entry and 1 GiB for all entries
// together. Every entry lies in one top folder, which the staging folder leaves out, and no entry
// may collide with another after ASCII case folding or stand where another needs a folder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>

#include "game_folder/archive_extraction.hpp"
#include "java_runtime/java_runtime_error.hpp"

namespace tamsel::java_runtime {

inline constexpr game_folder::ExtractionRules runtime_archive_rules{
    .max_entry_size = 536'870'912,
    .max_total_size = 1'073'741'824,
    .strip_top_folder = true,
    .refuse_colliding_names = true,
};

using game_folder::FreeSpaceProbe;

// The extraction's failure as the runtime's: the archive file cannot be opened, or an extracted
// file cannot be created, filled or flushed, is Filesystem; a refusal of the ZIP reader is
// ArchiveOperation with its number and text; the path-safety and free-space checks stay Folder;
// ArchiveInvalid,
// ArchiveLimits and UnsafePath keep their names.
JavaRuntimeError runtime_archive_error(game_folder::ExtractionError error);

// Extracts `archive` into `staging` (an existing, empty real folder under `base`, the canonical
// game directory, whose root `game` holds), each entry's path taken without the archive's top
// folder. Both the staging folder and an archive below `base` are reached from the held root one
// folder at a time, never through a link. Refusals, in the order they are checked: the archive
// cannot be opened (Filesystem; a link or a file in the way of its folder, Folder(UnsafePath)) or
// read as ZIP (ArchiveOperation); the entry count (ArchiveLimits); per entry, encrypted or
// unopenable (ArchiveOperation), an unsupported method (ArchiveInvalid), a link by its Unix mode
// (UnsafePath), the size limits (ArchiveLimits), the name rules (UnsafePath); then the free space
// (Folder). While writing: a link or a file in the way of the staging folder or of a folder below
// it is Folder(UnsafePath); a file that exists already, a failed write or flush, or damaged content
// (CRC-32) is Filesystem; content longer or shorter than its recorded size is ArchiveInvalid.
// Files are created new, never through a link, and keep the execute bits of their Unix mode
// (never setuid, setgid or sticky).
std::expected<void, JavaRuntimeError> extract_runtime_archive(
    const game_folder::GameFolder& game, const std::filesystem::path& archive,
    const std::filesystem::path& base, const std::filesystem::path& staging,
    const FreeSpaceProbe& free_space = {});

}  // namespace tamsel::java_runtime
