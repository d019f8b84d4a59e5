// Host parsing for special URLs and the percent-coding helpers the URL units share. Internal to
// the net module: other modules use net/url.hpp.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "net/url.hpp"

namespace tamsel::net::detail {

struct ParsedHost {
    HostKind kind = HostKind::Domain;
    std::string serialized;  // lower-case domain, dotted IPv4, or "[...]" IPv6
};

// The Standard's host parser with "is not special" false: an IPv6 literal in brackets, else the
// percent-decoded, lower-cased domain, read as IPv4 when it ends in a number. Hosts that would
// need IDNA are refused with IdnaHost.
std::expected<ParsedHost, UrlError> parse_host(std::string_view input);

// Replaces each "%XX" (two hex digits, either case) by its byte; any other "%" stays as it is.
std::string percent_decode(std::string_view text);

inline int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

inline void append_percent_byte(std::string& out, unsigned char byte) {
    constexpr char digits[] = "0123456789ABCDEF";
    out += '%';
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
}

}  // namespace tamsel::net::detail
