/*
 * Turns a JsonValue tree into JSON text, either compact or indented by two spaces per level, and
 * also supplies the string escaping and number formatting underneath. A recursive Writer walks the
 * tree and sends every token to a JsonText, which either appends to a string or, when it has none,
 * only adds up the size. The whole-document functions walk the tree twice, first to count and then
 * to fill a string reserved at that size. Invalid UTF-8 or a number that cannot be written stops
 * the walk, and the error gains its index or key at each level on the way out.
 */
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
            // Zero means there is no short letter; json_string_size and append_escaped both rely
            // on it to choose the six-byte form.
            return 0;
    }
}

// Bytes from 0x80 up pass through unchanged, so UTF-8 sequences stay whole; so do '/' and 0x7F.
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
        // For a"b the quote is at i = 1: "a" is copied, run becomes 2, the escape goes out, and
        // the copy after the loop adds "b".
        put(text.substr(run, i - run));
        run = i + 1;
        out.push_back('\\');
        if (const char letter = short_escape(byte); letter != 0) {
            out.push_back(letter);
        } else {
            // The backslash is already out, so byte 0x1F continues as u00, then 1, then f.
            put("u00");
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 0xF]);
        }
    }
    put(text.substr(run));
    out.push_back('"');
}

}  // namespace

// Must agree byte for byte with append_escaped, since counted sizes come from here. The two quotes
// make the initial 2; an "a", a newline and a 0x01 byte give 2 + 1 + 2 + 6 = 11.
std::size_t json_string_size(std::string_view text) {
    std::size_t size = 2;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        size += !needs_escape(byte) ? 1 : short_escape(byte) != 0 ? 2 : 6;
    }
    return size;
}

// Does not check for valid UTF-8, unlike JsonText::string; bytes that need no escape are copied as
// they are.
void append_json_string(std::vector<std::uint8_t>& out, std::string_view text) {
    append_escaped(out, text);
}

void append_json_string(std::string& out, std::string_view text) {
    append_escaped(out, text);
}

namespace detail {

JsonError invalid_utf8_text() {
    return error_here("string is not valid UTF-8");
}

JsonError non_finite_number() {
    return error_here("NaN and infinities cannot be written as JSON");
}

}  // namespace detail

bool JsonText::string(std::string_view text) {
    // Checked before anything is written or counted, so a refused string leaves the output and
    // size untouched.
    if (!is_valid_utf8(text)) return false;
    if (out_ == nullptr) {
        size_ += json_string_size(text);
    } else {
        const std::size_t before = out_->size();
        append_escaped(*out_, text);
        size_ += out_->size() - before;
    }
    return true;
}

void JsonText::integer(std::uint64_t value) {
    // The longest values, 18446744073709551615 and -9223372036854775808, take 20 characters, so
    // to_chars cannot run out of room. It adds no terminator, hence the explicit length.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    put(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

void JsonText::integer(std::int64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    put(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

bool JsonText::number(double value) {
    std::string digits;
    // Formatted into a local string first, so a failure puts nothing into the output.
    if (!append_decimal_number(digits, value)) return false;
    put(digits);
    return true;
}

namespace {

class Writer {
public:
    Writer(JsonText& out, bool file_form) : out_(out), file_form_(file_form) {}

    // Recursion depth follows the tree, which the reader caps and records bound by their types.
    std::optional<JsonError> write(const JsonValue& value, std::size_t level) {
        switch (value.type()) {
            case JsonValue::Type::Null:
                out_.put("null");
                return std::nullopt;
            case JsonValue::Type::Bool:
                out_.put(value.as_bool() ? std::string_view("true") : std::string_view("false"));
                return std::nullopt;
            case JsonValue::Type::Unsigned:
                out_.integer(value.as_unsigned());
                return std::nullopt;
            case JsonValue::Type::Signed:
                out_.integer(value.as_signed());
                return std::nullopt;
            case JsonValue::Type::Double:
                if (!out_.number(value.as_double())) return detail::non_finite_number();
                return std::nullopt;
            case JsonValue::Type::String:
                if (!out_.string(value.as_string())) return detail::invalid_utf8_text();
                return std::nullopt;
            case JsonValue::Type::Array:
                return write_array(value.as_array(), level);
            case JsonValue::Type::Object:
                return write_object(value.as_object(), level);
        }
        // Reached only when type() matches no enumerator, as with a variant left valueless by an
        // exception.
        return detail::error_here("unknown value type");
    }

private:
    void line_break(std::size_t level) {
        if (!file_form_) return;
        out_.put('\n');
        for (std::size_t i = 0; i < level; ++i) out_.put("  ");
    }

    std::optional<JsonError> write_array(const JsonArray& items, std::size_t level) {
        out_.put('[');
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i > 0) out_.put(',');
            line_break(level + 1);
            // An error returns at once, leaving the text put so far in place; each enclosing
            // container then adds its own step, innermost first.
            if (auto error = write(items[i], level + 1)) {
                return detail::under_index(std::move(*error), i);
            }
        }
        // Puts the closing bracket at the container's own indent; an empty array stays [] in both
        // forms.
        if (!items.empty()) line_break(level);
        out_.put(']');
        return std::nullopt;
    }

    std::optional<JsonError> write_object(const JsonObject& members, std::size_t level) {
        out_.put('{');
        for (std::size_t i = 0; i < members.size(); ++i) {
            // Members go out in stored order, and a repeated key is written each time it appears.
            const JsonMember& member = members[i];
            if (i > 0) out_.put(',');
            line_break(level + 1);
            if (!out_.string(member.key)) {
                return detail::under_key(detail::invalid_utf8_text(), member.key);
            }
            out_.put(file_form_ ? std::string_view(": ") : std::string_view(":"));
            if (auto error = write(member.value, level + 1)) {
                return detail::under_key(std::move(*error), member.key);
            }
        }
        if (!members.empty()) line_break(level);
        out_.put('}');
        return std::nullopt;
    }

    JsonText& out_;
    bool file_form_;
};

// Counted first, then written into a string of exactly that size.
std::expected<std::string, JsonError> write_with(bool file_form, const JsonValue& value) {
    // This pass meets any error before text is allocated. Both passes must use the same file_form,
    // or the reserved size would not match.
    JsonText counted;
    if (auto error = Writer(counted, file_form).write(value, 0)) {
        return std::unexpected(std::move(*error));
    }
    std::string text;
    text.reserve(counted.size());
    JsonText out(text);
    if (auto error = Writer(out, file_form).write(value, 0)) {
        return std::unexpected(std::move(*error));
    }
    return text;
}

}  // namespace

// Always compact, even inside a larger text. On error, whatever was already put remains, so the
// caller must discard it.
std::optional<JsonError> JsonText::tree(const JsonValue& value) {
    return Writer(*this, false).write(value, 0);
}

std::expected<std::string, JsonError> write_json_compact(const JsonValue& value) {
    return write_with(false, value);
}

// Adds no newline after the last bracket or value.
std::expected<std::string, JsonError> write_json_file_form(const JsonValue& value) {
    return write_with(true, value);
}

}  // namespace tamsel::core
