/*
 * Checks the ASCII character classes, case conversion and case-insensitive comparison against
 * expectations worked out independently in the tests. Classes and conversions are tried on all 256
 * byte values, so bytes from 0x80 up are covered too. The classes are also tried on wider code
 * points, and the comparisons run from a table of pairs.
 */
#include "core/ascii.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tamsel::core {
namespace {

// Every byte value against the members each class lists by hand.
TEST(Ascii, ClassesHoldExactlyTheirAsciiMembers) {
    constexpr std::string_view digits = "0123456789";
    constexpr std::string_view upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    constexpr std::string_view lower = "abcdefghijklmnopqrstuvwxyz";
    constexpr std::string_view hex = "0123456789abcdefABCDEF";
    // The views exclude the literals' terminating NUL, so byte 0 is expected to be in no class.
    const auto in = [](std::string_view set, char c) { return set.find(c) != set.npos; };
    for (int value = 0; value < 256; ++value) {
        const char c = static_cast<char>(value);  // negative from 0x80 on where char is signed
        EXPECT_EQ(is_ascii_digit(c), in(digits, c)) << value;
        EXPECT_EQ(is_ascii_upper(c), in(upper, c)) << value;
        EXPECT_EQ(is_ascii_lower(c), in(lower, c)) << value;
        EXPECT_EQ(is_ascii_alpha(c), in(upper, c) || in(lower, c)) << value;
        EXPECT_EQ(is_ascii_alnum(c), in(upper, c) || in(lower, c) || in(digits, c)) << value;
        EXPECT_EQ(is_ascii_hex_digit(c), in(hex, c)) << value;
    }
}

TEST(Ascii, CodePointsBeyondAsciiAndEndOfInputAreInNoClass) {
    // Code points whose low byte is an ASCII letter or digit, and the end-of-input marker.
    constexpr char32_t outside[] = {U'\u0141', U'\u0161', U'\u0130',     U'\uFF21', U'\uFF41',
                                    U'\u0660', U'\u0131', U'\U0001D400', 0xFFFFFFFF};
    // A predicate that narrowed its argument to a byte would take U+0141 for 0x41, the letter A.
    for (const char32_t c : outside) {
        EXPECT_FALSE(is_ascii_alnum(c) || is_ascii_hex_digit(c)) << std::hex << unsigned(c);
    }
    // Without these, predicates that reject every char32_t would pass.
    EXPECT_TRUE(is_ascii_alpha(U'q'));
    EXPECT_TRUE(is_ascii_digit(U'7'));
}

TEST(Ascii, CaseChangesTouchOnlyAsciiLetters) {
    std::string all;
    for (int value = 0; value < 256; ++value) all.push_back(static_cast<char>(value));
    const std::string lowered = ascii_lowered(all);
    const std::string uppered = ascii_uppered(all);
    // The loop below indexes up to 255, so a shorter result has to stop the test here.
    ASSERT_EQ(lowered.size(), 256u);
    ASSERT_EQ(uppered.size(), 256u);
    for (int value = 0; value < 256; ++value) {
        const char c = static_cast<char>(value);
        // Upper and lower case lie 32 apart: 'A' is 65 and 'a' is 97.
        const char expected_lower =
            value >= 'A' && value <= 'Z' ? static_cast<char>(value + 32) : c;
        const char expected_upper =
            value >= 'a' && value <= 'z' ? static_cast<char>(value - 32) : c;
        EXPECT_EQ(lowered[value], expected_lower) << value;
        EXPECT_EQ(uppered[value], expected_upper) << value;
        EXPECT_EQ(ascii_lower(c), expected_lower) << value;
        EXPECT_EQ(ascii_upper(c), expected_upper) << value;
    }
}

TEST(Ascii, CaseInsensitiveEqualityAndPrefix) {
    struct Case {
        std::string_view a;
        std::string_view b;
        bool equal;
        bool a_starts_with_b;
    };
    // Several pairs differ only in bit 0x20 without being ASCII letters: '[' and '{' are 0x5B and
    // 0x7B, and the second bytes of É and é are 0x89 and 0xA9. Folding that bit in every byte
    // would wrongly equate them.
    constexpr Case cases[] = {
        {"", "", true, true},
        {"Content-Type", "content-type", true, true},
        {"APPLICATION/JSON; charset=utf-8", "application/json", false, true},
        {"application/jso", "application/json", false, false},
        {"%2E", "%2e", true, true},
        {"CON", "con", true, true},
        {"\xC3\x89", "\xC3\xA9", false, false},  // É and é: not ASCII letters
        {"@", "`", false, false},                // 0x40 and 0x60 differ by the case bit only
        {"[", "{", false, false},
        {"a", "", false, true},
        {"", "a", false, false},
        {"abc", "abd", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ascii_iequals(c.a, c.b), c.equal) << c.a << " / " << c.b;
        // Equality must not depend on argument order; the prefix test does, so it is checked one
        // way.
        EXPECT_EQ(ascii_iequals(c.b, c.a), c.equal) << c.b << " / " << c.a;
        EXPECT_EQ(ascii_istarts_with(c.a, c.b), c.a_starts_with_b) << c.a << " / " << c.b;
    }
}

}  // namespace
}  // namespace tamsel::core
