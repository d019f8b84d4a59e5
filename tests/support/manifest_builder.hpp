// Writing signed client manifests the way a publisher does, for tests: the stand-in network's own
// signing (devnet/manifest_signing.hpp) under the names the suites use, so a test's documents and
// the network's releases are made by one piece of code.
#pragma once

#include "devnet/manifest_signing.hpp"

namespace tamsel::testing {

using devnet::Ed25519Seed;
using devnet::Ed25519Signature;

using devnet::devnet_manifest_key_id;
using devnet::devnet_manifest_seed;
using devnet::devnet_manifest_seed_text;

using devnet::ManifestSigner;

using devnet::canonical_envelope;
using devnet::canonical_manifest;
using devnet::sign_manifest;
using devnet::sign_manifest_bytes;
using devnet::SignedManifest;

using devnet::content_addressed_file;
using devnet::manifest_header;

}  // namespace tamsel::testing
