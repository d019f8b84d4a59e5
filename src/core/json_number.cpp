#include "core/json_number.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <string_view>
#include <system_error>

namespace tamsel::core {

bool append_ecmascript_number(std::string& out, double value) {
    if (!std::isfinite(value)) return false;
    if (value == 0.0) {
        out += '0';  // both zeros
        return true;
    }

    // Scientific form without a precision is the shortest round-trip digit string,
    // "d[.ddd]e±XX"; only its digits and exponent are kept.
    std::array<char, 32> buffer{};
    const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                         std::chars_format::scientific);
    if (ec != std::errc{}) return false;  // cannot happen for a finite double in 32 bytes
    const std::string_view text(buffer.data(), static_cast<std::size_t>(end - buffer.data()));

    std::size_t pos = 0;
    const bool negative = text[pos] == '-';
    if (negative) ++pos;

    // Digits d1..dk.
    std::array<char, 20> digits{};
    std::size_t k = 0;
    while (pos < text.size() && text[pos] != 'e') {
        if (text[pos] != '.') digits[k++] = text[pos];
        ++pos;
    }
    ++pos;  // 'e'
    const bool exp_negative = text[pos] == '-';
    ++pos;  // sign
    int exp10 = 0;
    std::from_chars(text.data() + pos, text.data() + text.size(), exp10);
    if (exp_negative) exp10 = -exp10;

    // value = 0.d1..dk × 10^n
    const int n = exp10 + 1;
    const int ki = static_cast<int>(k);
    const std::string_view d(digits.data(), k);

    if (negative) out += '-';
    if (ki <= n && n <= 21) {
        out += d;
        out.append(static_cast<std::size_t>(n - ki), '0');
    } else if (0 < n && n <= 21) {
        out += d.substr(0, static_cast<std::size_t>(n));
        out += '.';
        out += d.substr(static_cast<std::size_t>(n));
    } else if (-6 < n && n <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-n), '0');
        out += d;
    } else {
        out += d[0];
        if (k > 1) {
            out += '.';
            out += d.substr(1);
        }
        out += 'e';
        const int e = n - 1;
        out += e >= 0 ? '+' : '-';
        std::array<char, 8> exp_text{};
        const auto exp_end =
            std::to_chars(exp_text.data(), exp_text.data() + exp_text.size(), e >= 0 ? e : -e).ptr;
        out.append(exp_text.data(), exp_end);
    }
    return true;
}

}  // namespace tamsel::core
