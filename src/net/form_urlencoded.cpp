// application/x-www-form-urlencoded, declared with the URL API in net/url.hpp.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/utf8.hpp"
#include "net/url.hpp"
#include "net/url_host.hpp"

namespace tamsel::net {
namespace {

bool keeps_form_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
           c == '-' || c == '.' || c == '_';
}

void append_form_encoded(std::string& out, std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (keeps_form_byte(byte)) {
            out += c;
        } else if (c == ' ') {
            out += '+';
        } else {
            detail::append_percent_byte(out, byte);
        }
    }
}

// UTF-8 decoding as the Encoding Standard does it: each maximal invalid subpart becomes one
// U+FFFD, so the result matches what URLSearchParams shows for the same bytes.
std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::uint32_t code_point = 0;
    int needed = 0;
    int seen = 0;
    unsigned lower = 0x80;
    unsigned upper = 0xBF;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (needed == 0) {
            if (byte <= 0x7F) {
                out += static_cast<char>(byte);
            } else if (byte >= 0xC2 && byte <= 0xDF) {
                needed = 1;
                code_point = byte & 0x1F;
            } else if (byte >= 0xE0 && byte <= 0xEF) {
                if (byte == 0xE0) lower = 0xA0;
                if (byte == 0xED) upper = 0x9F;
                needed = 2;
                code_point = byte & 0x0F;
            } else if (byte >= 0xF0 && byte <= 0xF4) {
                if (byte == 0xF0) lower = 0x90;
                if (byte == 0xF4) upper = 0x8F;
                needed = 3;
                code_point = byte & 0x07;
            } else {
                core::append_utf8(out, U'\uFFFD');
            }
            continue;
        }
        if (byte < lower || byte > upper) {
            code_point = 0;
            needed = 0;
            seen = 0;
            lower = 0x80;
            upper = 0xBF;
            core::append_utf8(out, U'\uFFFD');
            --i;  // the byte starts the next sequence
            continue;
        }
        lower = 0x80;
        upper = 0xBF;
        code_point = (code_point << 6) | (byte & 0x3F);
        if (++seen == needed) {
            core::append_utf8(out, static_cast<char32_t>(code_point));
            code_point = 0;
            needed = 0;
            seen = 0;
        }
    }
    if (needed != 0) core::append_utf8(out, U'\uFFFD');
    return out;
}

std::string decode_form_part(std::string_view part) {
    std::string plus_as_space(part);
    for (char& c : plus_as_space) {
        if (c == '+') c = ' ';
    }
    return decode_utf8_lossy(detail::percent_decode(plus_as_space));
}

}  // namespace

std::string form_urlencode(std::span<const FormPair> pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        if (!out.empty()) out += '&';
        append_form_encoded(out, name);
        out += '=';
        append_form_encoded(out, value);
    }
    return out;
}

std::vector<FormPair> form_urldecode(std::string_view text) {
    std::vector<FormPair> pairs;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view sequence = text.substr(start, end - start);
        if (!sequence.empty()) {
            const std::size_t equals = sequence.find('=');
            const std::string_view name = sequence.substr(0, equals);
            const std::string_view value =
                equals == std::string_view::npos ? std::string_view() : sequence.substr(equals + 1);
            pairs.emplace_back(decode_form_part(name), decode_form_part(value));
        }
        start = end + 1;
    }
    return pairs;
}

}  // namespace tamsel::net
