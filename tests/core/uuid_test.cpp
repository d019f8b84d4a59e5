/*
 * Covers writing, parsing and generating UUIDs. One fixed byte array is the reference: it is
 * written out in two forms, and the accepted spellings must parse back to exactly those bytes. A
 * long list of near misses pins down how strict the parser is, and generated values are checked
 * for their fixed bits, for round trips through both written forms and for being distinct.
 */
#include "core/uuid.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string_view>

namespace tamsel::core {
namespace {

// The bytes stand in the order in which they are written, with no swapping: 0x67 gives the first
// two digits.
constexpr Uuid::Bytes sample_bytes = {0x67, 0xe5, 0x50, 0x44, 0x10, 0xb1, 0x42, 0x6f,
                                      0x92, 0x47, 0xbb, 0x68, 0x0e, 0x5f, 0xe0, 0xc8};

TEST(Uuid, WritesTheHyphenatedAndTheSimpleFormInLowerCase) {
    const Uuid id(sample_bytes);
    EXPECT_EQ(id.to_string(), "67e55044-10b1-426f-9247-bb680e5fe0c8");
    EXPECT_EQ(id.simple(), "67e5504410b1426f9247bb680e5fe0c8");
    EXPECT_EQ(Uuid().to_string(), "00000000-0000-0000-0000-000000000000");
}

TEST(Uuid, ParsesEveryAcceptedFormInEitherCase) {
    const std::string_view accepted[] = {
        "67e55044-10b1-426f-9247-bb680e5fe0c8",
        "67E55044-10B1-426F-9247-BB680E5FE0C8",
        "67e5504410b1426f9247bb680e5fe0c8",
        "67E5504410b1426F9247BB680E5FE0c8",
        "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
        "{67E55044-10B1-426F-9247-BB680E5FE0C8}",
        "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
        "urn:uuid:67E55044-10B1-426F-9247-BB680E5FE0C8",
    };
    for (const std::string_view text : accepted) {
        const auto id = parse_uuid(text);
        ASSERT_TRUE(id.has_value()) << text;
        EXPECT_EQ(id->bytes(), sample_bytes) << text;
        // Output is the same for all of these inputs, so neither letter case nor braces or prefix
        // survive parsing.
        EXPECT_EQ(id->to_string(), "67e55044-10b1-426f-9247-bb680e5fe0c8");
    }
    // Any version and variant is a UUID to read.
    EXPECT_TRUE(parse_uuid("00000000-0000-0000-0000-000000000000").has_value());
    EXPECT_TRUE(parse_uuid("ffffffff-ffff-ffff-ffff-ffffffffffff").has_value());
    // The version is the upper half of byte 6, here 0x11, which gives 1.
    EXPECT_EQ(parse_uuid("6ba7b810-9dad-11d1-80b4-00c04fd430c8")->version(), 1u);
}

TEST(Uuid, RefusesEveryOtherText) {
    // Many entries keep the length of an accepted form, so a length check alone would not refuse
    // them. The last two, with a plus sign and with 0x, have 36 and 32 characters and guard
    // against number parsers such as strtoul, which take both prefixes.
    const std::string_view refused[] = {
        "",
        "67e55044-10b1-426f-9247-bb680e5fe0c",    // 35
        "67e55044-10b1-426f-9247-bb680e5fe0c80",  // 37
        "67e5504410b1426f9247bb680e5fe0c",        // 31
        "67e5504410b1426f9247bb680e5fe0c8a",      // 33
        "67e55044-10b1-426f-9247-bb680e5fe0g8",   // not a hex digit
        "67e5504410b1426f9247bb680e5fe0z8",
        "67e5504-410b1-426f-9247-bb680e5fe0c8",  // hyphen one place early
        "67e55044-10b1-426f-9247bbb680e5fe0c8",  // a hyphen replaced by a digit
        "67e55044_10b1_426f_9247_bb680e5fe0c8",
        "67e55044-10b1-426f-9247-bb680e5fe-c8",  // hyphen where a digit belongs
        "-67e5504410b1426f9247bb680e5fe0c8-0",
        "{67e5504410b1426f9247bb680e5fe0c8}",  // braces hold the hyphenated form only
        "(67e55044-10b1-426f-9247-bb680e5fe0c8)",
        "{67e55044-10b1-426f-9247-bb680e5fe0c8",
        "67e55044-10b1-426f-9247-bb680e5fe0c8}",
        "[67e55044-10b1-426f-9247-bb680e5fe0c8]",
        "urn:uuid:67e5504410b1426f9247bb680e5fe0c8",
        "URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8",
        "urn:uid:{67e55044-10b1-426f-9247-bb680e5fe0c8}",
        "urn:uuid:{67e55044-10b1-426f-9247-bb680e5fe0c8}",
        " 67e55044-10b1-426f-9247-bb680e5fe0c8",
        "67e55044-10b1-426f-9247-bb680e5fe0c8 ",
        " 67e5504410b1426f9247bb680e5fe0c8 ",
        "+7e55044-10b1-426f-9247-bb680e5fe0c8",
        "0x67e5504410b1426f9247bb680e5fe0",
    };
    for (const std::string_view text : refused) {
        EXPECT_FALSE(parse_uuid(text).has_value()) << "accepted: " << text;
    }
}

TEST(Uuid, RandomValuesCarryVersionFourAndTheRfcVariant) {
    std::set<Uuid> seen;
    for (int i = 0; i < 200; ++i) {
        const Uuid id = uuid_v4();
        EXPECT_EQ(id.version(), 4u);
        // The top two bits must be 10, which limits this byte to 0x80 through 0xbf.
        EXPECT_EQ(id.bytes()[8] & 0xc0, 0x80);
        const std::string text = id.to_string();
        // Six bytes make 12 digits and two hyphens precede them, so index 14 is the first digit of
        // byte 6. Likewise index 19 follows 16 digits and three hyphens and is the first digit of
        // byte 8.
        EXPECT_EQ(text[14], '4');
        EXPECT_NE(std::string_view("89ab").find(text[19]), std::string_view::npos) << text;
        EXPECT_EQ(parse_uuid(text), id);
        EXPECT_EQ(parse_uuid(id.simple()), id);
        seen.insert(id);
    }
    // Version 4 leaves 122 random bits, so a repeat among 200 values would point to a broken
    // generator rather than to chance.
    EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace tamsel::core
