#include "core/json_writer.hpp"

#include <charconv>
#include <optional>

#include "core/json_number.hpp"
#include "core/utf8.hpp"

namespace tamsel::core {
namespace {

// Bytes that need an escape map to their letter; other control bytes use \u00xx.
constexpr char short_escape(unsigned char byte) {
    switch (byte) {
        case '"':
            return '"';
        case '\\':
            return '\\';
        case '\b':
            return 'b';
        case '\f':
            return 'f';
        case '\n':
            return 'n';
        case '\r':
            return 'r';
        case '\t':
            return 't';
        default:
            return 0;
    }
}

bool needs_escape(unsigned char byte) {
    return byte < 0x20 || byte == '"' || byte == '\\';
}

// `Out` is std::string or std::vector<std::uint8_t>.
template <class Out>
void append_escaped(Out& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    const auto put = [&out](std::string_view part) {
        out.insert(out.end(), part.begin(), part.end());
    };
    out.push_back('"');
    std::size_t run = 0;  // start of the bytes not yet copied; plain runs go out in one piece
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (!needs_escape(byte)) continue;
        put(text.substr(run, i - run));
        run = i + 1;
        out.push_back('\\');
        if (const char letter = short_escape(byte); letter != 0) {
            out.push_back(letter);
        } else {
            put("u00");
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 0xF]);
        }
    }
    put(text.substr(run));
    out.push_back('"');
}

bool append_string(std::string& out, std::string_view text) {
    if (!is_valid_utf8(text)) return false;
    append_escaped(out, text);
    return true;
}

template <class Integer>
void append_integer(std::string& out, Integer value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

}  // namespace

std::size_t json_string_size(std::string_view text) {
    std::size_t size = 2;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        size += !needs_escape(byte) ? 1 : short_escape(byte) != 0 ? 2 : 6;
    }
    return size;
}

void append_json_string(std::vector<std::uint8_t>& out, std::string_view text) {
    append_escaped(out, text);
}

void append_json_string(std::string& out, std::string_view text) {
    append_escaped(out, text);
}

namespace {

class Writer {
public:
    explicit Writer(bool file_form) : file_form_(file_form) { out_.reserve(128); }

    // Recursion depth follows the tree, which the reader caps and records bound by their types.
    std::optional<JsonError> write(const JsonValue& value, std::size_t level) {
        switch (value.type()) {
            case JsonValue::Type::Null:
                out_ += "null";
                return std::nullopt;
            case JsonValue::Type::Bool:
                out_ += value.as_bool() ? "true" : "false";
                return std::nullopt;
            case JsonValue::Type::Unsigned:
                append_integer(out_, value.as_unsigned());
                return std::nullopt;
            case JsonValue::Type::Signed:
                append_integer(out_, value.as_signed());
                return std::nullopt;
            case JsonValue::Type::Double:
                if (!append_decimal_number(out_, value.as_double())) {
                    return detail::error_here("NaN and infinities cannot be written as JSON");
                }
                return std::nullopt;
            case JsonValue::Type::String:
                if (!append_string(out_, value.as_string())) return invalid_utf8();
                return std::nullopt;
            case JsonValue::Type::Array:
                return write_array(value.as_array(), level);
            case JsonValue::Type::Object:
                return write_object(value.as_object(), level);
        }
        return detail::error_here("unknown value type");
    }

    std::string take() { return std::move(out_); }

private:
    static JsonError invalid_utf8() { return detail::error_here("string is not valid UTF-8"); }

    void line_break(std::size_t level) {
        if (!file_form_) return;
        out_ += '\n';
        out_.append(level * 2, ' ');
    }

    std::optional<JsonError> write_array(const JsonArray& items, std::size_t level) {
        out_ += '[';
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i > 0) out_ += ',';
            line_break(level + 1);
            if (auto error = write(items[i], level + 1)) {
                return detail::under_index(std::move(*error), i);
            }
        }
        if (!items.empty()) line_break(level);
        out_ += ']';
        return std::nullopt;
    }

    std::optional<JsonError> write_object(const JsonObject& members, std::size_t level) {
        out_ += '{';
        for (std::size_t i = 0; i < members.size(); ++i) {
            const JsonMember& member = members[i];
            if (i > 0) out_ += ',';
            line_break(level + 1);
            if (!append_string(out_, member.key)) {
                return detail::under_key(invalid_utf8(), member.key);
            }
            out_ += file_form_ ? ": " : ":";
            if (auto error = write(member.value, level + 1)) {
                return detail::under_key(std::move(*error), member.key);
            }
        }
        if (!members.empty()) line_break(level);
        out_ += '}';
        return std::nullopt;
    }

    bool file_form_;
    std::string out_;
};

std::expected<std::string, JsonError> write_with(bool file_form, const JsonValue& value) {
    Writer writer(file_form);
    if (auto error = writer.write(value, 0)) return std::unexpected(std::move(*error));
    return writer.take();
}

}  // namespace

std::expected<std::string, JsonError> write_json_compact(const JsonValue& value) {
    return write_with(false, value);
}

std::expected<std::string, JsonError> write_json_file_form(const JsonValue& value) {
    return write_with(true, value);
}

}  // namespace tamsel::core
