// The player's local songs: the songs folder "music/songs" in the game directory, the song
// file-name rule, the header test of a song file and the reading of one song for publication.
//
// Every path below the game directory is checked as the installer checks its own: nothing on the
// way may be a link, and folders are created only below the game directory, never through a
// link. A song file must be a regular file; it is read at most to its limit plus one byte, so a
// file that grows after its size was looked at is still refused with bounded memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "distribution/install_error.hpp"
#include "errors/io_error.hpp"

namespace tamsel::music {

// Why a local song could not be used. Move-only, as the installer's error it may carry.
class SongFileError {
public:
    enum class Kind : std::uint8_t {
        Install,      // the songs folder cannot be prepared, a path is a link or unreadable
        InvalidName,  // a file name or song id breaks its rule
        NotAFile,     // missing, unreadable, a folder, a link or not a regular file
        NotASong,     // the content fails the header test
        TooLarge,     // more than 1 MiB
        Io,           // a listing, read, write or rename failed
    };

    static SongFileError install(distribution::InstallError error) {
        return SongFileError(Kind::Install, std::move(error));
    }
    static SongFileError invalid_name() { return SongFileError(Kind::InvalidName, {}); }
    static SongFileError not_a_file() { return SongFileError(Kind::NotAFile, {}); }
    static SongFileError not_a_song() { return SongFileError(Kind::NotASong, {}); }
    static SongFileError too_large() { return SongFileError(Kind::TooLarge, {}); }
    static SongFileError io(errors::IoError error) {
        return SongFileError(Kind::Io, std::move(error));
    }

    Kind kind() const { return kind_; }
    // The installer's error of an Install failure, else null.
    const distribution::InstallError* install_error() const {
        return std::get_if<distribution::InstallError>(&detail_);
    }
    // The system's failure of an Io failure, else null.
    const errors::IoError* io_error() const { return std::get_if<errors::IoError>(&detail_); }

    // "song folder could not be prepared (...)", "song file name is invalid", ...; never a song's
    // content.
    std::string to_string() const;

    friend bool operator==(const SongFileError&, const SongFileError&) = default;

private:
    using Detail = std::variant<std::monostate, distribution::InstallError, errors::IoError>;
    SongFileError(Kind kind, Detail detail) : kind_(kind), detail_(std::move(detail)) {}

    Kind kind_;
    Detail detail_;
};

inline constexpr std::size_t min_song_file_bytes = 16;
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

// Makes sure the songs folder exists as a real folder: the game directory itself must not be a
// link (ReparsePoint; unreadable Io), every part from it down to the folder is created or
// checked without following a link, and the folder's own entry is checked again. Every failure is
// Install. Answers the folder's path.
std::expected<std::filesystem::path, SongFileError> prepare_songs_folder(
    const std::filesystem::path& game_directory);

// One song read for publication.
struct SongFileContent {
    std::string bytes;
    // SHA-256 of the bytes, 64 lower-case hexadecimal digits.
    std::string sha256;
};

// Reads the song `file_name` (exactly as given) from the songs folder, in this order: the name
// rule (InvalidName); the folder's preparation; the file's own entry (missing: NotAFile; a link:
// Install with ReparsePoint; unreadable: Install with Io); what it names (not a regular file:
// NotAFile; above 1 MiB: TooLarge); the content, read to at most 1 MiB + 1 byte (TooLarge, or
// Io); the header test (NotASong).
std::expected<SongFileContent, SongFileError> read_song_file(
    const std::filesystem::path& game_directory, std::string_view file_name);

}  // namespace tamsel::music
