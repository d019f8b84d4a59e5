#include "manifest/canonical_json.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>
#include <variant>

#include "core/json_number.hpp"
#include "core/utf8.hpp"

namespace tamsel::manifest {
namespace {

using Result = CanonicalJsonFormatter::Result;

std::unexpected<CanonicalJsonError> invalid_data(std::string_view message) {
    return std::unexpected(
        CanonicalJsonError{CanonicalJsonErrorKind::InvalidData, std::string(message)});
}

constexpr std::string_view invalid_utf8 = "Invalid UTF8 sequence";

std::optional<unsigned> hex_digit(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    return std::nullopt;
}

std::optional<char32_t> read_u_escape(std::string_view text, std::size_t& i) {
    // text[i] is the 'u' of "\uXXXX"
    if (text.size() - i < 5) return std::nullopt;
    char32_t unit = 0;
    for (std::size_t k = 1; k <= 4; ++k) {
        const auto digit = hex_digit(text[i + k]);
        if (!digit) return std::nullopt;
        unit = (unit << 4) | *digit;
    }
    i += 5;
    return unit;
}

// Reads a name text back as one JSON string and gives its UTF-16 code units. The formatter wrote
// the text itself, but a caller driving it out of order may have captured something else (a
// number, two strings), so the whole JSON string grammar is checked.
std::optional<std::u16string> read_back_sort_key(std::string_view text) {
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::nullopt;
    const std::string_view inner = text.substr(1, text.size() - 2);
    const auto is_raw_forbidden = [](char c) {
        return c == '"' || static_cast<unsigned char>(c) < 0x20;
    };
    if (inner.find('\\') == std::string_view::npos) {
        if (std::ranges::any_of(inner, is_raw_forbidden)) return std::nullopt;
        return core::utf8_to_utf16(inner);
    }

    std::string unescaped;
    unescaped.reserve(inner.size());
    for (std::size_t i = 0; i < inner.size();) {
        const char c = inner[i];
        if (is_raw_forbidden(c)) return std::nullopt;
        if (c != '\\') {
            unescaped.push_back(c);
            ++i;
            continue;
        }
        if (++i == inner.size()) return std::nullopt;
        switch (inner[i]) {
            case '"':
                unescaped.push_back('"');
                break;
            case '\\':
                unescaped.push_back('\\');
                break;
            case '/':
                unescaped.push_back('/');
                break;
            case 'b':
                unescaped.push_back('\b');
                break;
            case 'f':
                unescaped.push_back('\f');
                break;
            case 'n':
                unescaped.push_back('\n');
                break;
            case 'r':
                unescaped.push_back('\r');
                break;
            case 't':
                unescaped.push_back('\t');
                break;
            case 'u': {
                auto unit = read_u_escape(inner, i);
                if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF)) return std::nullopt;
                char32_t code_point = *unit;
                if (*unit >= 0xD800 && *unit <= 0xDBFF) {
                    if (i + 1 >= inner.size() || inner[i] != '\\' || inner[i + 1] != 'u')
                        return std::nullopt;
                    ++i;
                    const auto low = read_u_escape(inner, i);
                    if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
                    code_point = 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
                }
                core::append_utf8(unescaped, code_point);
                continue;  // i already past the escape
            }
            default:
                return std::nullopt;
        }
        ++i;
    }
    return core::utf8_to_utf16(unescaped);
}

// Escape for each byte that needs one; empty for bytes written as they are.
constexpr std::string_view escape_for(unsigned char byte) {
    switch (byte) {
        case '"':
            return "\\\"";
        case '\\':
            return "\\\\";
        case '\b':
            return "\\b";
        case '\t':
            return "\\t";
        case '\n':
            return "\\n";
        case '\f':
            return "\\f";
        case '\r':
            return "\\r";
        default:
            return {};
    }
}

void append_escaped(std::string& out, std::string_view text) {
    constexpr std::string_view hex = "0123456789abcdef";
    out.reserve(out.size() + text.size() + 2);
    out.push_back('"');
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
        out.append(text.substr(run_start, i - run_start));
        run_start = i + 1;
        if (const auto short_form = escape_for(byte); !short_form.empty()) {
            out.append(short_form);
        } else {
            out.append("\\u00");
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 0x0F]);
        }
    }
    out.append(text.substr(run_start));
    out.push_back('"');
}

Result write_value(CanonicalJsonFormatter& f, const core::JsonValue& value);

Result write_members(CanonicalJsonFormatter& f, const core::JsonObject& members) {
    for (const auto& member : members) {
        if (auto r = f.begin_object_key(); !r) return r;
        if (auto r = f.write_string(member.key); !r) return r;
        if (auto r = f.end_object_key(); !r) return r;
        if (auto r = f.begin_object_value(); !r) return r;
        if (auto r = write_value(f, member.value); !r) return r;
        if (auto r = f.end_object_value(); !r) return r;
    }
    return {};
}

