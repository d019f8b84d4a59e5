/*
 * Turns the configured base64 text into a map of at most one key.
 */
#include "manifest/trusted_keys.hpp"

#include <algorithm>

#include "core/base64.hpp"
#include "manifest/trusted_key_config.hpp"

namespace tamsel::manifest {

TrustedKeys built_in_trusted_keys() {
    TrustedKeys keys;
    const auto key = core::base64_decode(config::trusted_key_base64);
    // Text that decodes to another length is refused too, so the copy below fills exactly 32
    // bytes.
    if (!key || key->size() != Ed25519PublicKey{}.size()) return keys;
    Ed25519PublicKey bytes{};
    std::copy(key->begin(), key->end(), bytes.begin());
    keys.emplace(std::string(config::trusted_key_id), bytes);
    return keys;
}

}  // namespace tamsel::manifest
