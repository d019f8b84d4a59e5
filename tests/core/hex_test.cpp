/*
 * Round-trips every byte value through hex and sets what the decoder and the lower-case check
 * refuse. The decoder takes digits of either case, while the check wants lower case and an exact
 * length, so a text may decode and still fail the check.
 */
#include "core/hex.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tamsel::core {
namespace {

TEST(Hex, EncodesEveryByteValueAndReadsItBackInBothCases) {
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);

    const std::string text = hex_encode(all);
    ASSERT_EQ(text.size(), 512u);
    EXPECT_EQ(text.substr(0, 8), "00010203");
    // Two digits a byte put byte 252 at offset 504, so this is the tail from 0xfc to 0xff.
    EXPECT_EQ(text.substr(504), "fcfdfeff");
    EXPECT_TRUE(is_lower_hex(text, 512));
    EXPECT_EQ(hex_decode(text), all);

    std::string upper = text;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(hex_decode(upper), all);
    EXPECT_EQ(hex_decode("aBcD"), (std::vector<std::uint8_t>{0xab, 0xcd}));
}

TEST(Hex, EmptyInputIsEmptyOutput) {
    EXPECT_EQ(hex_encode({}), "");
    EXPECT_EQ(hex_decode(""), std::vector<std::uint8_t>{});
}

TEST(Hex, DecodeRefusesAnythingButPairsOfDigits) {
    constexpr std::array<std::string_view, 9> refused = {"0",   "abc", "0g", "g0",      "0x00",
                                                         " 00", "00 ", "0-", "\xc3\xa9"};
    for (const std::string_view text : refused) {
        EXPECT_FALSE(hex_decode(text).has_value()) << "accepted: " << text;
    }
    // The length keeps the NUL inside the view, and the split literal keeps "\0" apart from the
    // digit, since "\00" would be read as one octal escape.
    EXPECT_FALSE(hex_decode(std::string_view("00\0"
                                             "0",
                                             4))
                     .has_value());
}

TEST(Hex, LowerHexCheckWantsExactLengthAndLowerCase) {
    const std::string zeros(64, '0');
    EXPECT_TRUE(is_lower_hex(zeros, 64));
    EXPECT_TRUE(is_lower_hex("0123456789abcdef", 16));
    EXPECT_TRUE(is_lower_hex("", 0));
    EXPECT_FALSE(is_lower_hex(zeros, 63));
    EXPECT_FALSE(is_lower_hex(zeros.substr(1), 64));
    // These digits would decode; the check refuses them for their case alone.
    EXPECT_FALSE(is_lower_hex("0123456789ABCDEF", 16));
    EXPECT_FALSE(is_lower_hex("0123456789abcdeg", 16));
    EXPECT_FALSE(is_lower_hex("0123456789abcde ", 16));
}

}  // namespace
}  // namespace tamsel::core
