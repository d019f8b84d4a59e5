/*
 * Compares SHA-256 digests with published values, first for whole messages and then through the
 * streaming hasher. A Sha256 object gathers input over successive update calls, and finish returns
 * the digest and resets the object for the next message. The last test moves a hasher in
 * mid-message: the target carries on with the input so far, while the source reports an error.
 */
#include "core/sha256.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "core/hex.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::core {
namespace {

// An error becomes a text that no digest can equal, so a failed hash shows up as an ordinary
// mismatch.
std::string hex_of(const std::expected<Sha256Digest, Sha256Error>& digest) {
    return digest ? hex_encode(*digest) : "<unavailable>";
}

// FIPS 180-2 appendix B, plus the empty message.
TEST(Sha256, MatchesTheStandardVectors) {
    struct Case {
        std::string message;
        std::string digest;
    };
    const std::vector<Case> cases = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hex_of(sha256(c.message)), c.digest) << c.message;
        EXPECT_EQ(sha256_hex(c.message).value_or(""), c.digest) << c.message;
    }
}

TEST(Sha256, StreamsAMillionAsAcrossUnevenPieces) {
    const std::string as(1'000'000, 'a');
    Sha256 hasher;
    // Piece sizes that straddle the 64-byte block boundary in every way.
    const std::size_t pieces[] = {1, 63, 64, 65, 127, 1000, 4093, 0, 7};
    std::size_t fed = 0;
    // The piece of size 0 feeds nothing and leaves fed unchanged; the loop still advances because
    // i picks the next size.
    for (std::size_t i = 0; fed < as.size(); ++i) {
        const std::size_t n = std::min(pieces[i % std::size(pieces)], as.size() - fed);
        hasher.update(std::string_view(as).substr(fed, n));
        fed += n;
    }
    EXPECT_EQ(hex_of(hasher.finish()),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, FinishStartsOverSoOneHasherServesManyInputs) {
    Sha256 hasher;
    hasher.update("ab");
    hasher.update("c");
    EXPECT_EQ(hex_of(hasher.finish()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // No update came in between, so this must be the digest of the empty message, which shows that
    // "abc" was dropped.
    EXPECT_EQ(hex_of(hasher.finish()),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    hasher.update("abc");
    EXPECT_EQ(hex_of(hasher.finish()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, MovedFromHasherReportsUnavailableAndTheTargetKeepsTheInput) {
    Sha256 source;
    source.update("a");
    // The move happens after "a" only, so the target reaches the digest of "abc" only if that byte
    // moved along.
    Sha256 target = std::move(source);
    target.update("bc");
    source.update("abc");  // the defined moved-from state: ignored
    const auto moved_from = source.finish();
    ASSERT_FALSE(moved_from.has_value());
    EXPECT_EQ(moved_from.error(), Sha256Error::unavailable);
    EXPECT_EQ(hex_of(target.finish()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace tamsel::core
