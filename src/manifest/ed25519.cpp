#include "manifest/ed25519.hpp"

#include <sodium.h>

namespace tamsel::manifest {

bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

bool verify_ed25519(std::span<const std::uint8_t, 32> public_key,
                    std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t, 64> signature) {
    if (!sodium_ready()) return false;
    // libsodium's detached verify is the strict form (canonical S, no small-order R or key).
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                       public_key.data()) == 0;
}

}  // namespace tamsel::manifest
