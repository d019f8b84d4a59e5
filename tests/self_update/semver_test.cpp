/*
 * Checks the semantic version parser, its ordering and its text form with tables of cases. The
 * ordering tests build their operands through one helper that parses a text, while the parser
 * tests call the parser directly so that they can look at the fields or at the error. Precedence
 * and equality are tested as two separate things: versions that differ just in build metadata rank
 * the same and are still unequal. The tests share no state, so they can run in any order.
 */
#include "self_update/semver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tamsel::self_update {
namespace {

// A text that does not parse is recorded as a failure without ending the test, and a default
// version takes its place so that the caller still has a value to compare.
SemanticVersion version(std::string_view text) {
    auto parsed = parse_semantic_version(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.value_or(SemanticVersion{});
}

TEST(SemverTest, PrecedenceFollowsTheOrderedChain) {
    // Each entry ranks strictly below every later one: the release chain, numeric (not textual)
    // parts, and the pre-release example list of SemVer 2.0.0 §11.
    const std::vector<std::string> chains[] = {
        {"1.0.0", "1.0.1", "1.1.0", "2.0.0", "10.0.0", "18446744073709551615.0.0"},
        {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
         "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0"},
        // Numeric identifiers beyond 64 bits still compare as numbers; hyphens are
        // alphanumeric and rank above digits.
        {"1.0.0-9", "1.0.0-10", "1.0.0-99999999999999999999", "1.0.0-100000000000000000000",
         "1.0.0--", "1.0.0-A", "1.0.0-a"},
        {"0.5.3-rc.9", "0.5.3", "0.5.4-0", "0.5.4"},
    };
    for (const auto& chain : chains) {
        for (std::size_t i = 0; i < chain.size(); ++i) {
            // Runs over all pairs in both directions, including an entry with itself, so a chain
            // of 8 entries gives 64 comparisons and not just the 7 between neighbours.
            for (std::size_t j = 0; j < chain.size(); ++j) {
                const auto a = version(chain[i]);
                const auto b = version(chain[j]);
                EXPECT_EQ(a < b, i < j) << chain[i] << " vs " << chain[j];
                // The candidate comes first and the version it is measured against second. For
                // "1.0.0" at i = 0 and "1.0.1" at j = 1, is_newer(b, a) must be true, and with the
                // two swapped it must be false.
                EXPECT_EQ(is_newer(b, a), i < j) << chain[j] << " over " << chain[i];
                EXPECT_EQ(a == b, i == j) << chain[i] << " vs " << chain[j];
            }
        }
    }
}

TEST(SemverTest, BuildMetadataIsIgnoredForPrecedence) {
    const auto a = version("1.0.0+build.1");
    const auto b = version("1.0.0+build.2");
    const auto plain = version("1.0.0");
    EXPECT_TRUE((a <=> b) == 0);
    EXPECT_TRUE((a <=> plain) == 0);
    EXPECT_FALSE(a == b);  // equivalent, not identical
    EXPECT_FALSE(is_newer(a, plain));
    EXPECT_FALSE(is_newer(plain, a));
    // Build text on a pre-release must not lift it to the rank of the release it precedes.
    EXPECT_TRUE(version("1.0.0-rc.1+zzz") < plain);
    EXPECT_TRUE(is_newer(version("1.0.1+0"), a));
}

TEST(SemverTest, ParsesValidVersionsAndWritesThemBack) {
    struct Case {
        std::string_view text;
        // The parts need the full 64 bits: one row uses 2^64 - 1, the largest value that still
        // parses.
        std::uint64_t major, minor, patch;
        std::vector<std::string> pre_release, build;
    };
    const Case cases[] = {
        {"0.5.3", 0, 5, 3, {}, {}},
        {"0.0.0", 0, 0, 0, {}, {}},
        {"1.0.0-alpha-1.x-y", 1, 0, 0, {"alpha-1", "x-y"}, {}},
        {"1.0.0-0.3.7", 1, 0, 0, {"0", "3", "7"}, {}},
        {"1.0.0-0a.00a", 1, 0, 0, {"0a", "00a"}, {}},  // leading zeros only bind numbers
        {"1.0.0+001.exp-sha.5114f85", 1, 0, 0, {}, {"001", "exp-sha", "5114f85"}},
        {"1.0.0-rc.1+build-7", 1, 0, 0, {"rc", "1"}, {"build-7"}},
        {"18446744073709551615.1.2", 18446744073709551615ull, 1, 2, {}, {}},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_semantic_version(c.text);
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(parsed->major, c.major) << c.text;
        EXPECT_EQ(parsed->minor, c.minor) << c.text;
        EXPECT_EQ(parsed->patch, c.patch) << c.text;
        EXPECT_EQ(parsed->pre_release, c.pre_release) << c.text;
        EXPECT_EQ(parsed->build, c.build) << c.text;
        // The text must come back character for character, so leading zeros in a build identifier
        // such as "001" have to survive, which they would not if it were stored as a number.
        EXPECT_EQ(parsed->to_string(), c.text);
    }
}

TEST(SemverTest, RefusesInvalidVersions) {
    struct Case {
        std::string_view text;
        SemverError error;
    };
    // The error depends on where the reading stops. A space after "1.0.0" follows a complete patch
    // number and is a format error, while a space after "rc.1" falls inside an identifier and is
    // an invalid character. In "1.0.0-+a" the plus sign ends the pre-release before it has begun,
    // hence the empty identifier. 18446744073709551616 is one more than 64 bits can hold.
    const Case cases[] = {
        {"", SemverError::InvalidFormat},
        {"v1.0.0", SemverError::InvalidFormat},
        {"V1.0.0", SemverError::InvalidFormat},
        {" 1.0.0", SemverError::InvalidFormat},
        {"1.0.0 ", SemverError::InvalidFormat},
        {"1.0.0\n", SemverError::InvalidFormat},
        {"1.0.0-rc.1 ", SemverError::InvalidCharacter},
        {"1.0", SemverError::InvalidFormat},
        {"1", SemverError::InvalidFormat},
        {"1.0.0.0", SemverError::InvalidFormat},
        {"1..0", SemverError::InvalidFormat},
        {"1.0.", SemverError::InvalidFormat},
        {"+1.0.0", SemverError::InvalidFormat},
        {"-1.0.0", SemverError::InvalidFormat},
        {"1.-1.0", SemverError::InvalidFormat},
        {"1.0.x", SemverError::InvalidFormat},
        {"01.0.0", SemverError::LeadingZero},
        {"1.01.0", SemverError::LeadingZero},
        {"1.0.00", SemverError::LeadingZero},
        {"1.0.0-01", SemverError::LeadingZero},
        {"1.0.0-rc.00", SemverError::LeadingZero},
        {"1.0.0-", SemverError::EmptyIdentifier},
        {"1.0.0-a..b", SemverError::EmptyIdentifier},
        {"1.0.0-a.", SemverError::EmptyIdentifier},
        {"1.0.0-.a", SemverError::EmptyIdentifier},
        {"1.0.0+", SemverError::EmptyIdentifier},
        {"1.0.0+a..b", SemverError::EmptyIdentifier},
        {"1.0.0-+a", SemverError::EmptyIdentifier},
        {"1.0.0-a_b", SemverError::InvalidCharacter},
        {"1.0.0+a+b", SemverError::InvalidCharacter},
        {"1.0.0-\xc3\xa9", SemverError::InvalidCharacter},
        {"18446744073709551616.0.0", SemverError::NumberTooLarge},
        {"1.0.99999999999999999999", SemverError::NumberTooLarge},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_semantic_version(c.text);
        ASSERT_FALSE(parsed.has_value()) << c.text;
        EXPECT_EQ(parsed.error(), c.error) << c.text;
    }
}

}  // namespace
}  // namespace tamsel::self_update
