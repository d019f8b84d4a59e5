#include "platform/random.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <vector>

namespace tamsel::platform {
namespace {

TEST(Random, FillsTheWholeBufferOfAnySize) {
    random_bytes({});  // nothing to fill, nothing to fail

    // More than the 32 MiB - 1 one getrandom call serves at most, so the short-read loop runs.
    std::vector<std::uint8_t> big((32u << 20) + 4096, 0);
    random_bytes(big);
    // A zero byte run of 64 at the tail would mean the loop stopped early (chance ~2^-512).
    EXPECT_FALSE(std::all_of(big.end() - 64, big.end(), [](std::uint8_t b) { return b == 0; }));
    const auto zeros = std::count(big.begin(), big.end(), std::uint8_t{0});
    // About 1/256 of the bytes are zero; a wide margin keeps this free of flakes.
    EXPECT_GT(zeros, static_cast<long>(big.size() / 512));
    EXPECT_LT(zeros, static_cast<long>(big.size() / 128));
}

TEST(Random, WordsVaryInEveryBit) {
    std::uint32_t any = 0;
    std::uint32_t all = ~0u;
    std::set<std::uint32_t> seen;
    for (int i = 0; i < 128; ++i) {
        const std::uint32_t word = random_u32();
        any |= word;
        all &= word;
        seen.insert(word);
    }
    EXPECT_EQ(any, ~0u);
    EXPECT_EQ(all, 0u);
    EXPECT_GT(seen.size(), 120u);
}

}  // namespace
}  // namespace tamsel::platform
