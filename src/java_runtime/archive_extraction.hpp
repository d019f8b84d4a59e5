// Unpacking the Java runtime's ZIP archive into a fresh staging folder, in two passes: the first
// reads only the archive's directory, checks every entry against the limits and the name rules and
// draws up a plan; the second creates the plan's folders and files. Nothing is written before the
// whole archive has passed, and what a failed second pass wrote is the caller's to remove.
//
// The limits: 1 to 20,000 entries; at most 512 MiB per entry and a compression ratio of at most
// 200 (plus 1 MiB); at most 1 GiB for all entries together; and free space on the game
// directory's volume for the plan plus 256 MiB. No entry may be a link, leave its top folder,
// collide with another after ASCII case folding, or hold a name a Windows folder could not.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "distribution/install_error.hpp"
#include "java_runtime/java_runtime_error.hpp"

namespace tamsel::java_runtime {

inline constexpr std::uint64_t max_archive_entries = 20'000;
inline constexpr std::uint64_t max_entry_size = 536'870'912;
inline constexpr std::uint64_t max_compression_ratio = 200;
inline constexpr std::uint64_t compression_allowance = 1'048'576;
inline constexpr std::uint64_t max_total_size = 1'073'741'824;
inline constexpr std::uint64_t extraction_space_reserve = 268'435'456;

// The parts of an entry name that stay inside the folder it is extracted to: "." parts dropped,
// each ".." removing the part before it, a leading "/" ignored, repeated separators collapsed.
// nullopt when the name holds a NUL or a ".." has nothing left to remove. The parts are not
// otherwise checked; the name is split at "/" only (a "\" is refused before this is asked).
std::optional<std::vector<std::string>> enclosed_name(std::string_view name);

// Whether a size and its compressed size meet the ratio limit (saturating, never overflowing).
bool within_compression_ratio(std::uint64_t size, std::uint64_t compressed_size);

// The free bytes of the volume holding a path; the extraction asks it for the game directory.
using FreeSpaceProbe = std::function<std::expected<std::uint64_t, distribution::InstallError>(
    const std::filesystem::path&)>;

// Extracts `archive` into `staging` (an existing, empty real folder under `base`, the canonical
// game directory), each entry's path taken without the archive's top folder. Refusals, in the
// order they are checked: the archive cannot be opened (Filesystem) or read as ZIP
// (ArchiveOperation); the entry count (ArchiveLimits); per entry, encrypted or unopenable
// (ArchiveOperation), an unsupported method (ArchiveInvalid), a link by its Unix mode (UnsafePath),
// the size limits (ArchiveLimits), the name rules (UnsafePath); then the free space (Install).
// While writing: folder creation through a link or a file is Install(ReparsePoint); a file that
// exists already, a failed write or flush, or damaged content (CRC-32) is Filesystem; content
// longer or shorter than its recorded size is ArchiveInvalid. Files are created new, never
// through a link, and keep the execute bits of their Unix mode (never setuid, setgid or sticky).
std::expected<void, JavaRuntimeError> extract_runtime_archive(
    const std::filesystem::path& archive, const std::filesystem::path& base,
    const std::filesystem::path& staging, const FreeSpaceProbe& free_space = {});

}  // namespace tamsel::java_runtime
