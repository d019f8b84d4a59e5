#include "distribution/artifact_store.hpp"

#include <utility>

#include "core/hex.hpp"
#include "distribution/game_folder_access.hpp"
#include "game_folder/game_folder.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"

namespace tamsel::distribution {

namespace {

using game_folder::ManagedLayout;
using game_folder::ProvenFiles;

constexpr std::size_t sha256_hex_length = 64;

}  // namespace

std::filesystem::path store_entry_path(const ManagedLayout& layout, std::string_view sha256) {
    return layout.artifacts_dir / platform::path_from_utf8(sha256);
}

namespace {

// The store's folder walked to from the held root, with the walk's own error, so that a folder
// that is not there can be told from one that is in the way.
std::expected<platform::Directory, game_folder::FolderError> walk_to_store(
    const game_folder::GameFolder& game) {
    auto walked = game.walk(game_folder::artifacts_folder_relative);
    if (!walked) return std::unexpected(std::move(walked.error()));
    // Below the root, so the walk's own handle.
    return std::move(walked->own);
}

}  // namespace

std::expected<ArtifactStore, InstallError> ArtifactStore::open(const game_folder::GameFolder& game,
                                                               const ManagedLayout& layout) {
    auto folder = walk_to_store(game);
    if (!folder) return std::unexpected(folder_install_error(std::move(folder.error())));
    return ArtifactStore(std::move(*folder), layout.artifacts_dir);
}

std::expected<bool, InstallError> ArtifactStore::holds_intact(const manifest::ManifestFile& file,
                                                              ProvenFiles* proofs) const {
    // Only a digest's own form may become a name in the store: anything else could leave it.
    if (!core::is_lower_hex(file.sha256, sha256_hex_length)) {
        return std::unexpected(InstallError::reparse_point());
    }
    const std::string_view name = file.sha256;
    // Nothing of that name, or a link that leads nowhere, reads as not intact; a link to
    // something is refused by the check itself.
    auto intact = game_folder::verify_file_in(folder_, name, file.size, file.sha256, proofs);
    if (!intact) return std::unexpected(folder_install_error(std::move(intact.error())));
    if (*intact) return true;

    // Damaged or foreign: delete it so that it is downloaded again.
    const auto own = folder_.own_attributes(name);
    if (!own) {
        // Nothing there: no entry.
        if (own.error().kind == platform::IoErrorKind::NotFound) return false;
        return std::unexpected(InstallError::io(own.error()));
    }
    if (own->is_symlink()) {
        // A link that leads nowhere is no entry, and is left alone like every link.
        if (!folder_.target_attributes(name)) return false;
        return std::unexpected(InstallError::reparse_point());
    }
    // A folder is not removed from here: it is out of place.
    if (own->is_directory()) return std::unexpected(InstallError::reparse_point());
    if (auto removed = folder_.remove_file(name); !removed) {
        return std::unexpected(InstallError::io(removed.error()));
    }
    return false;
}

std::expected<std::optional<std::filesystem::path>, InstallError> ArtifactStore::lookup(
    const manifest::ManifestFile& file, ProvenFiles* proofs) const {
    auto intact = holds_intact(file, proofs);
    if (!intact) return std::unexpected(std::move(intact.error()));
    if (!*intact) return std::nullopt;
    return shown_ / platform::path_from_utf8(file.sha256);
}

std::expected<std::optional<std::filesystem::path>, InstallError> lookup_store_artifact(
    const game_folder::GameFolder& game, const ManagedLayout& layout,
    const manifest::ManifestFile& file, ProvenFiles* proofs) {
    // Judged before anything is opened, as the held store's lookup judges it.
    if (!core::is_lower_hex(file.sha256, sha256_hex_length)) {
        return std::unexpected(InstallError::reparse_point());
    }
    auto folder = walk_to_store(game);
    if (!folder) {
        // No store (yet) holds no entry.
        if (folder.error().is_not_found()) return std::nullopt;
        return std::unexpected(folder_install_error(std::move(folder.error())));
    }
    return ArtifactStore(std::move(*folder), layout.artifacts_dir).lookup(file, proofs);
}

std::expected<VerifiedArtifact, InstallError> verified_artifact_for_path(
    const game_folder::GameFolder& game, const ManagedLayout& layout,
    std::span<const manifest::ManifestFile> files, std::string_view path) {
    const manifest::ManifestFile* file = manifest::find_manifest_file(files, path);
    if (file == nullptr) return std::unexpected(InstallError::not_in_manifest());
    auto entry = lookup_store_artifact(game, layout, *file);
    if (!entry) return std::unexpected(std::move(entry.error()));
    if (!*entry) return std::unexpected(InstallError::artifact_missing());
    return VerifiedArtifact{std::move(**entry), *file};
}

std::optional<std::string> read_file_limited(const std::filesystem::path& path,
                                             std::uint64_t limit) {
    // The platform's reader refuses a link, a folder and any other node without blocking, and
    // reads at most limit + 1 bytes. Used for the launcher's own files, never below the game
    // directory. path-ok: see above.
    auto content = platform::read_file_limited(path, limit);
    if (!content) return std::nullopt;
    return std::move(*content);
}

}  // namespace tamsel::distribution
