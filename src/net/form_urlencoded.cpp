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

// Bytes written unchanged. Unlike the unreserved set of RFC 3986, "*" is kept and "~" is not, so
// "~" is escaped.
bool keeps_form_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
           c == '-' || c == '.' || c == '_';
}

void append_form_encoded(std::string& out, std::string_view text) {
    for (const char c : text) {
        // A plain char may be negative above 0x7F, so the byte is made unsigned before it is
        // compared and escaped.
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

std::string decode_form_part(std::string_view part) {
    std::string plus_as_space(part);
    for (char& c : plus_as_space) {
        // Must come before percent-decoding, or a literal plus sent as "%2B" would also turn into
        // a space.
        if (c == '+') c = ' ';
    }
    return core::utf8_lossy(detail::percent_decode(plus_as_space));
}

}  // namespace

std::string form_urlencode(std::span<const FormPair> pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        // Each pair writes at least its "=", so out is empty only before the first pair, even if
        // that pair is blank.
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
    // The last sequence sets start to size + 1, which ends the loop. Empty sequences are skipped,
    // so "a=1&&b=2" gives two pairs and an empty text none.
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view sequence = text.substr(start, end - start);
        if (!sequence.empty()) {
            const std::size_t equals = sequence.find('=');
            // Only the first "=" splits: "a=b=c" gives "a" and "b=c". Without one, npos makes the
            // whole sequence the name.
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
