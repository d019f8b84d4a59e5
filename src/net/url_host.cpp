/*
 * Turns the raw host text of a URL into one canonical string plus its kind, or an error.
 * parse_host picks the route: bracketed text goes through the IPv6 parser and serializer; the rest
 * is percent-decoded, lower-cased and screened, and then becomes either an IPv4 address or a
 * domain. Addresses pass through a binary form, so different spellings of one address end as the
 * same text. No state is kept between calls, but the order of the screening steps decides which
 * error a bad host gets.
 */
#include "net/url_host.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/ascii.hpp"

namespace tamsel::net::detail {
namespace {

using core::ascii_lower;
using core::is_ascii_digit;
using core::is_ascii_hex_digit;

// Always yields at least one part, so callers may use back() unchecked: "" gives one empty part
// and "a." gives "a" and "". The parts are views into `text` and must not outlive it.
std::vector<std::string_view> split_on_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

// Any value above this fails every IPv4 range check, so larger numbers need not be exact.
constexpr std::uint64_t ipv4_number_cap = std::uint64_t{1} << 33;

// The IPv4 number parser: decimal, "0x"/"0X" hexadecimal, or octal with a leading zero; "0x"
// alone is zero. Saturates at ipv4_number_cap so arbitrarily long digit strings cannot overflow.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    int radix = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        radix = 16;
    } else if (text.size() >= 2 && text[0] == '0') {
        // A lone "0" stays decimal because of the size test; "010" is read as octal 8, and "08" is
        // refused.
        text.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    // The loop runs to the end even once the value is capped, since a bad character late in a long
    // number must still refuse it.
    for (const char c : text) {
        int digit = 0;
        if (radix == 16 && is_ascii_hex_digit(c)) {
            digit = hex_digit_value(c);
        } else if (radix == 10 && is_ascii_digit(c)) {
            digit = c - '0';
        } else if (radix == 8 && c >= '0' && c <= '7') {
            digit = c - '0';
        } else {
            return std::nullopt;
        }
        // The value is at most 2^33 before each step, so multiplying by 16 and adding a digit
        // stays far inside 64 bits.
        value =
            std::min(value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit),
                     ipv4_number_cap);
    }
    return value;
}

// "Ends in a number": the last non-empty label is all digits or parses as an IPv4 number.
bool ends_in_a_number(std::string_view domain) {
    std::vector<std::string_view> parts = split_on_dots(domain);
    if (parts.back().empty()) {
        // A single empty part means the whole domain is empty. Otherwise one trailing dot is
        // ignored, so "1.2.3.4." still counts as ending in a number.
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    // This test is not covered by the number parser: "09" fails there as octal, yet must count as
    // a number so that the host is refused instead of passing as a domain.
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
    return parse_ipv4_number(last).has_value();
}

// Up to four numbers are accepted, and the last one fills all the bytes the others leave. An empty
// part in the middle, as in "1..2", fails as a number.
std::expected<std::uint32_t, UrlError> parse_ipv4(std::string_view domain) {
    std::vector<std::string_view> parts = split_on_dots(domain);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::unexpected(UrlError::InvalidHost);

    std::vector<std::uint64_t> numbers;
    for (const std::string_view part : parts) {
        const std::optional<std::uint64_t> number = parse_ipv4_number(part);
        if (!number) return std::unexpected(UrlError::InvalidHost);
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return std::unexpected(UrlError::InvalidHost);
    }
    // With k numbers the last may span 5 - k bytes: for "127.1" the limit is 2^24, and for a
    // single number 2^32, which is why this is 64-bit.
    const std::uint64_t last_limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= last_limit) return std::unexpected(UrlError::InvalidHost);

    // For "127.1" this starts at 1 and adds 127 << 24, giving 0x7F000001, or 127.0.0.1.
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        address += numbers[i] << (8 * (3 - i));
    }
    return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift != 0) out += '.';
    }
    return out;
}

using Ipv6Address = std::array<std::uint16_t, 8>;

