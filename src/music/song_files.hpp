// The player's local songs: the songs folder "music/songs" in the game directory, what is kept
// around it (the studio's older songs folder and the studio's settings), the song file-name rule,
// the header test, the listing of the local songs, the reading of one for publication and the
// storing of one downloaded from the network.
//
// Every folder below the game directory is reached from its root, which the caller opened once for
// its whole command and holds (`game`, the root of `game_directory`), one folder at a time
// without following a link (a link or a file on the way is refused), and every song file is
// looked at, read, written, renamed and copied relative to the songs folder held open that way;
// so a link put on the way, before or during an operation, never sends it outside. A song file
// must be a regular file; it is read at most to its limit plus one byte, so a file that grows
// after its size was looked at is still refused with bounded memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "core/json_record.hpp"
#include "game_folder/folder_error.hpp"
#include "game_folder/game_folder.hpp"
#include "platform/app_dirs.hpp"
#include "platform/fs.hpp"
#include "platform/io_error.hpp"

namespace tamsel::music {

// Why a local song could not be used.
class SongFileError {
public:
    enum class Kind : std::uint8_t {
        Folder,       // the songs folder cannot be prepared, a path is a link or unreadable
        InvalidName,  // a file name or song id breaks its rule
        NotAFile,     // missing, unreadable, a folder, a link or not a regular file
        NotASong,     // the content fails the header test
        TooLarge,     // more than 1 MiB
        Io,           // a listing, read, write or rename failed
    };

    static SongFileError folder(game_folder::FolderError error) {
        return SongFileError(Kind::Folder, std::move(error));
    }
    static SongFileError invalid_name() { return SongFileError(Kind::InvalidName, {}); }
    static SongFileError not_a_file() { return SongFileError(Kind::NotAFile, {}); }
    static SongFileError not_a_song() { return SongFileError(Kind::NotASong, {}); }
    static SongFileError too_large() { return SongFileError(Kind::TooLarge, {}); }
    static SongFileError io(platform::IoError error) {
        return SongFileError(Kind::Io, std::move(error));
    }

    Kind kind() const { return kind_; }
    // The folder error of a Folder failure, else null.
    const game_folder::FolderError* folder_error() const {
        return std::get_if<game_folder::FolderError>(&detail_);
    }
    // The system's failure of an Io failure, else null.
    const platform::IoError* io_error() const { return std::get_if<platform::IoError>(&detail_); }

    // "song folder could not be prepared (...)", "song file name is invalid", ...; never a song's
    // content.
    std::string to_string() const;

    friend bool operator==(const SongFileError&, const SongFileError&) = default;

private:
    using Detail = std::variant<std::monostate, game_folder::FolderError, platform::IoError>;
    SongFileError(Kind kind, Detail detail) : kind_(kind), detail_(std::move(detail)) {}

    Kind kind_;
    Detail detail_;
};

inline constexpr std::size_t min_song_file_bytes = 16;
inline constexpr std::size_t max_listed_songs = 500;
inline constexpr std::size_t max_legacy_entries = 500;
inline constexpr std::size_t max_studio_settings_bytes = 262'144;
inline constexpr std::size_t max_song_file_size = 1'048'576;
inline constexpr std::size_t max_song_file_name_bytes = 240;
inline constexpr std::size_t max_song_file_name_chars = 96;

// The song file-name rule: ends in ".nbs" in any ASCII case; the stem (the name without its last
// four bytes) holds a character other than "." and " "; at most 240 UTF-8 bytes and 96
// characters; no leading blank; no character below U+0020 and none of `"*/:<>?\|`; and the stem's
// part before its first "." is no device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9 in any case).
// Text that is not UTF-8 fails.
bool is_valid_song_file_name(std::string_view name);

// The header test on a whole song file: 16 to 1,048,576 bytes, the first two zero (the layout
// with a version byte) and the version, byte 2, 3, 4 or 5.
bool is_song_content(std::span<const std::uint8_t> bytes);

// game_directory / "music" / "songs"; nothing is touched.
std::filesystem::path songs_directory(const std::filesystem::path& game_directory);

// What lies around the songs folder.
struct SongsFolderSurroundings {
    // The studio's older songs folder (the studio folder's "Songs"), whose songs are copied into
    // the songs folder once each; empty for none.
    std::filesystem::path legacy_songs;
    // The studio's settings file, "settings.ini" in "Minecraft_Note_Block_Studio" of the folder
    // that APPDATA names; nullopt when APPDATA is unusable.
    std::optional<std::filesystem::path> studio_settings;
};

// The surroundings of a studio folder, with the settings file found through `environment`.
SongsFolderSurroundings songs_folder_surroundings(const std::filesystem::path& studio_folder,
                                                  const platform::FolderEnvironment& environment);

// How the song code lists a folder: every entry with its own outcome, so that an entry that cannot
// be read is passed over instead of ending the listing or the copying. An interface only so that
// tests can make one entry unreadable, which no folder a test can build on Linux holds (it takes
// an entry whose kind the listing does not report and whose own attributes cannot be read).
class FolderListing {
public:
    virtual ~FolderListing() = default;
    virtual std::expected<std::vector<platform::ListedEntry>, platform::IoError> list(
        const platform::Directory& folder) const = 0;
};

// The system's: Directory::listed_entries.
const FolderListing& system_folder_listing();

// Makes sure the songs folder exists as a real folder, then tends its surroundings:
// 1. Every part from the held root `game` down to the folder is created or opened relative to the
//    one above without following a link (a link, a file or any other entry in the way is
//    UnsafePath). Every failure here is Folder, and the only failure there is.
// 2. Songs of the legacy folder (walked to from the game directory's root like the songs folder
//    when it lies below it, so one behind a link is left alone; else opened by its path, itself
//    not a link; the first 500 entries it lists, one that cannot be read passed over and not
//    counted) whose names pass the name rule and that are regular files (not links) of at most
//    1 MiB are copied in, each only when nothing of its name is in the songs folder yet: whole
//    into "<name>.part", then given the name without replacing anything. A failure skips what it
//    concerns and leaves nothing under the name, so the next call tries the song again.
// 3. The studio's settings file is pointed at the songs folder (rewrite_song_folder_setting),
//    through an atomic replacement and only when its text changes. Skipped, leaving the file as
//    it was, when APPDATA is unusable, the folder's path is not UTF-8 or holds a control
//    character, or the file is above 256 KiB, not UTF-8, not a regular file or not writable.
// Answers the folder's path. The legacy folder is listed through `listing`, or the system's.
std::expected<std::filesystem::path, SongFileError> prepare_songs_folder(
    const game_folder::GameFolder& game, const std::filesystem::path& game_directory,
    const SongsFolderSurroundings& surroundings);
std::expected<std::filesystem::path, SongFileError> prepare_songs_folder(
    const FolderListing& listing, const game_folder::GameFolder& game,
    const std::filesystem::path& game_directory, const SongsFolderSurroundings& surroundings);

// The settings text with its song-folder line set to `song_folder_line`: lines split at LF (a CR
// before the LF belongs to the separator, a final LF starts no line); the first line whose key
// (the text before its first "=", trimmed of white space) is "song_folder" in any ASCII case is
// replaced and later ones dropped; without one the line is appended; the lines are joined with
// CR LF and the text ends in one LF.
std::string rewrite_song_folder_setting(std::string_view text, std::string_view song_folder_line);

// One local song as the page lists it.
struct StudioSongFile {
    std::string fileName;
    // The name without its last four bytes (".nbs"), trimmed of white space.
    std::string title;
    std::uint64_t sizeBytes = 0;
    // Last written, in milliseconds since 1970 (0 before; saturating).
    std::uint64_t modifiedMs = 0;
    std::string sha256;

