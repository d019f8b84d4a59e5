// Hexadecimal text for byte strings. Digests travel as lower-case hex, so the writer only ever
// produces lower case; the reader takes either case, and `is_lower_hex` is the strict check used
// where a document must hold the exact lower-case form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::core {

// Two lower-case digits per byte.
std::string hex_encode(std::span<const std::uint8_t> bytes);

// Digits in either case, an even count, nothing else (no prefix, no blanks); nullopt otherwise.
std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text);

// True when `text` is exactly `length` characters, each of 0-9 or a-f.
bool is_lower_hex(std::string_view text, std::size_t length);

}  // namespace tamsel::core
