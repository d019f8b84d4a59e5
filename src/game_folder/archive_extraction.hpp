// Unpacking a ZIP archive into a real folder below the game directory, in two passes: the first
// reads only the archive's directory, checks every entry against the limits and the name rules and
// draws up a plan; the second creates the plan's folders and files. Nothing is written before the
// whole archive has passed, and what a failed second pass wrote is the caller's to remove.
//
// The destination is reached from the game directory's root, held open, one folder at a time
// without following a link, and every folder and file of the plan is created relative to a folder
// held open that way; so is an archive that lies below the game directory opened. A link put
// anywhere on the way, before or during the extraction, can never send a read or a write outside.
//
// The Java runtime and Note Block Studio unpack their archives here, each with its own size limits
// and name rules (ExtractionRules), and each turns an ExtractionError into its own failure. Common
// to every archive: 1 to 20,000 entries; a compression ratio of at most 200 (plus 1 MiB); free
// space on the game directory's volume for the plan plus 256 MiB; no entry that is a link by its
// Unix mode; names split at "/" only and every part a UTF-8 name a Windows folder could hold
// (validate_path_component); files created new, never through a link, with only the execute bits
// of their Unix mode (never setuid, setgid or sticky).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "game_folder/folder_error.hpp"
#include "game_folder/game_folder.hpp"
#include "platform/fs.hpp"
#include "platform/io_error.hpp"

namespace tamsel::game_folder {

inline constexpr std::uint64_t max_archive_entries = 20'000;
inline constexpr std::uint64_t max_compression_ratio = 200;
inline constexpr std::uint64_t compression_allowance = 1'048'576;
inline constexpr std::uint64_t extraction_space_reserve = 268'435'456;

// What one kind of archive may hold beyond the common rules.
struct ExtractionRules {
    // The largest uncompressed entry, and all entries' uncompressed sizes together.
    std::uint64_t max_entry_size = 0;
    std::uint64_t max_total_size = 0;
    // Every entry lies in one top folder, which the extracted paths leave out.
    bool strip_top_folder = false;
    // Refuses, before anything is written, a name given twice, two names that differ only in
    // ASCII letter case, and a file where another entry's path needs a folder. Without it the file
    // system decides while writing: a second file of a name fails to be created (File), a file in
    // the way of a folder is Folder(UnsafePath).
    bool refuse_colliding_names = false;
};

// A refusal of the ZIP reader: its own error number (ZIP_ER_*), its description, and the
// system's failure behind it when the reader reports one (a read or seek of the archive file).
struct ZipReaderError {
    int code = 0;
    std::string message;
    std::optional<platform::IoError> system;

    friend bool operator==(const ZipReaderError&, const ZipReaderError&) = default;
};

class ExtractionError {
public:
    enum class Kind : std::uint8_t {
        ArchiveFile,     // the archive file cannot be opened (io_error)
        Reader,          // the directory or an entry cannot be read or opened (reader_error)
        ArchiveInvalid,  // an unsupported method, no sizes, content longer or shorter than recorded
        ArchiveLimits,   // the entry count, a size, the ratio or the sum (or its overflow)
        UnsafePath,      // a link entry, or a name the rules refuse
        Folder,          // the path-safety or free-space checks (folder_error)
        File,            // creating, filling, flushing or closing a file failed (io_error)
    };

    static ExtractionError archive_file(platform::IoError error) {
        return ExtractionError(Kind::ArchiveFile, std::in_place_type<platform::IoError>,
                               std::move(error));
    }
    static ExtractionError reader(ZipReaderError error) {
        return ExtractionError(Kind::Reader, std::in_place_type<ZipReaderError>, std::move(error));
    }
    static ExtractionError archive_invalid() { return ExtractionError(Kind::ArchiveInvalid); }
    static ExtractionError archive_limits() { return ExtractionError(Kind::ArchiveLimits); }
    static ExtractionError unsafe_path() { return ExtractionError(Kind::UnsafePath); }
    static ExtractionError folder(FolderError error) {
        return ExtractionError(Kind::Folder, std::in_place_type<FolderError>, std::move(error));
    }
    static ExtractionError file(platform::IoError error) {
        return ExtractionError(Kind::File, std::in_place_type<platform::IoError>, std::move(error));
    }

    Kind kind() const { return kind_; }
    // The held value of the cases that carry one; null for every other case.
    const platform::IoError* io_error() const { return std::get_if<platform::IoError>(&payload_); }
    const ZipReaderError* reader_error() const { return std::get_if<ZipReaderError>(&payload_); }
    const FolderError* folder_error() const { return std::get_if<FolderError>(&payload_); }

    // Gives up the folder error of a Folder case, for conversions that consume this value.
    std::optional<FolderError> take_folder_error() &&;

