/*
 * Pins down both Base64 alphabets, the padded standard one and the unpadded URL-safe one. A shared
 * table of byte strings and their two encodings drives both encoders and both decoders, so a row
 * is checked in each direction. Two refusal tables then fix the exact error each decoder gives,
 * which matters where a text breaks several rules at once and one of them has to win. A length
 * check on 64 bytes closes the set.
 */
#include "core/base64.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.hpp"

namespace tamsel::core {
namespace {

// Widens each char to its unsigned value, so "\xff" becomes 255, as in the byte vectors the
// decoders give.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

struct Vector {
    std::string_view bytes;
    std::string_view standard;
    std::string_view url_safe;
};

// RFC 4648 §10, with the URL-safe column unpadded; then bytes whose symbols differ by alphabet.
const Vector vectors[] = {
    {"", "", ""},
    {"f", "Zg==", "Zg"},
    {"fo", "Zm8=", "Zm8"},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    {"\xfb\xff\xbf", "+/+/", "-_-_"},
    {"\xfb\xff", "+/8=", "-_8"},
    {"\xff", "/w==", "_w"},
};

TEST(Base64, EncodesAndDecodesTheReferenceVectors) {
    for (const Vector& v : vectors) {
        EXPECT_EQ(base64_encode(v.bytes), v.standard);
        EXPECT_EQ(base64url_encode(v.bytes), v.url_safe);
        // Comparing the whole result with the bytes lets a refusal show up as a failed
        // expectation, with no value read from a result that has none.
        EXPECT_EQ(base64_decode(v.standard), bytes_of(v.bytes)) << v.standard;
        EXPECT_EQ(base64url_decode(v.url_safe), bytes_of(v.bytes)) << v.url_safe;
    }
}

// The length is judged first: "Zm9v\n" and "Zm9v Zm8=" have five and nine characters and are
// refused for that, while the eight characters of "Zm9v Zm9" get as far as the space. For unused
// bits, "g" is 32 (100000) and "h" is 33 (100001); a single byte leaves the low four bits of its
// second symbol over, so "Zg==" decodes and "Zh==" does not.
TEST(Base64, StandardDecoderRefusesEverythingButTheCanonicalForm) {
    struct Refusal {
        std::string_view text;
        Base64Error error;
    };
    const Refusal refusals[] = {
        // Length: unpadded tails and stray characters.
        {"Zg", Base64Error::invalid_length},
        {"Zm8", Base64Error::invalid_length},
        {"Zm9vY", Base64Error::invalid_length},
        {"Zg=", Base64Error::invalid_length},
        {"Zg===", Base64Error::invalid_length},
        {"Zm9v\n", Base64Error::invalid_length},
        // Padding in the wrong place or too much of it.
        {"Z===", Base64Error::invalid_padding},
        {"====", Base64Error::invalid_padding},
        {"=Zg=", Base64Error::invalid_padding},
        {"Zg==Zg==", Base64Error::invalid_padding},
        {"Zm=v", Base64Error::invalid_padding},
        // Bits that the last byte does not use must be zero.
        {"Zh==", Base64Error::nonzero_unused_bits},
        {"Zm9=", Base64Error::nonzero_unused_bits},
        {"/x==", Base64Error::nonzero_unused_bits},
        // Characters: white space, line breaks, the URL-safe symbols, anything else.
        {"Zm9v Zm8=", Base64Error::invalid_length},
        {"Zm9v Zm9", Base64Error::invalid_character},
        {"Zm9\nYmFy", Base64Error::invalid_character},
        {"Zm9vYmF\r", Base64Error::invalid_character},
        {"\tZm9vYmF", Base64Error::invalid_character},
        {"-_-_", Base64Error::invalid_character},
        {"+/-_", Base64Error::invalid_character},
        {"Zm9.", Base64Error::invalid_character},
        {"Zm\xc3\xa9", Base64Error::invalid_character},
        {std::string_view("Zm9\0", 4), Base64Error::invalid_character},
    };
    for (const Refusal& r : refusals) {
        const auto decoded = base64_decode(r.text);
        ASSERT_FALSE(decoded.has_value()) << "accepted: " << r.text;
        EXPECT_EQ(decoded.error(), r.error) << r.text << ": " << to_string(decoded.error());
    }
}

// Without padding the tail length tells the byte count: two characters past a multiple of four
// carry one byte, three carry two, and one carries only six bits. "Zg=" is a padding error here,
// though the standard decoder refuses the same text for its length.
TEST(Base64, UrlSafeDecoderRefusesPaddingAndTheStandardSymbols) {
    struct Refusal {
        std::string_view text;
        Base64Error error;
    };
    const Refusal refusals[] = {
        // Any "=", even a canonical standard tail.
        {"Zg==", Base64Error::invalid_padding},
        {"Zm8=", Base64Error::invalid_padding},
        {"Zg=", Base64Error::invalid_padding},
        // A lone character in the last group carries no whole byte.
        {"Z", Base64Error::invalid_length},
        {"Zm9vY", Base64Error::invalid_length},
        // Set unused bits.
        {"Zh", Base64Error::nonzero_unused_bits},
        {"Zm9", Base64Error::nonzero_unused_bits},
        {"_x", Base64Error::nonzero_unused_bits},
        // The standard symbols and white space.
        {"+/+/", Base64Error::invalid_character},
        {"-_+/", Base64Error::invalid_character},
        {"Zm9v Zm8", Base64Error::invalid_character},
        {"Zm9\n", Base64Error::invalid_character},
    };
    for (const Refusal& r : refusals) {
        const auto decoded = base64url_decode(r.text);
        ASSERT_FALSE(decoded.has_value()) << "accepted: " << r.text;
        EXPECT_EQ(decoded.error(), r.error) << r.text << ": " << to_string(decoded.error());
    }
}

TEST(Base64, SignatureLengthIsEightySixCharactersWithoutPadding) {
    const std::vector<std::uint8_t> signature(64, 0xa5);
    // 64 bytes are 21 groups of three and one byte left over: 21 * 4 + 2 = 86 characters, which
    // two "=" bring to 88.
    const std::string text = base64url_encode(signature);
    EXPECT_EQ(text.size(), 86u);
    EXPECT_EQ(base64url_decode(text), signature);
    EXPECT_EQ(base64_encode(signature).size(), 88u);  // the standard form pads to 88
}

}  // namespace
}  // namespace tamsel::core
