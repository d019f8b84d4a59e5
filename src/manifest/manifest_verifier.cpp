#include "manifest/manifest_verifier.hpp"

#include <algorithm>
#include <exception>
#include <string>
#include <string_view>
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

// The lowered paths of the entries checked so far, which stand in strictly ascending order (each
// passed the order check), held as the last of them and the lengths of the earlier ones it begins
// with. Paths that begin with one path P form one run in ascending order, P first; so an earlier
// path that is a directory prefix of a new path in order is among those the last one begins with,
// and the checks take time linear in the total path length, holding no path but the last.
class LoweredPaths {
public:
    explicit LoweredPaths(const std::vector<ManifestFile>& files) : files_(files) {}

    // The uniqueness, directory prefix and order checks of entry `index`, the entries before it
    // admitted.
    std::expected<void, Error> admit(std::size_t index) {
        std::string path = core::ascii_lowered(files_[index].path);
        if (index > 0 && !(std::string_view(last_) < path)) return out_of_order(index, path);
        std::size_t common = 0;
        while (common < last_.size() && common < path.size() && last_[common] == path[common]) {
            ++common;
        }
        // The earlier paths this one begins with are those the last one begins with, up to the
        // part the two share.
        while (!begun_by_.empty() && begun_by_.back() > common) begun_by_.pop_back();
        for (const std::size_t length : begun_by_) {
            if (path[length] == '/') return std::unexpected(Error::DuplicatePath);
        }
        begun_by_.push_back(path.size());
        last_ = std::move(path);
        return {};
    }

private:
    // A path that does not sort after the last fails the order check, unless it repeats an earlier
    // path or one stands where it needs a folder: those checks come first, and are made by search
    // among the earlier paths.
    std::expected<void, Error> out_of_order(std::size_t index, std::string_view path) const {
        if (earlier_holds(index, path)) return std::unexpected(Error::DuplicatePath);
        for (auto slash = path.find('/'); slash != std::string_view::npos;
             slash = path.find('/', slash + 1)) {
            if (earlier_holds(index, path.substr(0, slash))) {
                return std::unexpected(Error::DuplicatePath);
            }
        }
        return std::unexpected(Error::InvalidPath);
    }

    // Whether one of the first `count` entries has the lowered path `lowered`.
    bool earlier_holds(std::size_t count, std::string_view lowered) const {
        std::size_t low = 0;
        std::size_t high = count;
        while (low < high) {
            const std::size_t middle = low + (high - low) / 2;
            const std::string probe = core::ascii_lowered(files_[middle].path);
            if (probe == lowered) return true;
            if (std::string_view(probe) < lowered) {
                low = middle + 1;
            } else {
                high = middle;
            }
        }
        return false;
    }

    const std::vector<ManifestFile>& files_;
    std::string last_;
    // The lengths of the earlier paths that the last one begins with, its own included, shortest
    // first: at most one a byte of the longest path.
    std::vector<std::size_t> begun_by_;
};

// The file checks, entry by entry.
std::expected<void, Error> check_files(const std::vector<ManifestFile>& files,
                                       std::span<const net::Url> origins) {
    const DownloadUrlRule download_urls(origins);
    LoweredPaths paths(files);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& file = files[i];
        if (!is_valid_manifest_path(file.path)) return std::unexpected(Error::InvalidPath);
        if (auto admitted = paths.admit(i); !admitted) return admitted;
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
