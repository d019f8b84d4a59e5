#include "music/studio_package.hpp"

#include <cstddef>
#include <string>
#include <utility>

#include "distribution/managed_layout.hpp"
#include "music/file_digest.hpp"
#include "music/studio_archive.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"

namespace tamsel::music {

namespace {

namespace stdfs = std::filesystem;
using distribution::InstallError;
using errors::IoError;
using errors::IoErrorKind;

constexpr std::size_t studio_folder_digest_length = 16;

StudioError install_failure(InstallError error) {
    return StudioError::install(std::move(error));
}

// The archive's place: the game directory joined with each plain part of its "/"-separated path.
std::expected<stdfs::path, StudioError> archive_location(const stdfs::path& game_directory,
                                                         std::string_view archive_path) {
    stdfs::path location = game_directory;
    std::size_t start = 0;
    while (true) {
        const auto end = archive_path.find('/', start);
        const auto part = archive_path.substr(start, end - start);
        if (!distribution::validate_path_component(part)) {
            return std::unexpected(StudioError::unsafe_path());
        }
        location /= platform::path_from_utf8(part);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return location;
}

// The archive must be the package's, byte for byte: its size on the open file first, then its
// SHA-256 read to the end.
std::expected<void, StudioError> prove_archive(const stdfs::path& archive,
                                               const NoteBlockStudioPackage& package) {
    auto file = platform::open_regular_file(archive, platform::FileAccess::Read);
    if (!file) return std::unexpected(StudioError::io(std::move(file.error())));
    const auto size = file->size();
    if (!size) return std::unexpected(StudioError::io(size.error()));
    if (*size != package.size) return std::unexpected(StudioError::archive_mismatch());

    const auto digest = sha256_hex_of_file(*file);
    if (!digest) return std::unexpected(StudioError::io(digest.error()));
    if (*digest != package.sha256) return std::unexpected(StudioError::archive_mismatch());
    if (auto closed = file->close(); !closed) {
        return std::unexpected(StudioError::io(closed.error()));
    }
    return {};
}

// A fresh studio folder with the archive's content and the marker. A folder left from an
// extraction that did not finish goes first; the folder is then checked (or created) level by
// level below the game directory even when it exists, so a linked "tools" or "noteblockstudio"
// is refused.
std::expected<void, StudioError> extract_afresh(const stdfs::path& game_directory,
                                                const stdfs::path& archive,
                                                const stdfs::path& studio_folder,
                                                const NoteBlockStudioPackage& package,
                                                const distribution::FreeSpaceProbe& free_space) {
    if (platform::own_attributes(studio_folder)) {
        if (auto removed = distribution::remove_tree_under_root(game_directory, studio_folder);
            !removed) {
            return std::unexpected(install_failure(std::move(removed.error())));
        }
    }
    if (auto created = distribution::create_dir_all_safely(game_directory, studio_folder);
        !created) {
        return std::unexpected(install_failure(std::move(created.error())));
    }
    if (auto extracted =
            extract_note_block_studio(archive, game_directory, studio_folder, free_space);
        !extracted) {
        return extracted;
    }
    return write_extraction_marker(studio_folder, package);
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

StudioError studio_archive_error(distribution::ExtractionError error) {
    using Kind = distribution::ExtractionError::Kind;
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
        case Kind::Install:
            return StudioError::install(*std::move(error).take_install_error());
    }
    return StudioError::archive_invalid();
}

std::expected<void, StudioError> extract_note_block_studio(
    const stdfs::path& archive, const stdfs::path& game_directory, const stdfs::path& studio_folder,
    const distribution::FreeSpaceProbe& free_space) {
    auto extracted = distribution::extract_zip_archive(archive, game_directory, studio_folder,
                                                       studio_archive_rules, free_space);
    if (!extracted) return std::unexpected(studio_archive_error(std::move(extracted.error())));
    return {};
}

std::expected<void, StudioError> write_extraction_marker(const stdfs::path& studio_folder,
                                                         const NoteBlockStudioPackage& package) {
    std::string text = "Open Note Block Studio ";
    text += package.version;
    text += " (";
    text += package.sha256;
    text += ")\n";
    auto file =
        platform::open_regular_file(studio_folder / extraction_marker_name,
                                    platform::FileAccess::Write, platform::FileCreation::CreateNew);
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
    const stdfs::path& game_directory, const NoteBlockStudioPackage& package,
    const StudioStarter& start, std::optional<stdfs::path> song,
    const distribution::FreeSpaceProbe& free_space) {
    if (auto checked = distribution::check_not_reparse_point(game_directory); !checked) {
        return std::unexpected(install_failure(std::move(checked.error())));
    }
    auto archive = archive_location(game_directory, package.archivePath);
    if (!archive) return std::unexpected(std::move(archive.error()));
    const auto target = platform::target_attributes(*archive);
    if (!target || !target->is_regular()) return std::unexpected(StudioError::archive_missing());
    if (auto checked = distribution::check_not_reparse_point(*archive); !checked) {
        return std::unexpected(install_failure(std::move(checked.error())));
    }
    if (auto proven = prove_archive(*archive, package); !proven) {
        return std::unexpected(std::move(proven.error()));
    }

    const stdfs::path studio_folder = note_block_studio_dir(game_directory, package);
    // The executable is one plain name in the studio folder, never a path leading out of it.
    if (!distribution::validate_path_component(package.executable)) {
        return std::unexpected(StudioError::unsafe_path());
    }
    const stdfs::path executable = studio_folder / platform::path_from_utf8(package.executable);
    const stdfs::path marker = studio_folder / extraction_marker_name;

    // Every time, not only before an extraction: a folder on the way that has become a link must
    // not lead the start to a program elsewhere.
    if (auto safe = distribution::create_dir_all_safely(game_directory, studio_folder); !safe) {
        return std::unexpected(install_failure(std::move(safe.error())));
    }
    if (!platform::regular_file_check(marker)) {
        if (auto fresh =
                extract_afresh(game_directory, *archive, studio_folder, package, free_space);
            !fresh) {
            return std::unexpected(std::move(fresh.error()));
        }
    }

    if (auto checked = distribution::check_not_reparse_point(executable); !checked) {
        const auto* io = checked.error().io_error();
        // Nothing there: the archive did not hold the program.
        if (io == nullptr || io->kind != IoErrorKind::NotFound) {
            return std::unexpected(install_failure(std::move(checked.error())));
        }
    }
    if (!platform::regular_file_check(executable)) {
        return std::unexpected(StudioError::archive_invalid());
    }
    return start(executable, studio_folder, song);
}

}  // namespace tamsel::music
