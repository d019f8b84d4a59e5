#include "platform/memory.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/wiping_allocator.hpp"

namespace tamsel::platform {
namespace {

TEST(MachineMemory, ThisMachineReportsItsMemory) {
    const auto bytes = total_memory_bytes();
    ASSERT_TRUE(bytes.has_value());
    // Any machine that builds the launcher has at least a few hundred MiB.
    EXPECT_GT(*bytes, std::uint64_t{256} << 20);
}

TEST(MachineMemory, SecureZeroAndBlockSize) {
    EXPECT_EQ(allocated_block_size(nullptr), 0u);
    for (const std::size_t size : {std::size_t{1}, std::size_t{24}, std::size_t{4096}}) {
        auto* block = static_cast<unsigned char*>(std::malloc(size));
        ASSERT_NE(block, nullptr);
        const std::size_t held = allocated_block_size(block);
        EXPECT_GE(held, size);
        std::memset(block, 0xA5, held);
        secure_zero(block, held);
        for (std::size_t i = 0; i < held; ++i) ASSERT_EQ(block[i], 0) << "byte " << i;
        std::free(block);
    }
}

// The wiping functions keep the C contracts they stand in for (that they wipe is checked where
// freed memory can be watched, with the libraries that use them).
TEST(WipingAllocator, KeepsTheCContracts) {
    namespace w = wiping;
    auto* text = w::duplicate("sixteen letters!");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "sixteen letters!");

    // Growing far beyond the block moves it and keeps the contents.
    auto* grown = static_cast<char*>(w::reallocate(text, 1 << 16));
    ASSERT_NE(grown, nullptr);
    EXPECT_STREQ(grown, "sixteen letters!");
    EXPECT_GE(allocated_block_size(grown), std::size_t{1} << 16);
    // Shrinking keeps it in place.
    EXPECT_EQ(w::reallocate(grown, 4), grown);
    EXPECT_EQ(std::strncmp(grown, "sixt", 4), 0);
    // Size 0 releases it; a null block is a fresh allocation.
    EXPECT_EQ(w::reallocate(grown, 0), nullptr);
    void* fresh = w::reallocate(nullptr, 32);
    ASSERT_NE(fresh, nullptr);
    w::release(fresh);
    w::release(nullptr);

    auto* zeroed = static_cast<unsigned char*>(w::allocate_zeroed(8, 16));
    ASSERT_NE(zeroed, nullptr);
    for (int i = 0; i < 128; ++i) ASSERT_EQ(zeroed[i], 0);
    w::release(zeroed);
    // A product that overflows is refused rather than wrapped.
    EXPECT_EQ(w::allocate_zeroed(SIZE_MAX / 2, 4), nullptr);
}

}  // namespace
}  // namespace tamsel::platform
