// Bodies the stand-in server writes without holding them: a body is read piece by piece at any
// offset, so a release's 256 MiB file costs the server neither disk nor that much memory.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace tamsel::devnet {

class BodySource {
public:
    virtual ~BodySource() = default;
    virtual std::uint64_t size() const = 0;
    // Fills `out` with the bytes from `offset`; the caller keeps offset + out.size() <= size().
    virtual void read(std::uint64_t offset, std::span<char> out) const = 0;
};

// A body held in memory.
std::shared_ptr<const BodySource> bytes_body(std::string bytes);

// `size` bytes of a deterministic stream of `seed`: the same seed gives the same bytes at every
// offset, on every machine. Each 8-byte block is a mix of the seed and the block's index, so a
// piece is made in place without the bytes before it.
std::shared_ptr<const BodySource> seeded_body(std::uint64_t seed, std::uint64_t size);

// The whole body as a string (for small bodies and tests).
std::string read_all(const BodySource& source);

}  // namespace tamsel::devnet
