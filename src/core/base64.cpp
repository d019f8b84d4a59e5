/*
 * Turns bytes into base64 text and back, with one encode and one decode routine serving both
 * alphabets. The public functions only choose an Alphabet and, for decoding, the reverse table
 * computed from it at compile time. Decoding checks the length, then every character, then the
 * unused bits, and returns the first fault it meets.
 */
#include "core/base64.hpp"

#include <array>

namespace tamsel::core {

namespace {

struct Alphabet {
    std::string_view symbols;  // 64 characters, value order
    bool padded;
};

constexpr Alphabet standard{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/",
                            true};
constexpr Alphabet url_safe{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_",
                            false};

// Symbol values run from 0 to 63, so 0xff cannot be mistaken for one.
constexpr std::uint8_t not_a_symbol = 0xff;

// Inverts an alphabet, from symbol to value: 'A' gives 0, 'B' gives 1. Every byte has an entry, so
// decode can look up whatever it is given without a range check.
constexpr std::array<std::uint8_t, 256> decode_table(const Alphabet& alphabet) {
    std::array<std::uint8_t, 256> table{};
    table.fill(not_a_symbol);
    for (std::size_t i = 0; i < alphabet.symbols.size(); ++i) {
        table[static_cast<unsigned char>(alphabet.symbols[i])] = static_cast<std::uint8_t>(i);
    }
    return table;
}

constexpr auto standard_table = decode_table(standard);
constexpr auto url_safe_table = decode_table(url_safe);

std::string encode(std::span<const std::uint8_t> in, const Alphabet& alphabet) {
    const std::size_t whole = in.size() / 3;
    const std::size_t rest = in.size() % 3;
    // One leftover byte needs two symbols and two bytes need three; padding fills either up to
    // four. Five bytes thus take 4 + 4 = 8 characters padded and 4 + 3 = 7 unpadded.
    const std::size_t tail = rest == 0 ? 0 : (alphabet.padded ? 4 : rest + 1);
    std::string out(whole * 4 + tail, '\0');
    const char* sym = alphabet.symbols.data();

    std::size_t o = 0;
    for (std::size_t i = 0; i < whole * 3; i += 3) {
        // Three bytes make one 24-bit number, cut into four 6-bit values from the top: "Man" is
        // 0x4d616e, which gives 19, 22, 5, 46 and so "TWFu".
        const std::uint32_t n =
            std::uint32_t{in[i]} << 16 | std::uint32_t{in[i + 1]} << 8 | in[i + 2];
        out[o++] = sym[n >> 18];
        out[o++] = sym[(n >> 12) & 63];
        out[o++] = sym[(n >> 6) & 63];
        out[o++] = sym[n & 63];
    }
    if (rest != 0) {
        const std::size_t i = whole * 3;
        // Absent bytes count as zero, which leaves the last symbol's spare bits zero, as decode
        // demands. The single byte 0x4d gives 19 and 16, "TQ".
        const std::uint32_t n =
            std::uint32_t{in[i]} << 16 | (rest == 2 ? std::uint32_t{in[i + 1]} << 8 : 0);
        out[o++] = sym[n >> 18];
        out[o++] = sym[(n >> 12) & 63];
        if (rest == 2) out[o++] = sym[(n >> 6) & 63];
        while (o < out.size()) out[o++] = '=';
    }
    return out;
}

std::expected<std::vector<std::uint8_t>, Base64Error> decode(
    std::string_view text, const Alphabet& alphabet, const std::array<std::uint8_t, 256>& table) {
    // The characters that carry data: all but a padding tail.
    std::size_t data_len = text.size();
    if (alphabet.padded) {
        if (text.size() % 4 != 0) return std::unexpected(Base64Error::invalid_length);
        // The size is at least 4 here, so the index size() - 2 is in range. No more than two "="
        // are dropped: "TQ==" leaves 2 data characters, while in "T===" one "=" stays among the
        // data and is refused below.
        if (!text.empty() && text.back() == '=') {
            --data_len;
            if (text[text.size() - 2] == '=') --data_len;
        }
    } else if (text.size() % 4 == 1) {
        return std::unexpected(Base64Error::invalid_length);
    }
    // 0, 2 or 3: the length checks above rule out a lone character in the last group.
    const std::size_t rest = data_len % 4;

    // Classify every character first, so a misplaced "=" is a padding fault and not a symbol one.
    for (std::size_t i = 0; i < data_len; ++i) {
        // Without the cast, a byte from 0x80 up would be a negative index where char is signed.
        if (table[static_cast<unsigned char>(text[i])] == not_a_symbol) {
            return std::unexpected(text[i] == '=' ? Base64Error::invalid_padding
                                                  : Base64Error::invalid_character);
        }
    }

    // Two leftover symbols carry one byte and three carry two, so 7 data characters give 3 + 2 = 5
    // bytes.
    std::vector<std::uint8_t> out((data_len / 4) * 3 + (rest == 0 ? 0 : rest - 1));
    // Relies on the loop above: the marker 0xff is wider than 6 bits and would spill into the
    // neighbouring symbols.
    auto value = [&](std::size_t i) {
        return std::uint32_t{table[static_cast<unsigned char>(text[i])]};
    };

    std::size_t o = 0;
    const std::size_t whole = data_len - rest;
    for (std::size_t i = 0; i < whole; i += 4) {
        const std::uint32_t n =
            value(i) << 18 | value(i + 1) << 12 | value(i + 2) << 6 | value(i + 3);
        out[o++] = static_cast<std::uint8_t>(n >> 16);
        out[o++] = static_cast<std::uint8_t>(n >> 8);
        out[o++] = static_cast<std::uint8_t>(n);
    }
    if (rest != 0) {
        std::uint32_t n = value(whole) << 18 | value(whole + 1) << 12;
        if (rest == 3) n |= value(whole + 2) << 6;
        // The bits below the last whole byte must be zero, or two texts would mean the same bytes.
        const std::uint32_t unused = rest == 2 ? (n & 0xffff) : (n & 0xff);
        // "TQ==" gives n = 0x4d0000 and passes; "TR==" gives 0x4d1000, whose low 16 bits are not
        // zero, and is refused.
        if (unused != 0) return std::unexpected(Base64Error::nonzero_unused_bits);
        out[o++] = static_cast<std::uint8_t>(n >> 16);
        if (rest == 3) out[o++] = static_cast<std::uint8_t>(n >> 8);
    }
    return out;
}

// A view of the caller's characters, not a copy, so it must not outlive them.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::string_view to_string(Base64Error error) {
    switch (error) {
        case Base64Error::invalid_length:
            return "invalid base64 length";
        case Base64Error::invalid_character:
            return "invalid base64 character";
        case Base64Error::invalid_padding:
            return "invalid base64 padding";
        case Base64Error::nonzero_unused_bits:
            return "base64 text has set unused bits";
    }
    return "invalid base64";
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    return encode(bytes, standard);
}
std::string base64_encode(std::string_view bytes) {
    return encode(as_bytes(bytes), standard);
}

std::expected<std::vector<std::uint8_t>, Base64Error> base64_decode(std::string_view text) {
    return decode(text, standard, standard_table);
}

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
    return encode(bytes, url_safe);
}
std::string base64url_encode(std::string_view bytes) {
    return encode(as_bytes(bytes), url_safe);
}

std::expected<std::vector<std::uint8_t>, Base64Error> base64url_decode(std::string_view text) {
    return decode(text, url_safe, url_safe_table);
}

}  // namespace tamsel::core
