/*
 * Trims, checks and converts text between UTF-8, UTF-16, code points and little-endian bytes. The
 * strict UTF-8 readers all step through decode_one, which moves their index past one character,
 * and they give up on the whole input at the first bad sequence. utf8_lossy instead uses shape_of
 * to find how much of a bad sequence to replace, and carries on. The functions keep no state
 * between calls.
 */
#include "core/utf8.hpp"

#include <array>
#include <cstring>

namespace tamsel::core {

namespace {

// The UTF-8 forms of the Unicode White_Space characters, which trimming removes at either end.
constexpr std::array<std::string_view, 25> white_space = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

}  // namespace

// The result is a view into the caller's buffer, empty if all of it was white space. Rounds repeat
// until one removes nothing, since the table is tried in a fixed order: for " \tx" the first round
// tests the tab too early and takes only the blank, and the second takes the tab.
std::string_view trim_white_space(std::string_view text) {
    bool trimmed = true;
    while (trimmed && !text.empty()) {
        trimmed = false;
        for (const auto space : white_space) {
            if (text.starts_with(space)) {
                text.remove_prefix(space.size());
                trimmed = true;
            }
            if (text.ends_with(space)) {
                text.remove_suffix(space.size());
                trimmed = true;
            }
        }
    }
    return text;
}

namespace {

// Decodes one scalar value starting at text[i]; advances i. Returns nullopt on any invalid form.
std::optional<char32_t> decode_one(std::string_view text, std::size_t& i) {
    // char may be signed, and a negative value would pass the ASCII test below.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    std::size_t length = 0;
    char32_t cp = 0;
    // The smallest code point that needs this length; anything lower is an overlong form, such as
    // C0 80 for U+0000.
    char32_t minimum = 0;
    if ((b0 & 0xE0) == 0xC0) {
        length = 2;
        cp = b0 & 0x1F;
        minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3;
        cp = b0 & 0x0F;
        minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4;
        cp = b0 & 0x07;
        minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    // Callers guarantee i < text.size(), so the subtraction cannot wrap.
    if (text.size() - i < length) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char b = byte(i + k);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    // The lead test lets F5 to F7 through; their values exceed 0x10FFFF and are refused here.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    i += length;
    return cp;
}

// How many bytes of a well-formed sequence start at `lead` may follow it, and the range of the
// first of them (the later ones are always 80..BF). Zero for a byte that starts nothing.
struct SequenceShape {
    std::size_t continuation = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
};

SequenceShape shape_of(unsigned char lead) {
    // C0 and C1 are left out because they could begin only overlong forms.
    if (lead >= 0xC2 && lead <= 0xDF) return {1, 0x80, 0xBF};
    if (lead == 0xE0) return {2, 0xA0, 0xBF};  // no overlong forms
    if (lead == 0xED) return {2, 0x80, 0x9F};  // no surrogates
    // Includes E0 and ED, so their narrower ranges must be tested first.
    if (lead >= 0xE1 && lead <= 0xEF) return {2, 0x80, 0xBF};
    // A second byte below 90 would encode something under U+10000, an overlong form.
    if (lead == 0xF0) return {3, 0x90, 0xBF};
    if (lead >= 0xF1 && lead <= 0xF3) return {3, 0x80, 0xBF};
    if (lead == 0xF4) return {3, 0x80, 0x8F};  // nothing above U+10FFFF
    return {};
}

constexpr std::string_view replacement = "\xEF\xBF\xBD";

}  // namespace

// Never rejects input. For E2 82 41 the first two bytes are well formed and 41 breaks the
// sequence, so the output is one replacement followed by "A". ED A0 80 fails at its second byte,
// and each of the three bytes becomes a replacement.
std::string utf8_lossy(std::string_view bytes) {
    std::string text;
    // Only a first estimate: a single bad byte grows to the three bytes of the replacement.
    text.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[at]);
        if (lead < 0x80) {
            text += static_cast<char>(lead);
            ++at;
            continue;
        }
        const SequenceShape shape = shape_of(lead);
        std::size_t length = 1;  // bytes of the sequence seen to be well formed so far
        bool complete = shape.continuation > 0;
        for (std::size_t k = 1; complete && k <= shape.continuation; ++k) {
            if (at + k >= bytes.size()) {
                complete = false;
                break;
            }
            const auto next = static_cast<unsigned char>(bytes[at + k]);
            const unsigned char low = k == 1 ? shape.low : 0x80;
            const unsigned char high = k == 1 ? shape.high : 0xBF;
            if (next < low || next > high) {
                complete = false;
                break;
            }
            ++length;
        }
        if (complete) {
            text.append(bytes.substr(at, length));
        } else {
            // The well-formed start of a sequence is one ill-formed part; the byte that broke
            // it starts the next one.
            text += replacement;
        }
        // At least 1 even for a byte that starts nothing, so the loop always advances.
        at += length;
    }
    return text;
}