    // For diagnostics and tests: the case's name and its detail ("File (AlreadyExists ...)").
    std::string to_string() const;

    friend bool operator==(const ExtractionError&, const ExtractionError&) = default;

private:
    using Payload = std::variant<std::monostate, platform::IoError, ZipReaderError, FolderError>;

    explicit ExtractionError(Kind kind) : kind_(kind) {}
    template <typename T, typename... Args>
    ExtractionError(Kind kind, std::in_place_type_t<T> type, Args&&... args)
        : kind_(kind), payload_(type, std::forward<Args>(args)...) {}

    Kind kind_;
    Payload payload_;
};

// The parts of an entry name that stay inside the folder it is extracted to: "." parts dropped,
// each ".." removing the part before it, a leading "/" ignored, repeated separators collapsed.
// nullopt when the name holds a NUL or a ".." has nothing left to remove. The parts are not
// otherwise checked; the name is split at "/" only (a "\" is refused before this is asked).
std::optional<std::vector<std::string>> enclosed_name(std::string_view name);

// Whether a size and its compressed size meet the ratio limit (saturating, never overflowing).
bool within_compression_ratio(std::uint64_t size, std::uint64_t compressed_size);

// The free bytes of the volume holding a path; the extraction asks it for the game directory.
using FreeSpaceProbe =
    std::function<std::expected<std::uint64_t, FolderError>(const std::filesystem::path&)>;

// Extracts `archive` into `destination`, a real folder under `base` (the canonical game directory),
// whose root `game` holds: the destination is walked from it (and created where missing) just
// before the second pass, never through a link. An archive below `base` is opened relative to its
// folder, walked from the root the same way (open_archive_in); one elsewhere by its path. Refusals,
// in the order they are checked: the archive cannot be opened (ArchiveFile; for one below `base`, a
// part of its path that is not a plain name, or a link, a file or any other entry in the way of a
// folder on its way, is Folder(UnsafePath)) or read as ZIP (Reader); the entry count
// (ArchiveLimits); per entry, encrypted or unopenable (Reader), an unsupported method
// (ArchiveInvalid), a link by its Unix mode (UnsafePath), the size limits (ArchiveLimits), the name
// rules (UnsafePath); then the planned sum with the reserve (ArchiveLimits when it overflows)
// against the free space of `base`'s volume, read by `free_space` or else available_disk_space
// (Folder, its DiskSpaceUnknown or InsufficientDiskSpace). While writing: a destination outside
// `base`, or a folder on the way to it or below it that is a link or a file, is Folder(UnsafePath),
// and a failure to open or create one Folder(Io); a file that exists already, a failed read of an
// entry's content (its CRC-32 included), write, flush or close is File; content longer or shorter
// than its recorded size is ArchiveInvalid. Each file's content is read to at most its recorded
// size plus one byte.
std::expected<void, ExtractionError> extract_zip_archive(const game_folder::GameFolder& game,
                                                         const std::filesystem::path& archive,
                                                         const std::filesystem::path& base,
                                                         const std::filesystem::path& destination,
                                                         const ExtractionRules& rules,
                                                         const FreeSpaceProbe& free_space = {});

// The archive at `archive` (a "/"-separated path from the root of `game`), opened for reading
// relative to its folder, which is walked from the root without following a link. A link, a file
// or any other entry in the way of a folder (or a part that is not a plain name) is
// Folder(UnsafePath); any other failure, of the walk or of the open (a link as the archive's
// own name: FilesystemLoop), is ArchiveFile with the system's error.
std::expected<platform::File, ExtractionError> open_archive_in(const game_folder::GameFolder& game,
                                                               std::string_view archive);

// extract_zip_archive for an archive already open and a destination given as a "/"-separated path
// from the root of `game` ("" for the root itself). The archive is read from its start wherever its
// position stands (the ZIP reader seeks on its own handle of the file, which shares that position:
// the caller reads nothing of it meanwhile). `base` is the root's path, for the free space only.
// The refusals and their order are extract_zip_archive's from the reading as ZIP on.
std::expected<void, ExtractionError> extract_zip_archive_in(const game_folder::GameFolder& game,
                                                            const platform::File& archive,
                                                            std::string_view destination,
                                                            const std::filesystem::path& base,
                                                            const ExtractionRules& rules,
                                                            const FreeSpaceProbe& free_space = {});

// The same into `destination`, a folder the caller reached by a walk and holds open (it is not
// walked again): what the second pass creates lands in that very folder even when its name is
// swapped for a link meanwhile.
std::expected<void, ExtractionError> extract_zip_archive_into(
    const platform::File& archive, const platform::Directory& destination,
    const std::filesystem::path& base, const ExtractionRules& rules,
    const FreeSpaceProbe& free_space = {});

}  // namespace tamsel::game_folder