    friend bool operator==(const StudioSongFile&, const StudioSongFile&) = default;
};

// The songs of the songs folder (after prepare_songs_folder), newest first, equal times in the
// listing's order: regular files, not links, whose names pass the name rule and whose sizes are
// 16 bytes to 1 MiB, each hashed whole; at most 500. An entry the listing cannot read and a file
// that cannot be looked at or read are left out (a read of the folder that fails part way ends
// the listing with the songs read before it); only the preparation (Folder) and a listing that
// cannot be made (Io) fail. Both folders are listed through `listing`, or the system's.
std::expected<std::vector<StudioSongFile>, SongFileError> list_studio_songs_files(
    const game_folder::GameFolder& game, const std::filesystem::path& game_directory,
    const SongsFolderSurroundings& surroundings);
std::expected<std::vector<StudioSongFile>, SongFileError> list_studio_songs_files(
    const FolderListing& listing, const game_folder::GameFolder& game,
    const std::filesystem::path& game_directory, const SongsFolderSurroundings& surroundings);

// Stores a downloaded song as "<song_id>.nbs" in the songs folder and answers that name. The id
// must pass the song-id rule and the name rule (InvalidName) and the bytes the header test
// (NotASong), both before anything is touched; then prepare_songs_folder. A file of that name
// with the same content is left as it is. One with other content (the player's own edits) is
// first kept under a free name "<song_id>-<first 8 hex of its digest>.nbs", then replaced; so
// nothing a player wrote is lost. The bytes go to "<song_id>.nbs.part" (whatever was there, a
// link included, removed first; created new), are flushed and renamed over the name. Failures
// of the writing and the rename are Io; a link found at the name is Folder(UnsafePath).
std::expected<std::string, SongFileError> save_song_file(
    const game_folder::GameFolder& game, const std::filesystem::path& game_directory,
    const SongsFolderSurroundings& surroundings, std::string_view song_id,
    std::span<const std::uint8_t> bytes);

// One song read for publication.
struct SongFileContent {
    std::string bytes;
    // SHA-256 of the bytes, 64 lower-case hexadecimal digits.
    std::string sha256;
};

// Reads the song `file_name` (exactly as given) from the songs folder, in this order: the name
// rule (InvalidName); the folder's preparation; the file's own entry (missing: NotAFile; a link:
// Folder with UnsafePath; unreadable: Folder with Io); what it names (not a regular file:
// NotAFile; above 1 MiB: TooLarge); the content, read to at most 1 MiB + 1 byte (TooLarge, or
// Io); the header test (NotASong).
std::expected<SongFileContent, SongFileError> read_song_file(
    const game_folder::GameFolder& game, const std::filesystem::path& game_directory,
    const SongsFolderSurroundings& surroundings, std::string_view file_name);

}  // namespace tamsel::music

template <>
struct tamsel::core::JsonRecord<tamsel::music::StudioSongFile> {
    using F = tamsel::music::StudioSongFile;
    static constexpr std::string_view name = "StudioSongFile";
    static constexpr auto fields =
        std::make_tuple(json_field("fileName", &F::fileName), json_field("title", &F::title),
                        json_field("sizeBytes", &F::sizeBytes),
                        json_field("modifiedMs", &F::modifiedMs), json_field("sha256", &F::sha256));
};
