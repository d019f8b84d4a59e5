/*
 * Serves a body's bytes at any offset, either copied out of a string or computed from a seed. The
 * two factories return shared pointers to const objects whose reads change no state, so several
 * readers can use one body at once. A seeded read walks the 8-byte blocks its range touches and
 * has each one made from the key and the block's index alone.
 */
#include "devnet/body_source.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

namespace tamsel::devnet {
namespace {

class BytesBody final : public BodySource {
public:
    explicit BytesBody(std::string bytes) : bytes_(std::move(bytes)) {}
    std::uint64_t size() const override { return bytes_.size(); }
    void read(std::uint64_t offset, std::span<char> out) const override {
        std::memcpy(out.data(), bytes_.data() + offset, out.size());
    }

private:
    std::string bytes_;
};

// SplitMix64's finaliser: every input bit reaches every output bit.
std::uint64_t mix(std::uint64_t value) {
    value += 0x9E3779B97F4A7C15ULL;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ULL;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBULL;
    return value ^ (value >> 31);
}

class SeededBody final : public BodySource {
public:
    SeededBody(std::uint64_t seed, std::uint64_t size) : key_(mix(seed)), size_(size) {}
    std::uint64_t size() const override { return size_; }
    void read(std::uint64_t offset, std::span<char> out) const override {
        std::size_t done = 0;
        // Each pass copies from one block, so a range may start and end inside blocks. For offset
        // 13 and 10 bytes, the first pass takes 3 bytes from position 5 of block 1 and the second
        // takes 7 bytes from the start of block 2.
        while (done < out.size()) {
            const std::uint64_t at = offset + done;
            const std::size_t skip = at % 8;
            const std::size_t take = std::min<std::size_t>(8 - skip, out.size() - done);
            const auto bytes = block(at / 8);
            std::memcpy(out.data() + done, bytes.data() + skip, take);
            done += take;
        }
    }

private:
    // Block i's 8 bytes, the mix's value in little-endian order.
    std::array<unsigned char, 8> block(std::uint64_t index) const {
        // The product is formed before the XOR and wraps modulo 2^64, which unsigned arithmetic
        // defines.
        const std::uint64_t value = mix(key_ ^ index * 0xD6E8FEB86659FD93ULL);
        std::array<unsigned char, 8> bytes;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(bytes.data(), &value, 8);
        } else {
            for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
        }
        return bytes;
    }

    std::uint64_t key_;
    std::uint64_t size_;
};

}  // namespace

std::shared_ptr<const BodySource> bytes_body(std::string bytes) {
    return std::make_shared<BytesBody>(std::move(bytes));
}

std::shared_ptr<const BodySource> seeded_body(std::uint64_t seed, std::uint64_t size) {
    return std::make_shared<SeededBody>(seed, size);
}

std::string read_all(const BodySource& source) {
    // Sized first because read fills a span and cannot grow it.
    std::string out(static_cast<std::size_t>(source.size()), '\0');
    source.read(0, out);
    return out;
}

}  // namespace tamsel::devnet