Result write_value(CanonicalJsonFormatter& f, const core::JsonValue& value) {
    using Type = core::JsonValue::Type;
    switch (value.type()) {
        case Type::Null:
            return f.write_null();
        case Type::Bool:
            return f.write_bool(value.as_bool());
        // Integers become the nearest double (ties to even), as every JSON number is read.
        case Type::Unsigned:
            return f.write_f64(static_cast<double>(value.as_unsigned()));
        case Type::Signed:
            return f.write_f64(static_cast<double>(value.as_signed()));
        case Type::Double:
            return f.write_f64(value.as_double());
        case Type::String:
            return f.write_string(value.as_string());
        case Type::Array: {
            if (auto r = f.begin_array(); !r) return r;
            bool first = true;
            for (const auto& element : value.as_array()) {
                if (auto r = f.begin_array_value(first); !r) return r;
                if (auto r = write_value(f, element); !r) return r;
                first = false;
            }
            return f.end_array();
        }
        case Type::Object: {
            if (auto r = f.start_object(); !r) return r;
            if (auto r = write_members(f, value.as_object()); !r) return r;
            return f.end_object();
        }
    }
    return invalid_data("unknown JSON value type");
}

}  // namespace

CanonicalJsonFormatter::CanonicalJsonFormatter() {
    output_.reserve(128);
}

Result CanonicalJsonFormatter::start_object() {
    open_objects_.emplace_back();
    return {};
}

Result CanonicalJsonFormatter::begin_object_key() {
    captures_.emplace_back();
    return {};
}

Result CanonicalJsonFormatter::end_object_key() {
    if (captures_.empty()) return invalid_data("end_object_key called before begin_object_key");
    finished_names_.push_back(std::move(captures_.back()));
    captures_.pop_back();
    return {};
}

Result CanonicalJsonFormatter::begin_object_value() {
    captures_.emplace_back();
    return {};
}

Result CanonicalJsonFormatter::end_object_value() {
    if (captures_.empty()) return invalid_data("end_object_value called before begin_object_value");
    std::string value_text = std::move(captures_.back());
    captures_.pop_back();
    if (finished_names_.empty())
        return invalid_data("end_object_value called before end_object_key");
    std::string name_text = std::move(finished_names_.back());
    finished_names_.pop_back();
    if (open_objects_.empty()) return invalid_data("end_object_value called before start_object");
    auto sort_key = read_back_sort_key(name_text);
    if (!sort_key) return invalid_data(invalid_utf8);
    open_objects_.back().push_back(
        Member{std::move(*sort_key), std::move(name_text), std::move(value_text)});
    return {};
}

Result CanonicalJsonFormatter::end_object() {
    if (open_objects_.empty()) return invalid_data("end_object called before start_object");
    std::vector<Member> members = std::move(open_objects_.back());
    open_objects_.pop_back();

    // Stable, so that among equal names the first to arrive leads its run and is the one kept.
    std::ranges::stable_sort(members, {}, &Member::sort_key);
    std::string& out = sink();
    std::size_t size = 2;
    for (const auto& m : members) size += m.name_text.size() + m.value_text.size() + 2;
    out.reserve(out.size() + size);
    out.push_back('{');
    const std::u16string* previous = nullptr;
    for (const auto& m : members) {
        if (previous != nullptr && *previous == m.sort_key) continue;
        if (previous != nullptr) out.push_back(',');
        out.append(m.name_text);
        out.push_back(':');
        out.append(m.value_text);
        previous = &m.sort_key;
    }
    out.push_back('}');
    return {};
}

Result CanonicalJsonFormatter::begin_array() {
    sink().push_back('[');
    return {};
}

Result CanonicalJsonFormatter::begin_array_value(bool first) {
    if (!first) sink().push_back(',');
    return {};
}

Result CanonicalJsonFormatter::end_array() {
    sink().push_back(']');
    return {};
}

Result CanonicalJsonFormatter::write_null() {
    sink().append("null");
    return {};
}

Result CanonicalJsonFormatter::write_bool(bool value) {
    sink().append(value ? "true" : "false");
    return {};
}

Result CanonicalJsonFormatter::write_f64(double value) {
    if (!core::append_ecmascript_number(sink(), value)) {
        return std::unexpected(CanonicalJsonError{CanonicalJsonErrorKind::InvalidInput,
                                                  "NaN and +/-Infinity are not permitted in JSON"});
    }
    return {};
}

Result CanonicalJsonFormatter::write_string(std::string_view utf8) {
    // The output must be UTF-8 text; a tree built by hand could hold any bytes.
    if (!core::is_valid_utf8(utf8)) return invalid_data(invalid_utf8);
    append_escaped(sink(), utf8);
    return {};
}

std::expected<std::string, CanonicalJsonError> write_canonical_json(const core::JsonValue& value) {
    CanonicalJsonFormatter formatter;
    if (auto r = write_value(formatter, value); !r) return std::unexpected(std::move(r.error()));
    return formatter.take_output();
}

}  // namespace tamsel::manifest
