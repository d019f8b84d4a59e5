/*
 * Checks that verify_publisher_signature answers Unavailable on Linux even for an existing file
 * and a well-formed thumbprint of 64 hex digits, so neither argument explains the refusal.
 */
#include "platform/publisher_signature.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tamsel::platform {
namespace {

TEST(PublisherSignature, IsNoCheckThisSystemOffers) {
    tamsel::testing::TempDir dir;
    const auto file = dir.write("java", "#!/bin/sh\n");
    const auto answer = verify_publisher_signature(file, std::string(64, 'a'));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), (SignatureRefusal{SignatureRefusal::Kind::Unavailable, {}}));
}

}  // namespace
}  // namespace tamsel::platform
