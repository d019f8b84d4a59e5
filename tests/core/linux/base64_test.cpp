// Base64 against coreutils' encoders.
#include "core/base64.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.hpp"

namespace tamsel::core {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// Runs a coreutils encoder on a file and returns its single output line.
std::string run_encoder(const std::string& tool, const std::filesystem::path& file) {
    const std::string command = tool + " -w0 '" + file.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "<popen failed>";
    std::string out;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    return ::pclose(pipe) == 0 ? out : "<" + tool + " failed>";
}

TEST(Base64, AgreesWithCoreutilsOnEverySymbolAndTailLength) {
    // Every byte value in every position of a group, so all 64 symbols of both alphabets occur.
    std::string data;
    for (int round = 0; round < 3; ++round) {
        for (int b = 0; b < 256; ++b) data.push_back(static_cast<char>(b ^ (round * 0x55)));
    }
    testing::TempDir dir;
    for (std::size_t length : {data.size(), data.size() - 1, data.size() - 2}) {
        const std::string slice = data.substr(0, length);
        const auto file = dir.write("data.bin", slice);

        const std::string standard = base64_encode(slice);
        EXPECT_EQ(standard, run_encoder("base64", file)) << length;
        EXPECT_EQ(base64_decode(standard), bytes_of(slice)) << length;

        std::string url_padded = run_encoder("basenc --base64url", file);
        const std::string url = base64url_encode(slice);
        EXPECT_EQ(url, url_padded.substr(0, url_padded.find_last_not_of('=') + 1)) << length;
        EXPECT_EQ(base64url_decode(url), bytes_of(slice)) << length;
    }
}

}  // namespace
}  // namespace tamsel::core
