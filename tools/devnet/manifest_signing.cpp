/*
 * Turns client manifest records into the canonical JSON text a release serves and signs that text
 * with an Ed25519 key derived from a seed. A release flows one way: the record is written out, the
 * resulting bytes are hashed and signed into an envelope, and the envelope is written out in turn.
 * The signature covers bytes and not fields, so the manifest text must not be rewritten after
 * signing.
 */
#include "devnet/manifest_signing.hpp"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>

#include "core/base64.hpp"
#include "core/sha256.hpp"
#include "manifest/canonical_json.hpp"

namespace tamsel::devnet {
namespace {

std::string canonical(const core::JsonValue& tree) {
    auto text = manifest::write_canonical_json(tree);
    return text ? std::move(*text) : std::string();
}

// Throws instead of returning an empty digest, so an envelope or a file entry never carries a
// blank one.
std::string sha256_of(std::string_view bytes) {
    auto digest = core::sha256_hex(bytes);
    // Only a broken OpenSSL set-up gets here; a fixture cannot go on without digests.
    if (!digest) throw std::runtime_error("SHA-256 unavailable");
    return std::move(*digest);
}

}  // namespace

Ed25519Seed devnet_manifest_seed() {
    Ed25519Seed seed{};
    // std::copy does not know the seed's size, so the text must be no longer than 32 characters; a
    // shorter one would leave zeros at the end.
    std::copy(devnet_manifest_seed_text.begin(), devnet_manifest_seed_text.end(), seed.begin());
    return seed;
}

ManifestSigner::ManifestSigner()
    : ManifestSigner(devnet_manifest_seed(), std::string(devnet_manifest_key_id)) {}

ManifestSigner::ManifestSigner(const Ed25519Seed& seed, std::string key_id)
    : key_id_(std::move(key_id)) {
    // libsodium answers 1 when it is already initialised, so a second signer passes; a negative
    // result alone is a failure.
    if (sodium_init() < 0) throw std::runtime_error("libsodium unavailable");
    crypto_sign_seed_keypair(public_key_.data(), secret_key_.data(), seed.data());
}

manifest::TrustedKeys ManifestSigner::trusted_keys() const {
    return {{key_id_, public_key_}};
}

Ed25519Signature ManifestSigner::sign(std::string_view message) const {
    Ed25519Signature signature{};
    // Null for the length: an Ed25519 signature has a fixed size of 64 bytes, which the array
    // already has.
    crypto_sign_detached(signature.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         secret_key_.data());
    return signature;
}

manifest::SignatureEnvelope ManifestSigner::envelope_for(std::string_view manifest_bytes) const {
    return manifest::SignatureEnvelope{
        .schema = std::string(manifest::signature_envelope_schema),
        .algorithm = std::string(manifest::signature_algorithm),
        .keyId = key_id_,
        .manifestSha256 = sha256_of(manifest_bytes),
        .signature = core::base64url_encode(sign(manifest_bytes)),
    };
}

std::string canonical_manifest(const manifest::ClientManifest& manifest,
                               manifest::RecordForm form) {
    return canonical(manifest::to_json_tree(manifest, form));
}

std::string canonical_envelope(const manifest::SignatureEnvelope& envelope,
                               manifest::RecordForm form) {
    return canonical(manifest::to_json_tree(envelope, form));
}

SignedManifest sign_manifest(const manifest::ClientManifest& manifest, const ManifestSigner& signer,
                             manifest::RecordForm form) {
    SignedManifest signed_manifest;
    signed_manifest.manifest = canonical_manifest(manifest, form);
    // Made from the stored string itself, so the envelope matches the served bytes. `form` shapes
    // the manifest alone; the envelope takes the default object form.
    signed_manifest.envelope = canonical_envelope(signer.envelope_for(signed_manifest.manifest));
    return signed_manifest;
}

SignedManifest sign_manifest_bytes(std::string manifest_bytes, const ManifestSigner& signer) {
    SignedManifest signed_manifest;
    // Signing comes before the move, after which manifest_bytes no longer holds anything
    // dependable to sign.
    signed_manifest.envelope = canonical_envelope(signer.envelope_for(manifest_bytes));
    signed_manifest.manifest = std::move(manifest_bytes);
    return signed_manifest;
}

manifest::ClientManifest manifest_header(std::string release_id, std::uint64_t sequence) {
    return manifest::ClientManifest{
        .schema = std::string(manifest::client_manifest_schema),
        .releaseId = std::move(release_id),
        .sequence = sequence,
        .channel = manifest::ReleaseChannel::Beta,
        .createdAt = "2025-01-31T12:00:00.000Z",
        .minimumLauncherVersion = "0.1.0",
        .files = {},
    };
}

manifest::ManifestFile content_addressed_file(std::string path, std::string_view content,
                                              std::string_view origin,
                                              manifest::FileCategory category, bool executable) {
    auto digest = sha256_of(content);
    std::string url(origin);
    url += "sha256/";
    url += digest;
    return manifest::ManifestFile{
        .path = std::move(path),
        .size = content.size(),
        .sha256 = std::move(digest),
        .url = std::move(url),
        .category = category,
        .executable = executable,
    };
}

}  // namespace tamsel::devnet
