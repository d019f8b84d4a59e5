/*
 * Feeds a file through one fixed buffer into a running hash, so memory use does not grow with the
 * file.
 */
#include "music/file_digest.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/hex.hpp"
#include "core/sha256.hpp"

namespace tamsel::music {

namespace {

constexpr std::size_t digest_read_size = 65'536;

}  // namespace

std::expected<std::string, platform::IoError> sha256_hex_of_file(platform::File& file) {
    core::Sha256 hasher;
    std::vector<std::uint8_t> buffer(digest_read_size);
    for (;;) {
        const auto read = file.read_some(buffer);
        if (!read) return std::unexpected(read.error());
        // A read of zero bytes ends the file; a merely short read goes round again.
        if (*read == 0) break;
        // Only the first *read bytes belong to this round; the rest may be left from a longer one.
        hasher.update(std::span<const std::uint8_t>(buffer.data(), *read));
    }
    const auto digest = hasher.finish();
    if (!digest) {
        return std::unexpected(
            platform::IoError::raised(platform::IoErrorKind::Other, "SHA-256 is unavailable"));
    }
    return core::hex_encode(*digest);
}

}  // namespace tamsel::music
