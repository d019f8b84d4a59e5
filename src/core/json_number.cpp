#include "core/json_number.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <string_view>

namespace tamsel::core {

namespace {

// A finite double as its shortest round-trip digits d1..dk and the exponent n of
// value = ±0.d1..dk × 10^n.
struct ShortestDigits {
    bool negative = false;
    std::array<char, 20> digits{};
    std::size_t count = 0;
    int n = 0;

    std::string_view text() const { return {digits.data(), count}; }
};

ShortestDigits shortest_digits(double value) {
    // Scientific form without a precision is the shortest round-trip digit string,
    // "d[.ddd]e±XX"; only its digits and exponent are kept.
    std::array<char, 32> buffer{};
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                   std::chars_format::scientific)
                         .ptr;  // 32 bytes always suffice for a finite double
    const std::string_view text(buffer.data(), static_cast<std::size_t>(end - buffer.data()));

    ShortestDigits result;
    std::size_t pos = 0;
    result.negative = text[pos] == '-';
    if (result.negative) ++pos;
    while (pos < text.size() && text[pos] != 'e') {
        if (text[pos] != '.') result.digits[result.count++] = text[pos];
        ++pos;
    }
    ++pos;  // 'e'
    const bool exp_negative = text[pos] == '-';
    ++pos;  // sign
    int exp10 = 0;
    std::from_chars(text.data() + pos, text.data() + text.size(), exp10);
    result.n = (exp_negative ? -exp10 : exp10) + 1;
    return result;
}

void append_exponent(std::string& out, int e, bool plus_sign) {
    out += 'e';
    if (e < 0) {
        out += '-';
    } else if (plus_sign) {
        out += '+';
    }
    std::array<char, 8> exp_text{};
    const auto exp_end =
        std::to_chars(exp_text.data(), exp_text.data() + exp_text.size(), e >= 0 ? e : -e).ptr;
    out.append(exp_text.data(), exp_end);
}

// d1[.d2..dk]e±(n-1)
void append_scientific(std::string& out, const ShortestDigits& d, bool plus_sign) {
    const std::string_view digits = d.text();
    out += digits[0];
    if (digits.size() > 1) {
        out += '.';
        out += digits.substr(1);
    }
    append_exponent(out, d.n - 1, plus_sign);
}

// Where a layout writes plain decimals, and how it marks what is left.
struct NumberLayout {
    // Plain decimals for exponents n (value = 0.d1..dk × 10^n) with min_n < n <= max_n.
    int max_n;
    int min_n;
    // Appended to a plain integral value (".0"), or empty.
    std::string_view integral_suffix;
    // Whether a positive exponent is written with "+".
    bool plus_sign;
};

void append_number(std::string& out, const ShortestDigits& d, const NumberLayout& layout) {
    const int n = d.n;
    const int k = static_cast<int>(d.count);
    const std::string_view digits = d.text();

    if (d.negative) out += '-';
    if (k <= n && n <= layout.max_n) {
        out += digits;
        out.append(static_cast<std::size_t>(n - k), '0');
        out += layout.integral_suffix;
    } else if (0 < n && n <= layout.max_n) {
        out += digits.substr(0, static_cast<std::size_t>(n));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(n));
    } else if (layout.min_n < n && n <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-n), '0');
        out += digits;
    } else {
        append_scientific(out, d, layout.plus_sign);
    }
}

}  // namespace

bool append_ecmascript_number(std::string& out, double value) {
    if (!std::isfinite(value)) return false;
    if (value == 0.0) {
        out += '0';  // both zeros
        return true;
    }
    append_number(out, shortest_digits(value), {21, -6, "", true});
    return true;
}

bool append_decimal_number(std::string& out, double value) {
    if (!std::isfinite(value)) return false;
    if (value == 0.0) {
        out += std::signbit(value) ? "-0.0" : "0.0";
        return true;
    }
    append_number(out, shortest_digits(value), {16, -5, ".0", false});
    return true;
}

}  // namespace tamsel::core
