/*
 * Builds whole-string case changes and case-blind comparisons from the header's per-character
 * functions, so a result is as long as its input.
 */
#include "core/ascii.hpp"

#include <algorithm>

namespace tamsel::core {

std::string ascii_lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

std::string ascii_uppered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_upper(c);
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    // Differing sizes settle it before any character is read; "Ab" and "aB" both compare as "ab".
    return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

bool ascii_istarts_with(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

}  // namespace tamsel::core
