#include "music/studio_package.hpp"

#include <cstddef>
#include <string>
#include <utility>

#include "game_folder/game_folder.hpp"
#include "game_folder/managed_layout.hpp"
#include "music/file_digest.hpp"
#include "music/studio_archive.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"

namespace tamsel::music {

namespace {

namespace stdfs = std::filesystem;
using game_folder::FolderError;
using game_folder::GameFolder;
using game_folder::WalkMode;
using platform::IoErrorKind;

constexpr std::size_t studio_folder_digest_length = 16;
constexpr std::string_view studio_parent_relative = "tools/noteblockstudio";

std::unexpected<StudioError> folder_failure(FolderError error) {
    return std::unexpected(StudioError::folder(std::move(error)));
}

// Whether every part of the archive's "/"-separated path is a name the layout rule accepts.
bool is_acceptable_archive_path(std::string_view archive_path) {
    std::size_t start = 0;
    while (true) {
        const auto end = archive_path.find('/', start);
        if (!game_folder::validate_path_component(archive_path.substr(start, end - start))) {
            return false;
        }
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

// Whether the walk to the folder holding `relative` stops at a link, rather than at a file, at
// nothing or at a folder that cannot be read. Asked only once that walk has failed: each folder on
// the way is walked to in turn until one cannot be, and that one's own entry is looked at.
bool walk_stops_at_link(const GameFolder& game, std::string_view relative) {
    const auto last = relative.rfind('/');
    if (last == std::string_view::npos) return false;
    const std::string_view folder = relative.substr(0, last);
    std::size_t above = 0;  // the length of the part already walked
    for (std::size_t end = folder.find('/');; end = folder.find('/', end + 1)) {
        const std::string_view reached = folder.substr(0, end);
        if (!game.walk(reached)) {
            auto parent = game.walk(folder.substr(0, above));
            if (!parent) return false;
            const auto name = reached.substr(above == 0 ? 0 : above + 1);
            const auto own = parent->folder().own_attributes(name);
            return own && own->is_symlink();
        }
        if (end == std::string_view::npos) return false;
        above = end;
    }
}

// The package's archive, opened relative to its folder. A link on the way is refused as a link;
// anything else that keeps the archive from being reached as a regular file means it is missing.
std::expected<platform::File, StudioError> open_package_archive(const GameFolder& game,
                                                                std::string_view relative) {
    auto located = game.locate(relative);
    if (!located) {
        if (located.error().is_unsafe_path() && walk_stops_at_link(game, relative)) {
            return folder_failure(FolderError::unsafe_path());
        }
        return std::unexpected(StudioError::archive_missing());
    }
    const auto& folder = located->parent.folder();
    const auto target = folder.target_attributes(located->name);
    if (!target || !target->is_regular()) return std::unexpected(StudioError::archive_missing());
    const auto own = folder.own_attributes(located->name);
    if (!own) return folder_failure(FolderError::io_error(own.error()));
    if (own->is_symlink()) return folder_failure(FolderError::unsafe_path());
    auto file = folder.open_regular_file(located->name, platform::FileAccess::Read);
    if (!file) return std::unexpected(StudioError::io(std::move(file.error())));
    return std::move(*file);
}

// The archive must be the package's, byte for byte: its size on the open file first, then its
// SHA-256 read to the end.
std::expected<void, StudioError> prove_archive(platform::File& file,
                                               const NoteBlockStudioPackage& package) {
    const auto size = file.size();
    if (!size) return std::unexpected(StudioError::io(size.error()));
    if (*size != package.size) return std::unexpected(StudioError::archive_mismatch());

    const auto digest = sha256_hex_of_file(file);
    if (!digest) return std::unexpected(StudioError::io(digest.error()));
    if (*digest != package.sha256) return std::unexpected(StudioError::archive_mismatch());
    return {};
}

// A fresh extraction in the held studio folder: whatever an extraction that did not finish left
// there goes first, then the proven archive's content and the marker.
std::expected<void, StudioError> extract_afresh(const platform::File& archive,
                                                const platform::Directory& studio,
                                                const stdfs::path& game_directory,
                                                const NoteBlockStudioPackage& package,
                                                const game_folder::FreeSpaceProbe& free_space) {
    if (auto removed = game_folder::remove_contents(studio); !removed) {
        return folder_failure(std::move(removed.error()));
    }
    if (auto extracted = game_folder::extract_zip_archive_into(archive, studio, game_directory,
                                                               studio_archive_rules, free_space);
        !extracted) {
        return std::unexpected(studio_archive_error(std::move(extracted.error())));
    }
    return write_extraction_marker(studio, package);
}

bool holds_regular_file(const platform::Directory& folder, std::string_view name) {
    const auto own = folder.own_attributes(name);
    return own && own->is_regular();
}

}  // namespace

NoteBlockStudioPackage built_in_studio_package() {
    return NoteBlockStudioPackage{
        .version = "3.11.0",
        .archivePath = "tools/noteblockstudio.zip",
        .sha256 = config::studio_archive_sha256,
        .executable = "Minecraft Note Block Studio.exe",
        .size = config::studio_archive_size,
    };
}

stdfs::path note_block_studio_dir(const stdfs::path& game_directory,
                                  const NoteBlockStudioPackage& package) {
    return game_directory / "tools" / "noteblockstudio" /
           platform::path_from_utf8(package.sha256.substr(0, studio_folder_digest_length));
}

StudioError studio_archive_error(game_folder::ExtractionError error) {
    using Kind = game_folder::ExtractionError::Kind;
    switch (error.kind()) {
        case Kind::ArchiveFile:
        case Kind::File:
            return StudioError::io(*error.io_error());
        case Kind::Reader:
            return StudioError::from_zip_error(*error.reader_error());
        case Kind::ArchiveInvalid:
            return StudioError::archive_invalid();
        case Kind::ArchiveLimits:
            return StudioError::archive_limits();
        case Kind::UnsafePath:
            return StudioError::unsafe_path();
        case Kind::Folder:
            return StudioError::folder(*std::move(error).take_folder_error());
    }
    return StudioError::archive_invalid();
}

std::expected<void, StudioError> extract_note_block_studio(
    const GameFolder& game, const stdfs::path& archive, const stdfs::path& game_directory,
    const stdfs::path& studio_folder, const game_folder::FreeSpaceProbe& free_space) {
    auto extracted = game_folder::extract_zip_archive(game, archive, game_directory, studio_folder,
                                                      studio_archive_rules, free_space);
    if (!extracted) return std::unexpected(studio_archive_error(std::move(extracted.error())));
    return {};
}

std::expected<void, StudioError> write_extraction_marker(const platform::Directory& studio_folder,
                                                         const NoteBlockStudioPackage& package) {
    std::string text = "Open Note Block Studio ";
    text += package.version;
    text += " (";
    text += package.sha256;
    text += ")\n";
    auto file = studio_folder.open_regular_file(extraction_marker_name, platform::FileAccess::Write,
                                                platform::FileCreation::CreateNew);
    if (!file) return std::unexpected(StudioError::io(std::move(file.error())));
    if (auto written = file->write_all(text); !written) {
        return std::unexpected(StudioError::io(written.error()));
    }
    if (auto synced = file->sync(); !synced) {
        return std::unexpected(StudioError::io(synced.error()));
    }
    if (auto closed = file->close(); !closed) {
        return std::unexpected(StudioError::io(closed.error()));
    }
    return {};
}

std::expected<std::uint32_t, StudioError> ensure_note_block_studio(
    const GameFolder& game, const stdfs::path& game_directory,
    const NoteBlockStudioPackage& package, const StudioStarter& start,
    std::optional<stdfs::path> song, const game_folder::FreeSpaceProbe& free_space) {
    if (!is_acceptable_archive_path(package.archivePath)) {
        return std::unexpected(StudioError::unsafe_path());
    }
    auto archive = open_package_archive(game, package.archivePath);
    if (!archive) return std::unexpected(std::move(archive.error()));
    if (auto proven = prove_archive(*archive, package); !proven) {
        return std::unexpected(std::move(proven.error()));
    }

    // The executable is one plain name in the studio folder, never a path leading out of it.
    if (!game_folder::validate_path_component(package.executable)) {
        return std::unexpected(StudioError::unsafe_path());
    }
    // The proof leaves the digest 64 hexadecimal digits, so its start is one plain name.
    const std::string studio_relative =
        std::string(studio_parent_relative) + "/" +
        std::string(package.sha256.substr(0, studio_folder_digest_length));

    // Every time, not only before an extraction: a folder on the way that has become a link stops
    // the start here.
    {
        auto studio = game.walk(studio_relative, WalkMode::Create);
        if (!studio) return folder_failure(std::move(studio.error()));
        if (!holds_regular_file(studio->folder(), extraction_marker_name)) {
            if (auto fresh =
                    extract_afresh(*archive, studio->folder(), game_directory, package, free_space);
                !fresh) {
                return std::unexpected(std::move(fresh.error()));
            }
        }
    }
    if (auto closed = archive->close(); !closed) {
        return std::unexpected(StudioError::io(closed.error()));
    }

    // Walked to once more, since an extraction takes long enough for a folder on the way to have
    // been swapped for a link meanwhile, and the program checked and opened in it. A walk does not
    // keep the folder's name from being swapped afterwards: the studio is started as the very file
    // opened here, in the very folder held here (on Windows by their paths, which the open program
    // keeps from being moved).
    auto studio = game.walk(studio_relative);
    if (!studio) return folder_failure(std::move(studio.error()));
    const auto own = studio->folder().own_attributes(package.executable);
    if (!own) {
        // Nothing there: the archive did not hold the program.
        if (own.error().kind != IoErrorKind::NotFound) {
            return folder_failure(FolderError::io_error(own.error()));
        }
        return std::unexpected(StudioError::archive_invalid());
    }
    if (own->is_symlink()) return folder_failure(FolderError::unsafe_path());
    if (!own->is_regular()) return std::unexpected(StudioError::archive_invalid());
    auto program = studio->folder().open_program(package.executable);
    if (!program) {
        // Swapped for a link since it was looked at.
        if (program.error().kind == IoErrorKind::FilesystemLoop) {
            return folder_failure(FolderError::unsafe_path());
        }
        return folder_failure(FolderError::io_error(program.error()));
    }

    const stdfs::path studio_folder = note_block_studio_dir(game_directory, package);
    const platform::HeldProgram executable{
        studio_folder / platform::path_from_utf8(package.executable), std::move(*program)};
    const platform::HeldFolder held{studio_folder, std::move(studio->own)};
    return start(executable, held, song);
}

}  // namespace tamsel::music
