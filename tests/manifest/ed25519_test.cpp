/*
 * Tests signature verification first with published vectors that must pass, then with altered or
 * specially built input that must be refused. The last three tests construct signatures for which
 * the bare equation [S]B = R + [k]A still holds, so a refusal there can come only from the extra
 * checks on the range of S and on the order of A and R. libsodium supplies the curve arithmetic
 * for two of them, which call sodium_init() first and accept a repeated call.
 */
#include "manifest/ed25519.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/hex.hpp"

namespace tamsel::manifest {
namespace {

using Key = std::array<std::uint8_t, 32>;
using Signature = std::array<std::uint8_t, 64>;
using Bytes = std::vector<std::uint8_t>;

// Unwraps the decoded result without a check; the callers pass only literals from these tests.
Bytes hex(std::string_view text) {
    return core::hex_decode(text).value();
}

template <std::size_t N>
std::array<std::uint8_t, N> hex_array(std::string_view text) {
    const Bytes bytes = hex(text);
    std::array<std::uint8_t, N> out{};
    // A text of any other length leaves the array filled with zeros instead of partly copied.
    if (bytes.size() == N) std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

// The concrete parameter types let a caller pass {} for an empty message.
bool verify(const Key& key, const Bytes& message, const Signature& signature) {
    return verify_ed25519(key, message, signature);
}

struct Vector {
    // Hex text, decoded where it is used. Only the test with a small-order R needs the seed,
    // because it has to sign.
    std::string_view seed, public_key, message, signature;
};

// RFC 8032 section 7.1, tests 1 to 3.
constexpr Vector rfc8032[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
     "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
     "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
     "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
};

// The group order L, little-endian.
constexpr std::array<std::uint8_t, 32> group_order = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// The neutral element (x = 0, y = 1): a point of order 1.
constexpr Key identity_point = {0x01};

TEST(Ed25519, Rfc8032VectorsVerify) {
    for (const auto& v : rfc8032) {
        EXPECT_TRUE(verify(hex_array<32>(v.public_key), hex(v.message), hex_array<64>(v.signature)))
            << v.public_key;
    }
}

TEST(Ed25519, AnyFlippedBitIsRefused) {
    for (const auto& v : rfc8032) {
        const Key key = hex_array<32>(v.public_key);
        const Bytes message = hex(v.message);
        const Signature signature = hex_array<64>(v.signature);
        for (std::size_t bit = 0; bit < 512; ++bit) {
            Signature changed = signature;
            // The low three bits of the index pick the bit within the byte: bit 13 is byte 1 with
            // mask 0x20.
            changed[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
            EXPECT_FALSE(verify(key, message, changed)) << "signature bit " << bit;
        }
        // A step of seven tries 37 of the 256 key bits and still reaches each of the eight
        // positions within a byte.
        for (std::size_t bit = 0; bit < 256; bit += 7) {
            Key changed = key;
            changed[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
            EXPECT_FALSE(verify(changed, message, signature)) << "key bit " << bit;
        }
        // The first vector has an empty message, so this loop does nothing for it; the appended
        // zero byte below covers that case.
        for (std::size_t bit = 0; bit < message.size() * 8; ++bit) {
            Bytes changed = message;
            changed[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
            EXPECT_FALSE(verify(key, changed, signature)) << "message bit " << bit;
        }
        Bytes longer = message;
        longer.push_back(0);
        EXPECT_FALSE(verify(key, longer, signature));
    }
}

TEST(Ed25519, ScalarNotBelowTheGroupOrderIsRefused) {
    // S + L satisfies the verification equation exactly as S does ([S + L]B = [S]B), so only the
    // range check refuses it.
    for (const auto& v : rfc8032) {
        Signature signature = hex_array<64>(v.signature);
        unsigned carry = 0;
        // Adds L to S byte by byte from the low end, S being the little-endian second half of the
        // signature. In the first vector 0x5f + 0xed = 0x14c, so 0x4c is stored and 1 is carried
        // into the next byte.
        for (std::size_t i = 0; i < 32; ++i) {
            const unsigned sum = signature[32 + i] + group_order[i] + carry;
            signature[32 + i] = static_cast<std::uint8_t>(sum);
            carry = sum >> 8;
        }
        // S is below L and L is below 2^253, so the sum fits in 32 bytes. A carry left over would
        // mean that a constant is wrong.
        ASSERT_EQ(carry, 0u);
        EXPECT_FALSE(verify(hex_array<32>(v.public_key), hex(v.message), signature));
    }
}

TEST(Ed25519, SmallOrderPublicKeyIsRefused) {
    // With A the neutral element, R + [k]A = R for every message; R = [r]B with S = r therefore
    // satisfies the equation for any message under a verifier that does not check A's order.
    ASSERT_GE(sodium_init(), 0);
    std::array<std::uint8_t, 32> r{};
    r[0] = 42;
    Signature signature{};
    // Writes R = [42]B into the first half. The scalar must go in unclamped, since clamping would
    // change it and R would no longer match the S copied in below.
    ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(signature.data(), r.data()), 0);
    std::copy(r.begin(), r.end(), signature.begin() + 32);
    // The same signature is tried on two messages because the equation it satisfies does not
    // depend on the message.
    EXPECT_FALSE(verify(identity_point, hex("616263"), signature));
    EXPECT_FALSE(verify(identity_point, {}, signature));
}

TEST(Ed25519, SmallOrderRIsRefused) {
    // With R the neutral element and S = k·a, [S]B = [k]A = R + [k]A holds: a signature forged by
    // the key holder that only the small-order check refuses.
    ASSERT_GE(sodium_init(), 0);
    const auto& v = rfc8032[0];
    const Bytes seed = hex(v.seed);
    const Key key = hex_array<32>(v.public_key);
    const Bytes message = hex("74657374");

    std::array<std::uint8_t, 64> expanded{};
    crypto_hash_sha512(expanded.data(), seed.data(), seed.size());
    // The usual Ed25519 clamping of the hashed seed: the low three bits are cleared, the top bit
    // is cleared and bit 254 is set.
    expanded[0] &= 248;
    expanded[31] &= 127;
    expanded[31] |= 64;
    // The reduction reads 64 bytes, so the 32-byte scalar is widened with zeros. Reducing it
    // modulo L leaves its multiples of B unchanged, as B has order L.
    std::array<std::uint8_t, 64> wide{};
    std::copy_n(expanded.begin(), 32, wide.begin());
    std::array<std::uint8_t, 32> a{};
    crypto_core_ed25519_scalar_reduce(a.data(), wide.data());

    // Computes k as SHA-512 over R, the public key and the message, in that order, with the
    // neutral element as R. Another order would give a k that the verifier does not arrive at.
    crypto_hash_sha512_state state;
    crypto_hash_sha512_init(&state);
    crypto_hash_sha512_update(&state, identity_point.data(), identity_point.size());
    crypto_hash_sha512_update(&state, key.data(), key.size());
    crypto_hash_sha512_update(&state, message.data(), message.size());
    // Reuses the wide buffer, which is free again now that the secret scalar has been reduced into
    // a.
    crypto_hash_sha512_final(&state, wide.data());
    std::array<std::uint8_t, 32> k{};
    crypto_core_ed25519_scalar_reduce(k.data(), wide.data());

    Signature signature{};
    std::copy(identity_point.begin(), identity_point.end(), signature.begin());
    crypto_core_ed25519_scalar_mul(signature.data() + 32, k.data(), a.data());
    // The forgery is sound: the equation a lax verifier checks holds.
    std::array<std::uint8_t, 32> sb{};
    std::array<std::uint8_t, 32> ka{};
    // Both products are taken without clamping, because S and k are already reduced scalars and
    // must be used as they are.
    ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(sb.data(), signature.data() + 32), 0);
    ASSERT_EQ(crypto_scalarmult_ed25519_noclamp(ka.data(), k.data(), key.data()), 0);
    // Without this check the refusal below could come from a mistake in the construction and would
    // prove nothing about R.
    ASSERT_EQ(sb, ka);

    EXPECT_FALSE(verify(key, message, signature));
}

}  // namespace
}  // namespace tamsel::manifest
