/*
 * Builds the one-line error texts that the record-mapping templates return when a JSON value does
 * not fit its C++ type. A message starts at the fault as "$: " plus the reason, and each enclosing
 * level then adds its own key or index while the error travels outwards, so the path ends up in
 * reading order. The functions share no state; what ties them together is that a message being
 * extended must already start with "$".
 */
#include "core/json_record.hpp"

namespace tamsel::core::detail {
namespace {

// Decides between the `.key` and `["key"]` path forms: ASCII letters, digits and underscores, with
// no leading digit. "song2" is plain, while "2song", "a.b" and the empty key get quoted.
bool is_plain_key(std::string_view key) {
    if (key.empty()) return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
        const char c = key[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !(digit && i > 0)) return false;
    }
    return true;
}

// Keys come from the document: quote them so a message stays one line whatever they hold.
void append_quoted(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        // Where char is signed, bytes of 0x80 and up would be negative and pass the `< 0x20` test;
        // as unsigned they are copied through, which keeps UTF-8 keys intact.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            out += "\\u00";
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        } else {
            out += c;
        }
    }
    out += '"';
}

// Inserts a path segment right after the leading "$" of an error message.
JsonError splice(JsonError inner, std::string_view segment) {
    // Position 1 puts outer segments before inner ones: "$.id: unknown field" with "[2]" becomes
    // "$[2].id: unknown field". An empty message would make insert throw.
    inner.message.insert(1, segment);
    return inner;
}

std::string_view type_name(const JsonValue& value) {
    switch (value.type()) {
        case JsonValue::Type::Null:
            return "null";
        case JsonValue::Type::Bool:
            return "boolean";
        case JsonValue::Type::Unsigned:
        case JsonValue::Type::Signed:
            return "integer";
        case JsonValue::Type::Double:
            return "floating-point number";
        case JsonValue::Type::String:
            return "string";
        case JsonValue::Type::Array:
            return "array";
        case JsonValue::Type::Object:
            return "object";
    }
    return "value";
}

}  // namespace

JsonError error_here(std::string_view message) {
    std::string text = "$: ";
    text += message;
    return JsonError{std::move(text)};
}

JsonError under_key(JsonError inner, std::string_view key) {
    std::string segment;
    if (is_plain_key(key)) {
        segment = ".";
        segment += key;
    } else {
        segment = "[";
        append_quoted(segment, key);
        segment += "]";
    }
    return splice(std::move(inner), segment);
}

JsonError under_index(JsonError inner, std::size_t index) {
    return splice(std::move(inner), "[" + std::to_string(index) + "]");
}

JsonError invalid_type(const JsonValue& found, std::string_view expected) {
    std::string text = "invalid type: ";
    text += type_name(found);
    text += ", expected ";
    text += expected;
    return error_here(text);
}

// `found` must be Signed or Unsigned, since every other type falls through to as_unsigned().
JsonError integer_out_of_range(const JsonValue& found, std::string_view expected) {
    std::string text = "integer ";
    if (found.type() == JsonValue::Type::Signed) {
        // "-0" is kept as written: it is what a reader of an unsigned field refuses.
        text += found.as_signed() == 0 ? "-0" : std::to_string(found.as_signed());
    } else {
        text += std::to_string(found.as_unsigned());
    }
    text += " out of range, expected ";
    text += expected;
    return error_here(text);
}

std::string integer_range_text(std::intmax_t min, std::uintmax_t max) {
    return "an integer from " + std::to_string(min) + " to " + std::to_string(max);
}

std::string record_expectation(std::string_view name) {
    if (name.empty()) return "a record";
    return "struct " + std::string(name);
}

// `record` is the finished expectation text, such as "struct Account", not the bare name.
JsonError wrong_array_length(std::size_t found, std::size_t field_count, std::string_view record) {
    return error_here("invalid length " + std::to_string(found) + ", expected " +
                      std::string(record) + " as an array of " + std::to_string(field_count) +
                      " values");
}

// Codec messages may come without a path, and this gives them the "$" that splice relies on. One
// that already starts with "$" keeps its inner path.
JsonError rooted(JsonError codec_error) {
    if (codec_error.message.starts_with('$')) return codec_error;
    return error_here(codec_error.message);
}

}  // namespace tamsel::core::detail
