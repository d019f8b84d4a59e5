// The stand-in network's minisign signer under the names the suites use, so a test's update
// packages and keys and the network's feed are made by the same code.
#pragma once

#include "devnet/minisign_signer.hpp"

namespace tamsel::testing {

using devnet::MinisignAlgorithm;
using devnet::MinisignSigningKey;

using devnet::devnet_update_key;
using devnet::minisign_key_from_seed;

using devnet::minisign_public_key_base64;
using devnet::minisign_public_key_file;
using devnet::minisign_sign;

}  // namespace tamsel::testing
