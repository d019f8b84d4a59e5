/*
 * Checks that a certificate thumbprint is parsed from exactly 64 hex digits into 32 bytes, and
 * that verify_publisher_signature reports malformed thumbprint text as its own kind of refusal.
 */
#include "platform/publisher_signature.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.hpp"

namespace tamsel::platform {
namespace {

TEST(PublisherSignature, ReadsAThumbprintOf32BytesInEitherCase) {
    const std::string digits = "00112233445566778899aabbccddeeff0123456789ABCDEFabcdefAbCdEf0f1e";
    const auto thumbprint = parse_certificate_thumbprint(digits);
    ASSERT_TRUE(thumbprint);
    EXPECT_EQ((*thumbprint)[0], 0x00);
    // Byte n comes from digits 2n and 2n + 1: byte 5 is digits 10 and 11, "55". Byte 29 is written
    // "Ef", mixing cases within one byte.
    EXPECT_EQ((*thumbprint)[5], 0x55);
    EXPECT_EQ((*thumbprint)[15], 0xff);
    EXPECT_EQ((*thumbprint)[23], 0xEF);
    EXPECT_EQ((*thumbprint)[29], 0xEF);
    EXPECT_EQ((*thumbprint)[31], 0x1e);

    // The first five have a wrong length (0, 62, 63, 65 and 66); the others have 64 characters,
    // one of them no hex digit.
    for (const std::string& text :
         {std::string(), digits.substr(0, 62), digits.substr(0, 63), digits + "0", digits + "00",
          "0x" + digits.substr(2), digits.substr(0, 62) + "g0", digits.substr(0, 62) + " 0",
          digits.substr(0, 62) + std::string(1, '\0') + "0"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_certificate_thumbprint(text));
    }
}

TEST(PublisherSignature, RefusesABadThumbprintBeforeLookingAtTheFile) {
    tamsel::testing::TempDir dir;
    const auto file = dir.write("program.exe", "MZ");
    const auto refused = verify_publisher_signature(file, "not a thumbprint");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, SignatureRefusal::Kind::InvalidThumbprint);
}

}  // namespace
}  // namespace tamsel::platform