// `piece` is the next slot to fill, and `compress` the slot just after the "::", set at most once.
// Pieces are stored left to right first and those after the "::" are moved to the end afterwards.
std::expected<Ipv6Address, UrlError> parse_ipv6(std::string_view input) {
    const auto fail = std::unexpected(UrlError::InvalidHost);
    Ipv6Address address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    const std::size_t n = input.size();
    auto at = [&](std::size_t i) { return i < n ? input[i] : '\0'; };

    if (at(p) == ':') {
        if (at(p + 1) != ':') return fail;
        p += 2;
        // The "::" takes up one slot itself, so it stands for at least one zero piece.
        ++piece;
        compress = piece;
    }
    while (p < n) {
        if (piece == 8) return fail;
        if (input[p] == ':') {
            if (compress) return fail;
            ++p;
            ++piece;
            compress = piece;
            continue;
        }
        std::uint32_t value = 0;
        std::size_t length = 0;
        while (length < 4 && p < n && is_ascii_hex_digit(input[p])) {
            value = value * 16 + static_cast<std::uint32_t>(hex_digit_value(input[p]));
            ++p;
            ++length;
        }
        if (p < n && input[p] == '.') {
            // An embedded IPv4 address fills the last two pieces.
            if (length == 0) return fail;
            // The digits were read as hexadecimal; step back so the same characters are read again
            // as decimal.
            p -= length;
            if (piece > 6) return fail;
            int numbers_seen = 0;
            while (p < n) {
                std::optional<std::uint32_t> ipv4_piece;
                if (numbers_seen > 0) {
                    if (input[p] == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return fail;
                    }
                }
                if (p >= n || !is_ascii_digit(input[p])) return fail;
                while (p < n && is_ascii_digit(input[p])) {
                    const auto digit = static_cast<std::uint32_t>(input[p] - '0');
                    if (!ipv4_piece) {
                        ipv4_piece = digit;
                    } else if (*ipv4_piece == 0) {
                        return fail;  // no leading zeros
                    } else {
                        ipv4_piece = *ipv4_piece * 10 + digit;
                    }
                    if (*ipv4_piece > 255) return fail;
                    ++p;
                }
                // Two decimal bytes share a piece: 192 then 168 gives 192 * 256 + 168 = 0xC0A8.
                // The piece advances only after the second and fourth number.
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return fail;
            // The inner loop ends only at the end of the input, so nothing can follow the IPv4
            // part.
            break;
        }
        if (p < n && input[p] == ':') {
            ++p;
            // A single trailing colon, as in "1:", is refused; in "1::" the second colon is still
            // there for the next round.
            if (p >= n) return fail;
        } else if (p < n) {
            return fail;
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    if (compress) {
        // Moves the pieces after "::" to the end, last first. For "1::2:3", compress is 2 and
        // piece is 4, so two swaps put 3 in slot 7 and 2 in slot 6, leaving zeros between.
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return fail;
    }
    return address;
}

// Lower-case hex pieces; the first longest run of two or more zero pieces becomes "::".
std::string serialize_ipv6(const Ipv6Address& address) {
    std::optional<std::size_t> compress;
    // Starting at 1 keeps a lone zero piece written as "0", and the strict comparison below keeps
    // the earlier of two equal runs.
    std::size_t best_length = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < 8 && address[end] == 0) ++end;
        if (end - i > best_length) {
            best_length = end - i;
            compress = i;
        }
        i = end;
    }
    constexpr char digits[] = "0123456789abcdef";
    std::string out = "[";
    bool ignore_zero = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore_zero && address[i] == 0) continue;
        ignore_zero = false;
        if (compress && *compress == i) {
            // After an earlier piece its own ":" is already written, so one more completes the
            // "::"; at the start both are needed.
            out += (i == 0) ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        const std::uint16_t value = address[i];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (value >> shift) & 0xF;
            // Leading zeros are dropped, but the last digit is always written, so a zero piece
            // outside the run gives "0".
            if (digit != 0 || started || shift == 0) {
                out += digits[digit];
                started = true;
            }
        }
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

bool is_forbidden_domain_byte(unsigned char c) {
    if (c <= 0x20 || c == 0x7F) return true;  // C0 controls, space, DELETE
    switch (c) {
        case '#':
        case '%':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

bool has_punycode_label(std::string_view domain) {
    for (const std::string_view label : split_on_dots(domain)) {
        if (label.starts_with("xn--")) return true;  // the domain is lower-cased already
    }
    return false;
}

}  // namespace

// Decodes in a single pass, so "%2541" becomes "%41" and not "A". A "%" without two hex digits
// after it is kept as it stands.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex_digit(text[i + 1]) &&
            is_ascii_hex_digit(text[i + 2])) {
            out +=
                static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Expects the host alone: outside brackets a ":" is refused, so a port must already be split off.
std::expected<ParsedHost, UrlError> parse_host(std::string_view input) {
    if (input.starts_with('[')) {
        if (!input.ends_with(']')) return std::unexpected(UrlError::InvalidHost);
        // The input has both brackets here, hence at least two characters, so the length cannot
        // wrap.
        const auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return std::unexpected(address.error());
        return ParsedHost{HostKind::Ipv6, serialize_ipv6(*address)};
    }

    std::string domain = percent_decode(input);
    // Only ASCII hosts are ours to map (domain-to-ASCII lower-cases them and nothing more);
    // anything else would need IDNA, which we refuse rather than half-implement.
    for (char& c : domain) {
        // Runs over the whole host before the forbidden-byte check, so a host with both faults
        // reports IdnaHost.
        if (static_cast<unsigned char>(c) >= 0x80) return std::unexpected(UrlError::IdnaHost);
        c = ascii_lower(c);
    }
    if (domain.empty()) return std::unexpected(UrlError::MissingHost);
    // Works on decoded text, so an escaped delimiter such as "%2F" is refused like a plain "/",
    // and so is any "%" left over.
    for (const char c : domain) {
        if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) {
            return std::unexpected(UrlError::InvalidHost);
        }
    }
    if (has_punycode_label(domain)) return std::unexpected(UrlError::IdnaHost);
    if (ends_in_a_number(domain)) {
        const auto address = parse_ipv4(domain);
        if (!address) return std::unexpected(address.error());
        return ParsedHost{HostKind::Ipv4, serialize_ipv4(*address)};
    }
    return ParsedHost{HostKind::Domain, std::move(domain)};
}

}  // namespace tamsel::net::detail
