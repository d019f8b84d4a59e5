#include "music/song_files.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>

#include "core/ascii.hpp"
#include "core/hex.hpp"
#include "core/sha256.hpp"
#include "core/utf8.hpp"
#include "game_folder/game_folder.hpp"
#include "game_folder/managed_layout.hpp"
#include "music/file_digest.hpp"
#include "music/song_records.hpp"
#include "platform/atomic_file_writer.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"
#include "platform/rename.hpp"

namespace tamsel::music {

namespace {

using game_folder::FolderError;
using game_folder::GameFolder;

constexpr std::string_view song_suffix = ".nbs";
// songs_directory as a path from the game directory's root.
constexpr std::string_view songs_relative = "music/songs";
constexpr std::string_view forbidden_characters = "\"*/:<>?\\|";
constexpr std::array<std::string_view, 22> device_names = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

bool is_device_stem(std::string_view stem) {
    const std::string upper = core::ascii_uppered(stem.substr(0, stem.find('.')));
    return std::ranges::find(device_names, upper) != device_names.end();
}

std::unexpected<SongFileError> folder_failure(FolderError error) {
    return std::unexpected(SongFileError::folder(std::move(error)));
}

constexpr std::string_view song_folder_key = "song_folder";

// The studio's older songs folder, opened. One below the game directory (the studio's folder lies
// there) is walked to from the root like every folder of it, so a link on the way leads nowhere;
// one elsewhere is not the launcher's to guard and is opened by its path, a link as its own name
// refused.
std::optional<platform::Directory> open_legacy_folder(const GameFolder& game,
                                                      const std::filesystem::path& game_directory,
                                                      const std::filesystem::path& legacy) {
    if (game_folder::is_under_root(game_directory, legacy)) {
        const auto relative = game_folder::relative_below(game_directory, legacy);
        if (!relative || relative->empty()) return std::nullopt;
        auto walked = game.walk(*relative);
        if (!walked) return std::nullopt;
        return std::move(walked->own);
    }
    // path-ok: a folder outside the game directory.
    const auto is_folder = platform::target_attributes(legacy);
    if (!is_folder || !is_folder->is_directory()) return std::nullopt;
    auto source = platform::Directory::open(legacy);  // path-ok: outside the game directory
    if (!source) return std::nullopt;
    return std::move(*source);
}

// Copies the file `name` of `from` whole to `to_name` in `to`: into a temporary beside it (whatever
// lay at that name, a planted link included, removed, never followed), forced to disk, then renamed
// to `to_name` only if nothing has that name (AlreadyExists otherwise: what stands there stays).
// A copy that fails leaves nothing of its own, so a copy cut short (a full disk) never takes the
// name. `modified`, when given, becomes the copy's last-write time, best effort.
std::expected<void, platform::IoError> copy_whole(
    const platform::Directory& from, const std::string& name, const platform::Directory& to,
    const std::string& to_name, std::optional<platform::FileTime> modified = std::nullopt) {
    const std::string part = to_name + ".part";
    if (auto removed = to.remove_file(part);
        !removed && removed.error().kind != platform::IoErrorKind::NotFound) {
        return std::unexpected(std::move(removed.error()));
    }
    {
        auto source = from.open_regular_file(name, platform::FileAccess::Read);
        if (!source) return std::unexpected(std::move(source.error()));
        auto copy = to.open_regular_file(part, platform::FileAccess::Write,
                                         platform::FileCreation::CreateNew);
        if (!copy) return std::unexpected(std::move(copy.error()));
        auto copied = copy->copy_from(*source);
        if (copied && modified) (void)copy->set_modified(*modified);
        if (copied) copied = copy->sync();
        if (copied) copied = copy->close();
        if (!copied) {
            (void)to.remove_file(part);
            return std::unexpected(std::move(copied.error()));
        }
    }
    if (auto renamed = platform::rename_no_replace(to, part, to, to_name); !renamed) {
        (void)to.remove_file(part);
        return std::unexpected(std::move(renamed.error()));
    }
    return {};
}

// Copies the studio's older songs in, each only where its name is still free. Best effort: every
// failure skips what it concerns.
void copy_legacy_songs(const FolderListing& listing, const platform::Directory& source,
                       const platform::Directory& target) {
    auto entries = listing.list(source);
    if (!entries) return;
    std::size_t taken = 0;
    for (const auto& entry : *entries) {
        // An entry that cannot be read is passed over and does not count towards the limit.
        if (!entry) continue;
        if (taken == max_legacy_entries) break;
        ++taken;
        const std::string& name = entry->name;
        if (!is_valid_song_file_name(name)) continue;
        // Anything of that name, a dangling link included, keeps the name taken.
        if (target.own_attributes(name)) continue;
        const auto own = source.own_attributes(name);
        if (!own || !own->is_regular() || own->size > max_song_file_size) continue;
        // Whole or not at all: a copy broken off leaves the name free for the next call. The copy
        // keeps its source's last-write time, so the listing still sorts it by when the player
        // wrote it.
        (void)copy_whole(source, name, target, name, own->modified);
    }
}

// The song-folder line, or nothing when the folder's path cannot stand in a line of text.
std::optional<std::string> song_folder_line(const std::filesystem::path& songs) {
    const std::string path = platform::utf8_of(songs);
    if (!core::is_valid_utf8(path)) return std::nullopt;
    // A line break in the path would add lines of its own to another program's settings.
    const bool control = std::ranges::any_of(path, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
    if (control) return std::nullopt;
    return std::string(song_folder_key) + "=" + path;
}

// Points the studio's settings at the songs folder. Best effort: a failure leaves the file as it
// was.
// The settings lie in the user's application-data folder, outside the game directory, and are
// reached by their path.
void point_studio_at(const std::filesystem::path& settings, const std::filesystem::path& songs) {
    const auto line = song_folder_line(songs);
    if (!line) return;
    std::error_code error;
    std::filesystem::create_directories(settings.parent_path(), error);  // path-ok: app data
    if (error) return;
    std::optional<std::string> old_text;
    if (platform::target_attributes(settings)) {  // path-ok: app data
        // path-ok: app data
        auto text = platform::read_file_limited(settings, max_studio_settings_bytes);
        if (!text || !core::is_valid_utf8(*text)) return;
        old_text = std::move(*text);
    }
    const std::string new_text = rewrite_song_folder_setting(old_text.value_or(""), *line);
    if (old_text == new_text) return;
    auto writer = platform::AtomicFileWriter::open(settings);  // path-ok: app data
    if (!writer) return;
    if (!writer->file().write_all(new_text)) return;  // the writer removes its file
    (void)writer->commit();
}

// Whether `kept` is a regular file holding content of `digest`; false when there is no such name.
std::expected<bool, platform::IoError> kept_copy_holds(const platform::Directory& folder,
                                                       const std::string& kept,
                                                       const std::string& digest) {
    const auto attributes = folder.own_attributes(kept);
    if (!attributes) {
        if (attributes.error().kind == platform::IoErrorKind::NotFound) return false;
        return std::unexpected(attributes.error());
    }
    if (!attributes->is_regular()) return false;
    auto file = folder.open_regular_file(kept, platform::FileAccess::Read);
    if (!file) return std::unexpected(std::move(file.error()));
    auto held = sha256_hex_of_file(*file);
    if (!held) return std::unexpected(std::move(held.error()));
    return *held == digest;
}

class SystemFolderListing final : public FolderListing {
public:
    std::expected<std::vector<platform::ListedEntry>, platform::IoError> list(
        const platform::Directory& folder) const override {
        return folder.listed_entries();
    }
};

}  // namespace

const FolderListing& system_folder_listing() {
    static const SystemFolderListing listing;
    return listing;
}

std::string SongFileError::to_string() const {
    switch (kind_) {
        case Kind::Folder: {
            std::string text = "song folder could not be prepared";
            if (const auto* error = folder_error()) text += " (" + error->to_string() + ")";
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

SongsFolderSurroundings songs_folder_surroundings(const std::filesystem::path& studio_folder,
                                                  const platform::FolderEnvironment& environment) {
    SongsFolderSurroundings surroundings;
    surroundings.legacy_songs = studio_folder / "Songs";
    if (const auto roaming = platform::roaming_app_data_folder(environment)) {
        surroundings.studio_settings = *roaming / "Minecraft_Note_Block_Studio" / "settings.ini";
    }
    return surroundings;
}

std::string rewrite_song_folder_setting(std::string_view text, std::string_view song_folder_line) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    std::string out;
    bool replaced = false;
    bool first = true;
    const auto add = [&](std::string_view line) {
        if (!first) out += "\r\n";
        out += line;
        first = false;
    };
    for (const std::string_view line : lines) {
        const std::size_t equals = line.find('=');
        const bool is_song_folder =
            equals != std::string_view::npos &&
            core::ascii_iequals(core::trim_white_space(line.substr(0, equals)), song_folder_key);
        if (!is_song_folder) {
            add(line);
        } else if (!replaced) {
            add(song_folder_line);
            replaced = true;
        }
    }
    if (!replaced) add(song_folder_line);
    out += '\n';
    return out;
}

namespace {

// The songs folder, prepared and held open, and its path for what is shown.
struct PreparedSongs {
    std::filesystem::path path;
    platform::Directory folder;
};

std::expected<PreparedSongs, SongFileError> prepare_songs(
    const FolderListing& listing, const GameFolder& game,
    const std::filesystem::path& game_directory, const SongsFolderSurroundings& surroundings) {
    // Every time, not only when the folder is missing: a linked "music" on the way must be found
    // even when what it leads to already holds a "songs" folder.
    auto songs = game.walk(songs_relative, game_folder::WalkMode::Create);
    if (!songs) {
        return folder_failure(std::move(songs.error()));
    }
    PreparedSongs prepared{songs_directory(game_directory), std::move(songs->own)};
    if (!surroundings.legacy_songs.empty()) {
        if (auto legacy = open_legacy_folder(game, game_directory, surroundings.legacy_songs)) {
            copy_legacy_songs(listing, *legacy, prepared.folder);
        }
    }
    if (surroundings.studio_settings) {
        point_studio_at(*surroundings.studio_settings, prepared.path);
    }
    return prepared;
}

}  // namespace

std::expected<std::filesystem::path, SongFileError> prepare_songs_folder(
    const GameFolder& game, const std::filesystem::path& game_directory,
    const SongsFolderSurroundings& surroundings) {
    return prepare_songs_folder(system_folder_listing(), game, game_directory, surroundings);
}

std::expected<std::filesystem::path, SongFileError> prepare_songs_folder(
    const FolderListing& listing, const GameFolder& game,
    const std::filesystem::path& game_directory, const SongsFolderSurroundings& surroundings) {
    auto prepared = prepare_songs(listing, game, game_directory, surroundings);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    return std::move(prepared->path);
}

std::expected<SongFileContent, SongFileError> read_song_file(
    const GameFolder& game, const std::filesystem::path& game_directory,
    const SongsFolderSurroundings& surroundings, std::string_view file_name) {
    if (!is_valid_song_file_name(file_name)) {
        return std::unexpected(SongFileError::invalid_name());
    }
    auto songs = prepare_songs(system_folder_listing(), game, game_directory, surroundings);
    if (!songs) return std::unexpected(std::move(songs.error()));
    // The name rule leaves one plain component: no separator, never "." or "..".
    const auto own = songs->folder.own_attributes(file_name);
    if (!own) {
        if (own.error().kind == platform::IoErrorKind::NotFound) {
            return std::unexpected(SongFileError::not_a_file());
        }
        return folder_failure(FolderError::io_error(own.error()));
    }
    if (own->is_symlink()) return folder_failure(FolderError::unsafe_path());
    // A FIFO or a device named like a song would block a read or never end.
    if (!own->is_regular()) return std::unexpected(SongFileError::not_a_file());
    if (own->size > max_song_file_size) return std::unexpected(SongFileError::too_large());

    auto bytes = platform::read_file_limited_in(songs->folder, file_name, max_song_file_size);
    if (!bytes) {
        if (bytes.error().too_large()) return std::unexpected(SongFileError::too_large());
        return std::unexpected(SongFileError::io(std::move(bytes.error().io)));
    }
    const std::span content(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
    if (!is_song_content(content)) return std::unexpected(SongFileError::not_a_song());
    auto digest = core::sha256_hex(content);
    if (!digest) {
        return std::unexpected(SongFileError::io(
            platform::IoError::raised(platform::IoErrorKind::Other, "SHA-256 is unavailable")));
    }
    return SongFileContent{std::move(*bytes), std::move(*digest)};
}

std::expected<std::vector<StudioSongFile>, SongFileError> list_studio_songs_files(
    const GameFolder& game, const std::filesystem::path& game_directory,
    const SongsFolderSurroundings& surroundings) {
    return list_studio_songs_files(system_folder_listing(), game, game_directory, surroundings);
}

std::expected<std::vector<StudioSongFile>, SongFileError> list_studio_songs_files(
    const FolderListing& listing, const GameFolder& game,
    const std::filesystem::path& game_directory, const SongsFolderSurroundings& surroundings) {
    auto songs = prepare_songs(listing, game, game_directory, surroundings);
    if (!songs) return std::unexpected(std::move(songs.error()));
    const platform::Directory* folder = &songs->folder;
    auto entries = listing.list(*folder);
    if (!entries) return std::unexpected(SongFileError::io(std::move(entries.error())));

    std::vector<StudioSongFile> listed;
    for (const auto& entry : *entries) {
        if (listed.size() == max_listed_songs) break;
        // An entry that cannot be read is passed over like any file that cannot be.
        if (!entry) continue;
        const std::string& name = entry->name;
        if (entry->type == platform::NodeType::Directory ||
            entry->type == platform::NodeType::Symlink || !is_valid_song_file_name(name)) {
            continue;
        }
        // Looked at and opened relative to the folder, never through a link.
        const auto own = folder->own_attributes(name);
        if (!own || !own->is_regular()) continue;
        if (own->size < min_song_file_bytes || own->size > max_song_file_size) continue;
        auto file = folder->open_regular_file(name, platform::FileAccess::Read);
        if (!file) continue;
        auto digest = sha256_hex_of_file(*file);
        if (!digest) continue;
        const std::string_view stem =
            std::string_view(name).substr(0, name.size() - song_suffix.size());
        listed.push_back(StudioSongFile{name, std::string(core::trim_white_space(stem)), own->size,
                                        platform::milliseconds_since_epoch(own->modified),
                                        std::move(*digest)});
    }
    std::ranges::stable_sort(listed, std::ranges::greater{}, &StudioSongFile::modifiedMs);
    return listed;
}

std::expected<std::string, SongFileError> save_song_file(
    const GameFolder& game, const std::filesystem::path& game_directory,
    const SongsFolderSurroundings& surroundings, std::string_view song_id,
    std::span<const std::uint8_t> bytes) {
    if (!is_valid_song_id(song_id)) return std::unexpected(SongFileError::invalid_name());
    if (!is_song_content(bytes)) return std::unexpected(SongFileError::not_a_song());
    auto songs = prepare_songs(system_folder_listing(), game, game_directory, surroundings);
    if (!songs) return std::unexpected(std::move(songs.error()));
    std::string name = std::string(song_id) + std::string(song_suffix);
    if (!is_valid_song_file_name(name)) return std::unexpected(SongFileError::invalid_name());
    const std::string part = name + ".part";
    const auto io_failure = [](platform::IoError error) {
        return std::unexpected(SongFileError::io(std::move(error)));
    };
    const platform::Directory* folder = &songs->folder;

    const auto digest = core::sha256_hex(bytes);
    if (!digest) {
        return io_failure(
            platform::IoError::raised(platform::IoErrorKind::Other, "SHA-256 is unavailable"));
    }
    if (const auto existing = folder->own_attributes(name)) {
        if (existing->is_symlink()) return folder_failure(FolderError::unsafe_path());
        if (!existing->is_regular()) {
            return io_failure(platform::IoError::raised(platform::IoErrorKind::InvalidInput,
                                                        "not a regular file"));
        }
        auto current = folder->open_regular_file(name, platform::FileAccess::Read);
        if (!current) return io_failure(std::move(current.error()));
        auto current_digest = sha256_hex_of_file(*current);
        if (!current_digest) return io_failure(std::move(current_digest.error()));
        if (*current_digest == *digest) return name;
        // The player's own edits are kept under a name of their own before the song replaces
        // them. A copy kept by an earlier store is trusted only when it holds those very edits;
        // a new one is written whole under a temporary name and then given the kept name, never
        // over anything there, so a copy cut short (a full disk) is never taken for the edits.
        const std::string kept =
            std::string(song_id) + "-" + current_digest->substr(0, 8) + std::string(song_suffix);
        auto already = kept_copy_holds(*folder, kept, *current_digest);
        if (!already) return io_failure(std::move(already.error()));
        if (!*already) {
            if (auto copied = copy_whole(*folder, name, *folder, kept); !copied) {
                return io_failure(std::move(copied.error()));
            }
        }
    }

    // Whatever lies at the temporary name, a planted link included, is removed, never followed.
    if (auto removed = folder->remove_file(part);
        !removed && removed.error().kind != platform::IoErrorKind::NotFound) {
        return io_failure(std::move(removed.error()));
    }
    {
        auto file = folder->open_regular_file(part, platform::FileAccess::Write,
                                              platform::FileCreation::CreateNew);
        if (!file) return io_failure(std::move(file.error()));
        if (auto written = file->write_all(bytes); !written) {
            return io_failure(std::move(written.error()));
        }
        if (auto flushed = file->sync(); !flushed) return io_failure(std::move(flushed.error()));
        if (auto closed = file->close(); !closed) return io_failure(std::move(closed.error()));
    }
    if (auto renamed = folder->rename(part, *folder, name); !renamed) {
        return io_failure(std::move(renamed.error()));
    }
    (void)folder->sync();
    const auto placed = folder->own_attributes(name);
    if (!placed) return folder_failure(FolderError::io_error(placed.error()));
    if (placed->is_symlink()) return folder_failure(FolderError::unsafe_path());
    return name;
}

}  // namespace tamsel::music
