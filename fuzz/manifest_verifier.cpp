// Feeds arbitrary documents to the client-manifest gate (verify_client_manifest), as the release
// fetch hands it both documents. The input is the manifest's bytes, then, after the first line
// feed (canonical JSON never holds one), the envelope's bytes. Without a line feed the envelope is
// made here: the input signed with a key the verifier trusts, so the manifest's own rules are
// explored to the end. Asserts: no crash and no exception (a refusal is a value); a manifest that
// passes has at least the minimum sequence, its canonical object form passes again when signed and
// gives the same record.
#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base64.hpp"
#include "core/sha256.hpp"
#include "fuzz_support.hpp"
#include "manifest/canonical_json.hpp"
#include "manifest/client_manifest.hpp"
#include "manifest/manifest_rules.hpp"
#include "manifest/manifest_verifier.hpp"
#include "net/url.hpp"

namespace {

using namespace tamsel;

constexpr std::uint64_t minimum_sequence = 3;

struct Signer {
    std::string key_id = "fuzz-key-1";
    std::array<std::uint8_t, 32> public_key{};
    std::array<std::uint8_t, 64> secret_key{};
    manifest::TrustedKeys trusted;

    Signer() {
        FUZZ_REQUIRE(sodium_init() >= 0, "libsodium did not start");
        std::array<std::uint8_t, 32> seed{};
        seed.fill(0x5A);
        crypto_sign_seed_keypair(public_key.data(), secret_key.data(), seed.data());
        trusted.emplace(key_id, public_key);
    }

    // The canonical envelope of these exact bytes, as a publisher writes it.
    std::string envelope_for(std::string_view bytes) const {
        std::array<std::uint8_t, 64> signature{};
        crypto_sign_detached(signature.data(), nullptr,
                             reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                             secret_key.data());
        const auto digest = core::sha256_hex(bytes);
        FUZZ_REQUIRE(digest.has_value(), "no SHA-256");
        const manifest::SignatureEnvelope envelope{
            .schema = std::string(manifest::signature_envelope_schema),
            .algorithm = std::string(manifest::signature_algorithm),
            .keyId = key_id,
            .manifestSha256 = *digest,
            .signature = core::base64url_encode(signature),
        };
        const auto text =
            manifest::write_canonical_json(to_json_tree(envelope, manifest::RecordForm::Object));
        FUZZ_REQUIRE(text.has_value(), "the envelope was not written");
        return *text;
    }
};

const Signer& signer() {
    static const Signer instance;
    return instance;
}

const std::vector<net::Url>& origins() {
    static const auto list =
        manifest::allowed_artifact_origins(*net::parse_url("https://artifacts.example/"));
    return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto line_feed = input.find('\n');
    const std::string_view manifest_bytes = input.substr(0, line_feed);
    const std::string envelope = line_feed == std::string_view::npos
                                     ? signer().envelope_for(manifest_bytes)
                                     : std::string(input.substr(line_feed + 1));

    const auto verified = manifest::verify_client_manifest(
        manifest_bytes, envelope, signer().trusted, origins(), minimum_sequence);
    if (!verified) {
        FUZZ_REQUIRE(!manifest::to_string(verified.error()).empty(), "a refusal without a name");
        return 0;
    }
    FUZZ_REQUIRE(verified->sequence >= minimum_sequence, "a sequence below the minimum passed");

    const auto rewritten =
        manifest::write_canonical_json(to_json_tree(*verified, manifest::RecordForm::Object));
    FUZZ_REQUIRE(rewritten.has_value(), "a verified manifest was not written");
    const auto again =
        manifest::verify_client_manifest(*rewritten, signer().envelope_for(*rewritten),
                                         signer().trusted, origins(), minimum_sequence);
    FUZZ_REQUIRE(again.has_value(), "a verified manifest, written again, was refused");
    FUZZ_REQUIRE(*again == *verified, "a verified manifest, written again, reads differently");
    return 0;
}
