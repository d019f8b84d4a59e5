// Writing signed client manifests the way a publisher does: the records in canonical JSON (object
// or array form) and an Ed25519 signature envelope over the exact manifest bytes, made from a
// fixed test seed. Used by the stand-in network's releases and by the tests (through
// support/manifest_builder.hpp); never for a real release.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "manifest/client_manifest.hpp"
#include "manifest/trusted_keys.hpp"

namespace tamsel::devnet {

using Ed25519Seed = std::array<std::uint8_t, 32>;
using Ed25519Signature = std::array<std::uint8_t, 64>;

// The stand-in network's manifest key: seed = these 32 ASCII bytes; its id's 16 hex digits are the
// first 8 bytes of the public key's SHA-256. Devnet builds trust exactly this key.
inline constexpr std::string_view devnet_manifest_seed_text = "tamsel devnet manifest key 00001";
inline constexpr std::string_view devnet_manifest_key_id = "staging-20250101-8069eb3685347689";

Ed25519Seed devnet_manifest_seed();

// An Ed25519 key pair from a seed, with the id an envelope names it by.
class ManifestSigner {
public:
    ManifestSigner();  // the devnet key
    ManifestSigner(const Ed25519Seed& seed, std::string key_id);

    const std::string& key_id() const { return key_id_; }
    const manifest::Ed25519PublicKey& public_key() const { return public_key_; }
    // {key_id -> public_key}: what a verifier given this signer's documents must trust.
    manifest::TrustedKeys trusted_keys() const;

    Ed25519Signature sign(std::string_view message) const;

    // The envelope for these exact manifest bytes: schema, "Ed25519", key id, the bytes'
    // SHA-256 and the unpadded URL-safe Base64 signature.
    manifest::SignatureEnvelope envelope_for(std::string_view manifest_bytes) const;

private:
    std::string key_id_;
    manifest::Ed25519PublicKey public_key_{};
    std::array<std::uint8_t, 64> secret_key_{};
};

// The canonical bytes of a record in either form. The records built by these helpers always
// write; a tree the canonical writer refuses gives an empty string.
std::string canonical_manifest(const manifest::ClientManifest& manifest,
                               manifest::RecordForm form = manifest::RecordForm::Object);
std::string canonical_envelope(const manifest::SignatureEnvelope& envelope,
                               manifest::RecordForm form = manifest::RecordForm::Object);

// Both documents of a release as they are served.
struct SignedManifest {
    std::string manifest;
    std::string envelope;
};

SignedManifest sign_manifest(const manifest::ClientManifest& manifest,
                             const ManifestSigner& signer = ManifestSigner(),
                             manifest::RecordForm form = manifest::RecordForm::Object);
// Signs manifest bytes as given (also bytes that are not canonical, for refusal tests).
SignedManifest sign_manifest_bytes(std::string manifest_bytes,
                                   const ManifestSigner& signer = ManifestSigner());

// A valid header with no files: schema, the release id, the sequence, channel beta, createdAt
// "2025-01-31T12:00:00.000Z", minimumLauncherVersion "0.1.0".
manifest::ClientManifest manifest_header(std::string release_id = "demo-1",
                                         std::uint64_t sequence = 1);

// An entry for `content`, stored content-addressed on `origin` ("https://host/"):
// size and sha256 of the content, url origin + "sha256/" + sha256.
manifest::ManifestFile content_addressed_file(
    std::string path, std::string_view content, std::string_view origin,
    manifest::FileCategory category = manifest::FileCategory::Client, bool executable = false);

}  // namespace tamsel::devnet
