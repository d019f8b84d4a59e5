// Ed25519 signature verification (RFC 8032) in its strict form.
#pragma once

#include <cstdint>
#include <span>

namespace tamsel::manifest {

// Starts libsodium once, on first use, from whichever thread gets here first, and tells whether it
// started. verify_ed25519 calls it itself; code that uses libsodium's other primitives beside the
// verifier (minisign's BLAKE2b prehash) calls it before them.
bool sodium_ready();

// True only for a valid signature of `message` under `public_key`. Strict: the scalar S must be
// below the group order, neither R nor the key may be of small order, the key must be a canonical
// encoding of a curve point, and the recomputed R must equal the signature's R byte for byte.
bool verify_ed25519(std::span<const std::uint8_t, 32> public_key,
                    std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t, 64> signature);

}  // namespace tamsel::manifest
