#include "distribution/saved_release_documents.hpp"

#include <filesystem>
#include <utility>

#include "distribution/artifact_store.hpp"
#include "manifest/manifest_rules.hpp"
#include "manifest/manifest_verifier.hpp"
#include "platform/atomic_file_writer.hpp"
#include "platform/fs.hpp"

namespace tamsel::distribution {
namespace {

std::expected<void, InstallError> write_document(const std::filesystem::path& target,
                                                 std::string_view bytes) {
    auto writer = platform::AtomicFileWriter::open(target);
    if (!writer) return std::unexpected(InstallError::io(writer.error()));
    // An uncommitted writer deletes its temporary file when it ends.
    if (auto written = writer->file().write_all(bytes); !written) {
        return std::unexpected(InstallError::io(written.error()));
    }
    if (auto synced = writer->file().sync(); !synced) {
        return std::unexpected(InstallError::io(synced.error()));
    }
    if (auto committed = writer->commit(); !committed) {
        // A failed commit leaves its temporary file; nothing else would ever remove it.
        (void)platform::remove_file(writer->temporary_path());
        return std::unexpected(InstallError::io(committed.error()));
    }
    return {};
}

}  // namespace

std::expected<void, InstallError> save_release_manifest_files(const ManagedLayout& layout,
                                                              std::string_view manifest_bytes,
                                                              std::string_view signature_bytes) {
    if (manifest_bytes.size() > max_saved_manifest_bytes ||
        signature_bytes.size() > max_saved_signature_bytes) {
        return std::unexpected(InstallError::invalid_state());
    }
    if (auto checked = check_real_folder(layout.managed_dir); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    // An installation killed while it saved them left the temporary files, which nothing else
    // would ever remove (best effort; a live writer's stay).
    (void)platform::remove_abandoned_temporaries(layout.managed_dir, [](std::string_view name) {
        return name == saved_manifest_file_name || name == saved_signature_file_name;
    });
    if (auto saved = write_document(layout.managed_dir / saved_manifest_file_name, manifest_bytes);
        !saved) {
        return saved;
    }
    return write_document(layout.managed_dir / saved_signature_file_name, signature_bytes);
}

std::optional<SavedReleaseDocuments> load_release_manifest_files(const ManagedLayout& layout) {
    // The file reader refuses a link only in the last component; a linked ".tamsel" would lead
    // it elsewhere.
    if (!check_real_folder(layout.managed_dir)) return std::nullopt;
    auto manifest_bytes =
        read_file_limited(layout.managed_dir / saved_manifest_file_name, max_saved_manifest_bytes);
    if (!manifest_bytes) return std::nullopt;
    auto signature_bytes = read_file_limited(layout.managed_dir / saved_signature_file_name,
                                             max_saved_signature_bytes);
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
