// SHA-256 against the system's own tool.
#include "core/sha256.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "support/temp_dir.hpp"

namespace tamsel::core {
namespace {

TEST(Sha256, AgreesWithSha256sumOnAGeneratedFile) {
    // 3 MiB + 5 of a simple generator's bytes: several reads of the tool's buffer, an odd tail.
    std::string content(3 * 1024 * 1024 + 5, '\0');
    std::uint32_t state = 0x12345678;
    for (char& c : content) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    testing::TempDir dir;
    const auto path = dir.write("blob.bin", content);

    const std::string command = "sha256sum '" + path.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[128] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    ASSERT_EQ(::pclose(pipe), 0);
    ASSERT_TRUE(read);

    EXPECT_EQ(sha256_hex(content).value_or(""), std::string(line, 64));
}

}  // namespace
}  // namespace tamsel::core
