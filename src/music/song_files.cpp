#include "music/song_files.hpp"

#include <algorithm>
#include <array>

#include "core/ascii.hpp"
#include "core/sha256.hpp"
#include "core/utf8.hpp"
#include "distribution/managed_layout.hpp"
#include "platform/fs.hpp"

namespace tamsel::music {

namespace {

using distribution::InstallError;

constexpr std::string_view song_suffix = ".nbs";
constexpr std::string_view forbidden_characters = "\"*/:<>?\\|";
constexpr std::array<std::string_view, 22> device_names = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

bool is_device_stem(std::string_view stem) {
    const std::string upper = core::ascii_uppered(stem.substr(0, stem.find('.')));
    return std::ranges::find(device_names, upper) != device_names.end();
}

std::unexpected<SongFileError> install_failure(InstallError error) {
    return std::unexpected(SongFileError::install(std::move(error)));
}

}  // namespace

std::string SongFileError::to_string() const {
    switch (kind_) {
        case Kind::Install: {
            std::string text = "song folder could not be prepared";
            if (const auto* error = install_error()) text += " (" + error->to_string() + ")";
            return text;
        }
        case Kind::InvalidName:
            return "song file name is invalid";
        case Kind::NotAFile:
            return "song file is missing or not a regular file";
        case Kind::NotASong:
            return "file is not a song";
        case Kind::TooLarge:
            return "song file is larger than 1 MiB";
        case Kind::Io: {
            std::string text = "song file operation failed";
            if (const auto* error = io_error()) text += " (" + error->to_string() + ")";
            return text;
        }
    }
    return "song file operation failed";
}

bool is_valid_song_file_name(std::string_view name) {
    if (name.size() < song_suffix.size() || name.size() > max_song_file_name_bytes) return false;
    if (!core::ascii_iequals(name.substr(name.size() - song_suffix.size()), song_suffix)) {
        return false;
    }
    const auto chars = core::utf8_code_point_count(name);
    if (!chars || *chars > max_song_file_name_chars) return false;
    if (name.front() == ' ') return false;
    const bool forbidden = std::ranges::any_of(name, [](char c) {
        return static_cast<unsigned char>(c) < 0x20 ||
               forbidden_characters.find(c) != std::string_view::npos;
    });
    if (forbidden) return false;
    const std::string_view stem = name.substr(0, name.size() - song_suffix.size());
    if (std::ranges::all_of(stem, [](char c) { return c == '.' || c == ' '; })) return false;
    return !is_device_stem(stem);
}

bool is_song_content(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < min_song_file_bytes || bytes.size() > max_song_file_size) return false;
    return bytes[0] == 0 && bytes[1] == 0 && bytes[2] >= 3 && bytes[2] <= 5;
}

std::filesystem::path songs_directory(const std::filesystem::path& game_directory) {
    return game_directory / "music" / "songs";
}

std::expected<std::filesystem::path, SongFileError> prepare_songs_folder(
    const std::filesystem::path& game_directory) {
    const auto root = platform::own_attributes(game_directory);
    if (!root) return install_failure(InstallError::io(root.error()));
    if (root->is_symlink()) return install_failure(InstallError::reparse_point());

    // Every time, not only when the folder is missing: a linked "music" on the way must be found
    // even when what it leads to already holds a "songs" folder.
    std::filesystem::path songs = songs_directory(game_directory);
    if (auto created = distribution::create_dir_all_safely(game_directory, songs); !created) {
        return install_failure(std::move(created.error()));
    }
    if (auto folder = distribution::check_real_folder(songs); !folder) {
        return install_failure(std::move(folder.error()));
    }
    return songs;
}

std::expected<SongFileContent, SongFileError> read_song_file(
    const std::filesystem::path& game_directory, std::string_view file_name) {
    if (!is_valid_song_file_name(file_name)) {
        return std::unexpected(SongFileError::invalid_name());
    }
    auto songs = prepare_songs_folder(game_directory);
    if (!songs) return std::unexpected(std::move(songs.error()));
    // The name rule leaves one plain component: no separator, never "." or "..".
    const std::filesystem::path path = *songs / std::filesystem::path(std::string(file_name));

    const auto own = platform::own_attributes(path);
    if (!own) {
        if (own.error().kind == errors::IoErrorKind::NotFound) {
            return std::unexpected(SongFileError::not_a_file());
        }
        return install_failure(InstallError::io(own.error()));
    }
    if (own->is_symlink()) return install_failure(InstallError::reparse_point());
    const auto target = platform::target_attributes(path);
    // A FIFO or a device named like a song would block a read or never end.
    if (!target || !target->is_regular()) return std::unexpected(SongFileError::not_a_file());
    if (target->size > max_song_file_size) return std::unexpected(SongFileError::too_large());

    auto bytes = platform::read_file_limited(path, max_song_file_size);
    if (!bytes) {
        if (bytes.error().too_large()) return std::unexpected(SongFileError::too_large());
        return std::unexpected(SongFileError::io(std::move(bytes.error().io)));
    }
    const std::span content(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
    if (!is_song_content(content)) return std::unexpected(SongFileError::not_a_song());
    auto digest = core::sha256_hex(content);
    if (!digest) {
        return std::unexpected(SongFileError::io(
            errors::IoError::raised(errors::IoErrorKind::Other, "SHA-256 is unavailable")));
    }
    return SongFileContent{std::move(*bytes), std::move(*digest)};
}

}  // namespace tamsel::music
