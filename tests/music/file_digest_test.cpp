/*
 * Checks that hashing an open file gives the same SHA-256 text as hashing the same bytes in
 * memory. The cases write a file into a temporary folder, open it and compare the two digests, or
 * expect an error from a handle that cannot be read. Hashing starts at the handle's current
 * position and moves it to the end.
 */
#include "music/file_digest.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/sha256.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::music {
namespace {

using tamsel::testing::TempDir;

std::string digest_of(std::string_view content) {
    return core::sha256_hex(content).value();
}

platform::File opened(const std::filesystem::path& path,
                      platform::FileAccess access = platform::FileAccess::Read) {
    auto file = platform::open_regular_file(path, access, platform::FileCreation::OpenExisting);
    // EXPECT, as ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(file) << file.error().to_string();
    return file ? std::move(*file) : platform::File();
}

// The whole content however it falls into the 64 KiB pieces it is read in.
TEST(FileDigest, HashesTheWholeContentPieceByPiece) {
    TempDir dir;
    for (const std::size_t size : {0u, 1u, 65'535u, 65'536u, 65'537u, 3u * 65'536u + 7u}) {
        SCOPED_TRACE(size);
        std::string content(size, '\0');
        // 7 * 65'536 is a multiple of 256, so without the second term every piece would hold the
        // same bytes and a repeated or swapped one would go unnoticed.
        for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7 + i / 65'536);
        auto file = opened(dir.write("song.nbs", content));
        const auto digest = sha256_hex_of_file(file);
        ASSERT_TRUE(digest) << digest.error().to_string();
        EXPECT_EQ(*digest, digest_of(content));
    }
}

TEST(FileDigest, StartsWhereTheFileStands) {
    TempDir dir;
    auto file = opened(dir.write("song.nbs", "header, then the notes"));
    std::uint8_t header[8];
    ASSERT_EQ(file.read_some(header).value_or(0), sizeof header);
    EXPECT_EQ(sha256_hex_of_file(file).value_or(""), digest_of("then the notes"));
    // At its end there is nothing left.
    EXPECT_EQ(sha256_hex_of_file(file).value_or(""), digest_of(""));
}

TEST(FileDigest, AFailedReadIsItsError) {
    TempDir dir;
    auto file = opened(dir.write("song.nbs", "notes"), platform::FileAccess::Write);
    const auto digest = sha256_hex_of_file(file);
    ASSERT_FALSE(digest);
    EXPECT_TRUE(digest.error().os_code.has_value()) << digest.error().to_string();
}

}  // namespace
}  // namespace tamsel::music
