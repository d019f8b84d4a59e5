// The single gate a client manifest and its signature envelope pass before anything in them is
// used: both must be canonical JSON of their own content, every field and file entry must obey
// the manifest rules, every download address must lie on an allowed origin in an allowed shape,
// and the envelope must name a trusted key, carry the manifest's digest and a valid Ed25519
// signature over the manifest's exact bytes.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "manifest/client_manifest.hpp"
#include "manifest/trusted_keys.hpp"
#include "net/url.hpp"

namespace tamsel::manifest {

// Why a verification failed. The values carry no message; callers report every one of them the
// same way.
enum class ManifestVerifyError : std::uint8_t {
    // A document too large, empty, not UTF-8, not JSON, not of its record shape, or breaking a
    // field rule; an allowed origin malformed or the list empty; a file's size or digest off.
    Invalid = 0,
    // A document's bytes differ from the canonical form of their own content.
    NotCanonical = 1,
    // A file path breaks the path rule or the ascending order.
    InvalidPath = 2,
    // A path repeats another ignoring ASCII case, or is a directory prefix of another.
    DuplicatePath = 3,
    // A download address is not acceptable.
    InvalidUrl = 4,
    // The envelope's key id is not trusted.
    UnknownKey = 5,
    // Digest mismatch, undecodable signature, unusable key or a failed signature check.
    BadSignature = 6,
    // The manifest's sequence is below the caller's minimum.
    SequenceTooLow = 7,
};

std::string_view to_string(ManifestVerifyError error);

// Verifies both documents as received (never re-rendered) and returns the manifest they describe.
// The checks run in a fixed order and the first failure decides the result: the manifest's size,
// UTF-8, JSON and canonical form, its record shape and header fields, the allowed origins, each
// file entry in list order (path, uniqueness and prefixes, order, size and digest, address), then
// the envelope's size, UTF-8, JSON, canonical form, shape and fields, the key, the digest, the
// signature, and last the minimum sequence. Reads no file, makes no request, keeps nothing.
std::expected<ClientManifest, ManifestVerifyError> verify_client_manifest(
    std::string_view manifest_bytes, std::string_view envelope_bytes,
    const TrustedKeys& trusted_keys, std::span<const net::Url> allowed_origins,
    std::uint64_t minimum_sequence);

}  // namespace tamsel::manifest
