// UTF-8 and UTF-16 conversions. Every decoder is strict: overlong forms, surrogate code points
// encoded in UTF-8, values above U+10FFFF, truncated sequences and lone surrogates are refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::core {

bool is_valid_utf8(std::string_view text);

// Text for bytes that should be UTF-8: each maximal ill-formed part becomes one U+FFFD (as the
// Encoding Standard decodes), so a path or a server's text can always be shown.
std::string utf8_lossy(std::string_view bytes);

// Number of Unicode scalar values, or nullopt for invalid UTF-8.
std::optional<std::size_t> utf8_code_point_count(std::string_view text);

std::optional<std::u32string> utf8_to_code_points(std::string_view text);
std::optional<std::u16string> utf8_to_utf16(std::string_view text);
std::optional<std::string> utf16_to_utf8(std::u16string_view text);

// The text without the Unicode White_Space characters (blank, tab, line feed, no-break space,
// ideographic space, ...) at either end; white space inside stays.
std::string_view trim_white_space(std::string_view text);

// Appends the UTF-8 form of one scalar value (the caller passes a valid one).
void append_utf8(std::string& out, char32_t code_point);

// UTF-16 little-endian bytes, the form a Windows wide string has in memory.
std::vector<std::uint8_t> utf16le_bytes(std::u16string_view text);
// Reads UTF-16LE bytes; an odd byte count gives nullopt.
std::optional<std::u16string> utf16_from_le_bytes(std::span<const std::uint8_t> bytes);

}  // namespace tamsel::core
