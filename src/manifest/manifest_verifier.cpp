#include "manifest/manifest_verifier.hpp"

#include <algorithm>
#include <exception>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/ascii.hpp"
#include "core/base64.hpp"
#include "core/json_reader.hpp"
#include "core/json_record.hpp"
#include "core/sha256.hpp"
#include "core/utf8.hpp"
#include "manifest/canonical_json.hpp"
#include "manifest/ed25519.hpp"
#include "manifest/manifest_rules.hpp"

namespace tamsel::manifest {

using Error = ManifestVerifyError;

std::string_view to_string(ManifestVerifyError error) {
    switch (error) {
        case Error::Invalid:
            return "Invalid";
        case Error::NotCanonical:
            return "NotCanonical";
        case Error::InvalidPath:
            return "InvalidPath";
        case Error::DuplicatePath:
            return "DuplicatePath";
        case Error::InvalidUrl:
            return "InvalidUrl";
        case Error::UnknownKey:
            return "UnknownKey";
        case Error::BadSignature:
            return "BadSignature";
        case Error::SequenceTooLow:
            return "SequenceTooLow";
    }
    return "Invalid";
}

namespace {

// Documents are ASCII almost always; only text with other bytes needs the full decoder.
bool is_utf8(std::string_view bytes) {
    const bool ascii = std::all_of(bytes.begin(), bytes.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return ascii || core::is_valid_utf8(bytes);
}

// Size, UTF-8, one JSON value, canonical form, record shape: the same gate for both documents.
template <class Record>
std::expected<Record, Error> read_signed_document(std::string_view bytes, std::size_t max_bytes) {
    if (bytes.empty() || bytes.size() > max_bytes || !is_utf8(bytes)) {
        return std::unexpected(Error::Invalid);
    }
    auto tree = core::parse_json(bytes);
    if (!tree) return std::unexpected(Error::Invalid);
    const auto canonical = is_canonical_json(*tree, bytes);
    if (!canonical) return std::unexpected(Error::Invalid);
    if (!*canonical) return std::unexpected(Error::NotCanonical);
    auto record = core::from_json<Record>(std::move(*tree));
    if (!record) return std::unexpected(Error::Invalid);
    return std::move(*record);
}

bool header_is_valid(const ClientManifest& manifest, std::span<const net::Url> origins) {
    return manifest.schema == client_manifest_schema && is_valid_release_id(manifest.releaseId) &&
           manifest.sequence != 0 && is_valid_created_at(manifest.createdAt) &&
           is_valid_launcher_version(manifest.minimumLauncherVersion) &&
           manifest.files.size() <= max_manifest_files && !origins.empty() &&
           std::all_of(origins.begin(), origins.end(), is_allowed_artifact_origin);
}

// The file checks, entry by entry. The lowered paths are kept in one hash set, so uniqueness and
// the "a file where a folder must be" check take time linear in the total path length.
std::expected<void, Error> check_files(const std::vector<ManifestFile>& files,
                                       std::span<const net::Url> origins) {
    const DownloadUrlRule download_urls(origins);
    // Reserved up front: the set holds views into these strings, which must never move.
    std::vector<std::string> lowered;
    lowered.reserve(files.size());
    std::unordered_set<std::string_view> seen;
    seen.reserve(files.size());
    for (const auto& file : files) {
        if (!is_valid_manifest_path(file.path)) return std::unexpected(Error::InvalidPath);
        const std::string_view path = lowered.emplace_back(core::ascii_lowered(file.path));
        if (seen.contains(path)) return std::unexpected(Error::DuplicatePath);
        for (auto slash = path.find('/'); slash != std::string_view::npos;
             slash = path.find('/', slash + 1)) {
            if (seen.contains(path.substr(0, slash))) return std::unexpected(Error::DuplicatePath);
        }
        // Strictly ascending as unsigned bytes, a proper prefix first.
        if (lowered.size() > 1 && !(std::string_view(lowered[lowered.size() - 2]) < path)) {
            return std::unexpected(Error::InvalidPath);
        }
        seen.insert(path);
        if (file.size > max_manifest_file_size || !is_sha256_hex(file.sha256)) {
            return std::unexpected(Error::Invalid);
        }
        if (!download_urls.accepts(file.url, file.sha256)) {
            return std::unexpected(Error::InvalidUrl);
        }
    }
    return {};
}

bool envelope_is_valid(const SignatureEnvelope& envelope) {
    return envelope.schema == signature_envelope_schema &&
           envelope.algorithm == signature_algorithm && is_valid_key_id(envelope.keyId) &&
           is_sha256_hex(envelope.manifestSha256);
}

bool signature_holds(std::string_view manifest_bytes, const SignatureEnvelope& envelope,
                     const Ed25519PublicKey& key) {
    const auto digest = core::sha256_hex(manifest_bytes);
    if (!digest || *digest != envelope.manifestSha256) return false;
    // Strict: no "=", nothing outside the URL-safe alphabet, no set unused bits.
    const auto signature = core::base64url_decode(envelope.signature);
    if (!signature || signature->size() != 64) return false;
    const std::span<const std::uint8_t> message(
        reinterpret_cast<const std::uint8_t*>(manifest_bytes.data()), manifest_bytes.size());
    // The key's encoding is checked here too: a key that does not decode to a curve point, or
    // is of small order, verifies nothing.
    return verify_ed25519(key, message, std::span<const std::uint8_t, 64>(signature->data(), 64));
}

std::expected<ClientManifest, ManifestVerifyError> verify(std::string_view manifest_bytes,
                                                          std::string_view envelope_bytes,
                                                          const TrustedKeys& trusted_keys,
                                                          std::span<const net::Url> allowed_origins,
                                                          std::uint64_t minimum_sequence) {
    auto manifest = read_signed_document<ClientManifest>(manifest_bytes, max_manifest_bytes);
    if (!manifest) return std::unexpected(manifest.error());
    if (!header_is_valid(*manifest, allowed_origins)) return std::unexpected(Error::Invalid);
    if (auto files = check_files(manifest->files, allowed_origins); !files) {
        return std::unexpected(files.error());
    }

    const auto envelope =
        read_signed_document<SignatureEnvelope>(envelope_bytes, max_envelope_bytes);
    if (!envelope) return std::unexpected(envelope.error());
    if (!envelope_is_valid(*envelope)) return std::unexpected(Error::Invalid);
    const auto key = trusted_keys.find(envelope->keyId);
    if (key == trusted_keys.end()) return std::unexpected(Error::UnknownKey);
    if (!signature_holds(manifest_bytes, *envelope, key->second)) {
        return std::unexpected(Error::BadSignature);
    }

    if (manifest->sequence < minimum_sequence) return std::unexpected(Error::SequenceTooLow);
    return manifest;
}

}  // namespace

std::expected<ClientManifest, ManifestVerifyError> verify_client_manifest(
    std::string_view manifest_bytes, std::string_view envelope_bytes,
    const TrustedKeys& trusted_keys, std::span<const net::Url> allowed_origins,
    std::uint64_t minimum_sequence) {
    try {
        return verify(manifest_bytes, envelope_bytes, trusted_keys, allowed_origins,
                      minimum_sequence);
    } catch (const std::exception&) {
        // Only memory can run out here (a 32 MiB manifest becomes a large tree); a document the
        // launcher could not hold is refused like one too large.
        return std::unexpected(Error::Invalid);
    }
}

}  // namespace tamsel::manifest
