// The file proofs' test helpers: digests and a clock that dates proofs against a file's own
// change. Shared by the portable suite, the cases made with one system's own calls (linux/) and
// the artifact store's suites.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/sha256.hpp"
#include "game_folder/file_proofs.hpp"
#include "platform/fs.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::game_folder::file_proofs_test {

using testing::TempDir;
namespace stdfs = std::filesystem;
using Kind = FolderError::Kind;

// FIPS 180-2's first example.
inline constexpr std::string_view abc_digest =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

inline std::string digest_of(std::string_view content) {
    return core::sha256_hex(content).value();
}

// Two whole buffers of the verifier and a partial one, with content that differs from block to
// block.
inline std::string longer_than_the_buffer() {
    std::string content;
    for (std::size_t i = 0; i < 2 * verify_buffer_size + 12345; ++i) {
        content.push_back(static_cast<char>((i * 7919) >> 3));
    }
    return content;
}

// A clock that dates every proof `after` the file's own last change, as read when the proof
// begins: `after` well above the granularity stands for a file written long before.
inline ProvenFiles::Clock dated_after_change(const stdfs::path& path,
                                             std::chrono::nanoseconds after) {
    return [path, after] {
        const auto own = platform::own_attributes(path);
        EXPECT_TRUE(own);
        const auto changed = own ? own->changed : platform::FileTime{};
        const auto total = std::chrono::nanoseconds(changed.nanoseconds) + after;
        const auto seconds = std::chrono::floor<std::chrono::seconds>(total);
        return platform::FileTime{changed.seconds + seconds.count(),
                                  static_cast<std::uint32_t>((total - seconds).count())};
    };
}

}  // namespace tamsel::game_folder::file_proofs_test
