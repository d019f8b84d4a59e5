#include "distribution/saved_release_documents.hpp"

#include <cstdint>
#include <filesystem>
#include <utility>

#include "distribution/game_folder_access.hpp"
#include "manifest/manifest_rules.hpp"
#include "manifest/manifest_verifier.hpp"
#include "platform/atomic_file_writer.hpp"
#include "platform/fs.hpp"

namespace tamsel::distribution {

using game_folder::ManagedLayout;
namespace {

// Replaces `name` in the held folder whole with `bytes`, unless it is a regular file that holds
// exactly those bytes already (a save of the release saved last time): that one is left as it is,
// which is what its replacement would leave. The commit forces the file to disk before its rename
// and the folder after it, once each.
std::expected<void, InstallError> write_document(const platform::Directory& folder,
                                                 std::string_view name,
                                                 const std::filesystem::path& shown,
                                                 std::string_view bytes) {
    if (const auto held = platform::read_file_limited_in(folder, name, bytes.size());
        held && *held == bytes) {
        return {};
    }
    auto writer = platform::AtomicFileWriter::open_in(folder, name, shown);
    if (!writer) return std::unexpected(InstallError::io(writer.error()));
    // An uncommitted writer deletes its temporary file when it ends.
    if (auto written = writer->file().write_all(bytes); !written) {
        return std::unexpected(InstallError::io(written.error()));
    }
    if (auto committed = writer->commit(); !committed) {
        // A failed commit leaves its temporary file; nothing else would ever remove it.
        (void)folder.remove_file(writer->temporary_name());
        return std::unexpected(InstallError::io(committed.error()));
    }
    return {};
}

// The whole content of the regular file `name` of the held folder when it holds at most `limit`
// bytes; nullopt for a link, a folder or any other node (never opened so that it could block),
// a longer file, or any failure. At most limit + 1 bytes are read, whatever length the file
// reports.
std::optional<std::string> read_document(const platform::Directory& folder, std::string_view name,
                                         std::uint64_t limit) {
    auto content = platform::read_file_limited_in(folder, name, limit);
    if (!content) return std::nullopt;
    return std::move(*content);
}

}  // namespace

std::expected<void, InstallError> save_release_manifest_files(const game_folder::GameFolder& game,
                                                              const ManagedLayout& layout,
                                                              std::string_view manifest_bytes,
                                                              std::string_view signature_bytes) {
    if (manifest_bytes.size() > max_saved_manifest_bytes ||
        signature_bytes.size() > max_saved_signature_bytes) {
        return std::unexpected(InstallError::invalid_state());
    }
    auto managed = walk_game_folder(game, game_folder::managed_folder_relative);
    if (!managed) return std::unexpected(std::move(managed.error()));
    const platform::Directory& folder = managed->folder();
    // An installation killed while it saved them left the temporary files, which nothing else
    // would ever remove (best effort; a live writer's stay).
    (void)platform::remove_abandoned_temporaries(folder, [](std::string_view name) {
        return name == saved_manifest_file_name || name == saved_signature_file_name;
    });
    if (auto saved = write_document(folder, saved_manifest_file_name,
                                    layout.managed_dir / saved_manifest_file_name, manifest_bytes);
        !saved) {
        return saved;
    }
    return write_document(folder, saved_signature_file_name,
                          layout.managed_dir / saved_signature_file_name, signature_bytes);
}

std::optional<SavedReleaseDocuments> load_release_manifest_files(
    const game_folder::GameFolder& game) {
    auto managed = walk_game_folder(game, game_folder::managed_folder_relative);
    if (!managed) return std::nullopt;
    auto manifest_bytes =
        read_document(managed->folder(), saved_manifest_file_name, max_saved_manifest_bytes);
    if (!manifest_bytes) return std::nullopt;
    auto signature_bytes =
        read_document(managed->folder(), saved_signature_file_name, max_saved_signature_bytes);
    if (!signature_bytes) return std::nullopt;
    return SavedReleaseDocuments{std::move(*manifest_bytes), std::move(*signature_bytes)};
}

std::expected<manifest::ClientManifest, api::ApiErrorKind> verify_release_documents(
    const net::Url& artifact_origin, const SavedReleaseDocuments& documents,
    manifest::ReleaseChannel channel, const manifest::TrustedKeys& trusted_keys,
    std::uint64_t sequence) {
    const auto origins = manifest::allowed_artifact_origins(artifact_origin);
    auto verified = manifest::verify_client_manifest(
        documents.manifest_bytes, documents.signature_bytes, trusted_keys, origins, sequence);
    if (!verified || verified->sequence != sequence || verified->channel != channel) {
        return std::unexpected(api::ApiErrorKind::InvalidResponse);
    }
    return std::move(*verified);
}

}  // namespace tamsel::distribution
