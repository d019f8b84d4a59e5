// The Ed25519 public keys a client manifest's signature may be made with, by key id.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

namespace tamsel::manifest {

using Ed25519PublicKey = std::array<std::uint8_t, 32>;

// Key id -> the key's 32-byte RFC 8032 encoding. Looked up by exact text.
using TrustedKeys = std::map<std::string, Ed25519PublicKey, std::less<>>;

// The one release-signing key built into this program (the TAMSEL_MANIFEST_TRUSTED_KEY build
// setting): the stand-in network's test key in devnet builds, the network's key in production.
// A built-in value that does not decode gives an empty map, so every manifest is then refused.
TrustedKeys built_in_trusted_keys();

}  // namespace tamsel::manifest
