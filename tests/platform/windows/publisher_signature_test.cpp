#include "platform/publisher_signature.hpp"

// clang-format off
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.hpp"

namespace tamsel::platform {
namespace {

using Kind = SignatureRefusal::Kind;

std::filesystem::path own_program() {
    std::wstring path(32'768, L'\0');
    path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path;
}

const std::string any_thumbprint(64, 'a');

// A bad thumbprint text is refused on every system (../publisher_signature_test.cpp). A file signed
// for real cannot be shown accepted under Wine, whose certificates have no SHA-256 property.
TEST(PublisherSignature, RefusesAFileWithoutASignature) {
    // The suite's own program is a program file that nobody signed.
    const auto unsigned_program = verify_publisher_signature(own_program(), any_thumbprint);
    ASSERT_FALSE(unsigned_program);
    EXPECT_EQ(unsigned_program.error(),
              (SignatureRefusal{Kind::Untrusted, static_cast<LONG>(TRUST_E_NOSIGNATURE)}));

    tamsel::testing::TempDir dir;
    for (const auto& file : {dir.write("text.exe", "not a program"), dir / "missing.exe"}) {
        SCOPED_TRACE(file.string());
        const auto refused = verify_publisher_signature(file, any_thumbprint);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, Kind::Untrusted);
        EXPECT_TRUE(refused.error().system_code);
    }
}

}  // namespace
}  // namespace tamsel::platform
