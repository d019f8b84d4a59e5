// ASCII character classes and letter case, as protocols, file names and identifiers define them:
// never the locale's (std::tolower and std::isalpha change with it and take only unsigned char
// values). A class test takes a char or a code point; anything outside ASCII, a byte of a UTF-8
// sequence included, belongs to no class. Case changes touch the letters A-Z and a-z only.
#pragma once

#include <string>
#include <string_view>

namespace tamsel::core {

constexpr bool is_ascii_digit(char32_t c) {
    return c >= U'0' && c <= U'9';
}
constexpr bool is_ascii_upper(char32_t c) {
    return c >= U'A' && c <= U'Z';
}
constexpr bool is_ascii_lower(char32_t c) {
    return c >= U'a' && c <= U'z';
}
constexpr bool is_ascii_alpha(char32_t c) {
    return is_ascii_upper(c) || is_ascii_lower(c);
}
constexpr bool is_ascii_alnum(char32_t c) {
    return is_ascii_alpha(c) || is_ascii_digit(c);
}
constexpr bool is_ascii_hex_digit(char32_t c) {
    return is_ascii_digit(c) || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F');
}

constexpr char ascii_lower(char c) {
    return is_ascii_upper(static_cast<unsigned char>(c)) ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char ascii_upper(char c) {
    return is_ascii_lower(static_cast<unsigned char>(c)) ? static_cast<char>(c - 'a' + 'A') : c;
}

// A copy with A-Z lowered (upper-cased: a-z raised); every other byte kept.
std::string ascii_lowered(std::string_view text);
std::string ascii_uppered(std::string_view text);

// Equality and prefix with A-Z and a-z taken as the same letters; other bytes compare exactly.
bool ascii_iequals(std::string_view a, std::string_view b);
bool ascii_istarts_with(std::string_view text, std::string_view prefix);

}  // namespace tamsel::core
