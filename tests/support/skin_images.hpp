// PNG images of chosen shapes for the skin checks, and their digests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base64.hpp"
#include "core/sha256.hpp"

namespace tamsel::testing {

// The fields of a PNG's start that the local check reads; the rest of the file is filler.
struct PngShape {
    std::size_t size = 200;
    std::uint32_t width = 64;
    std::uint32_t height = 64;
    std::uint8_t bit_depth = 8;
    std::uint8_t colour_type = 6;
    std::uint8_t compression = 0;
    std::uint8_t filter = 0;
    std::uint8_t interlace = 0;
    std::string_view first_chunk = "IHDR";
    bool signature = true;
};

inline void put_be32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(std::uint8_t(value >> shift));
}

// A PNG signature, an image header chunk of `shape` and zeros up to `shape.size` bytes. The
// header's CRC is never right: the check must not read it.
inline std::vector<std::uint8_t> png_bytes(const PngShape& shape) {
    std::vector<std::uint8_t> png = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    if (!shape.signature) png[1] = 'Q';
    put_be32(png, 13);
    png.insert(png.end(), shape.first_chunk.begin(), shape.first_chunk.end());
    put_be32(png, shape.width);
    put_be32(png, shape.height);
    png.insert(png.end(), {shape.bit_depth, shape.colour_type, shape.compression, shape.filter,
                           shape.interlace});
    put_be32(png, 0xFFFFFFFF);  // "////" in base64
    png.resize(shape.size, 0);
    return png;
}

inline std::string png_base64(const PngShape& shape = {}) {
    return core::base64_encode(png_bytes(shape));
}

inline std::string sha256_of(const std::vector<std::uint8_t>& bytes) {
    return core::sha256_hex(bytes).value();
}

}  // namespace tamsel::testing