std::optional<std::u32string> utf8_to_code_points(std::string_view text) {
    std::u32string out;
    // An upper bound, as each code point takes at least one byte.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto cp = decode_one(text, i);
        if (!cp) return std::nullopt;
        out.push_back(*cp);
    }
    return out;
}

bool is_valid_utf8(std::string_view text) {
    // Most text the launcher checks (paths, digests, addresses) is ASCII: pass over it eight
    // bytes at a time, and decode only from the first byte that is not.
    std::size_t i = 0;
    for (std::uint64_t word = 0; i + 8 <= text.size(); i += 8) {
        // memcpy because the text may not be aligned for a 64-bit read. The mask tests the top bit
        // of all eight bytes, so byte order does not matter.
        std::memcpy(&word, text.data() + i, 8);
        if ((word & 0x8080808080808080u) != 0) break;
    }
    // i is on a character boundary here, since only ASCII was skipped. This loop also checks a
    // tail shorter than eight bytes.
    while (i < text.size()) {
        if (!decode_one(text, i)) return false;
    }
    return true;
}

std::optional<std::size_t> utf8_code_point_count(std::string_view text) {
    std::size_t count = 0;
    // decode_one advances i; the count rises only after a successful decode.
    for (std::size_t i = 0; i < text.size(); ++count) {
        if (!decode_one(text, i)) return std::nullopt;
    }
    return count;
}

std::optional<std::u16string> utf8_to_utf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto cp = decode_one(text, i);
        if (!cp) return std::nullopt;
        if (*cp >= 0x10000) {
            // For U+1F600, v is 0xF600: the upper ten bits 0x3D give D83D and the lower ten 0x200
            // give DE00.
            const char32_t v = *cp - 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(*cp));
        }
    }
    return out;
}

// Does not check cp: the caller must pass a scalar value, as a surrogate would be written as three
// bytes that decode_one refuses.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Fails on any unpaired surrogate, so what reaches append_utf8 is always a scalar value.
std::optional<std::string> utf16_to_utf8(std::u16string_view text) {
    std::string out;
    // May still grow: one unit can need up to three bytes.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        char32_t cp = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 == text.size()) return std::nullopt;
            const char16_t low = text[i + 1];
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            // Reverses the split in utf8_to_utf16: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600.
            cp = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            // A low surrogate with no high one before it; paired ones were skipped by the ++i
            // above.
            return std::nullopt;
        }
        append_utf8(out, cp);
    }
    return out;
}

// Shifts fix the low byte first whatever the host's byte order: 0x20AC becomes AC 20. Surrogates
// are not checked for pairing.
std::vector<std::uint8_t> utf16le_bytes(std::u16string_view text) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size() * 2);
    for (char16_t unit : text) {
        out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        out.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return out;
}

// An odd length fails, and empty input gives an empty string. Pairing of surrogates is left to
// utf16_to_utf8.
std::optional<std::u16string> utf16_from_le_bytes(std::span<const std::uint8_t> bytes) {
    if (bytes.size() % 2 != 0) return std::nullopt;
    std::u16string out;
    out.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        out.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    }
    return out;
}

}  // namespace tamsel::core
