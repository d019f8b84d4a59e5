// Feeds arbitrary bytes to the skin upload's local check (decode_skin_png) twice: as the base64
// text the page sends, and as the image itself, base64-encoded first, so the PNG header checks are
// reached. Asserts: an accepted text is the one canonical base64 of the bytes returned (and of the
// input bytes in the second feed); those bytes are 67 to 32,768 long and begin with the PNG
// signature and an IHDR chunk of a 64 x 64, 8-bit, truecolour (alpha or not), non-interlaced
// image; a refusal is InvalidFile; no exception.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/skin.hpp"
#include "core/base64.hpp"
#include "fuzz_support.hpp"

namespace {

std::uint32_t be32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
}

// The accepted image's header, read at the offsets the PNG format fixes.
void check_header(const std::vector<std::uint8_t>& png) {
    constexpr std::array<std::uint8_t, 8> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    constexpr std::string_view header_type = "IHDR";
    FUZZ_REQUIRE(png.size() >= 67 && png.size() <= 32'768, "an image of the wrong size passed");
    FUZZ_REQUIRE(std::equal(signature.begin(), signature.end(), png.begin()),
                 "an image without the PNG signature passed");
    FUZZ_REQUIRE(std::equal(header_type.begin(), header_type.end(), png.begin() + 12),
                 "an image without its IHDR chunk first passed");
    FUZZ_REQUIRE(be32(png, 16) == 64 && be32(png, 20) == 64, "an image not 64 x 64 passed");
    FUZZ_REQUIRE(png[24] == 8, "an image not of 8 bits passed");
    FUZZ_REQUIRE(png[25] == 2 || png[25] == 6, "an image not in truecolour passed");
    FUZZ_REQUIRE(png[28] == 0, "an interlaced image passed");
}

std::expected<std::vector<std::uint8_t>, tamsel::api::SkinError> check(std::string_view text) {
    auto png = tamsel::api::decode_skin_png(text);
    if (!png) {
        FUZZ_REQUIRE(png.error() == tamsel::api::SkinError::InvalidFile,
                     "a refusal that is not InvalidFile");
        return png;
    }
    FUZZ_REQUIRE(tamsel::core::base64_encode(*png) == text,
                 "an accepted text is not the canonical base64 of its image");
    check_header(*png);
    return png;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span bytes(data, size);
    (void)check(std::string_view(reinterpret_cast<const char*>(data), size));
    const auto image = check(tamsel::core::base64_encode(bytes));
    if (image) {
        FUZZ_REQUIRE(std::equal(image->begin(), image->end(), bytes.begin(), bytes.end()),
                     "an encoded image decodes to other bytes");
    }
    return 0;
}
