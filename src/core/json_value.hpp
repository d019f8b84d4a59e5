// The launcher's JSON value tree. Members keep document order and repeated keys stay visible, so
// record mapping can refuse them and the canonical writer can keep the first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tamsel::core {

struct JsonValue;
struct JsonMember;

using JsonArray = std::vector<JsonValue>;
using JsonObject = std::vector<JsonMember>;  // document order; a repeated key appears twice

struct JsonValue {
    enum class Type : std::uint8_t { Null, Bool, Unsigned, Signed, Double, String, Array, Object };

    // Unsigned: a non-negative integer lexeme that fits 64 bits.
    // Signed: an integer lexeme with a leading minus that fits 64 bits ("-0" is Signed 0).
    // Double: a lexeme with a fraction or an exponent, or an integer too large for 64 bits.
    using Storage = std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double,
                                 std::string, JsonArray, JsonObject>;
    // Null until something else is stored (a variant starts with its first alternative).
    Storage data;

    // Defined below JsonMember: building the variant needs every alternative's element type
    // complete, and JsonMember holds a JsonValue.
    JsonValue() = default;
    JsonValue(std::nullptr_t);
    JsonValue(bool b);
    JsonValue(std::uint64_t u);
    JsonValue(std::int64_t i);
    JsonValue(double d);
    JsonValue(std::string s);
    JsonValue(std::string_view s);
    JsonValue(const char* s);
    JsonValue(JsonArray a);
    JsonValue(JsonObject o);

    Type type() const { return static_cast<Type>(data.index()); }
    bool is_null() const { return type() == Type::Null; }
    bool is_bool() const { return type() == Type::Bool; }
    bool is_string() const { return type() == Type::String; }
    bool is_array() const { return type() == Type::Array; }
    bool is_object() const { return type() == Type::Object; }
    bool is_number() const {
        return type() == Type::Unsigned || type() == Type::Signed || type() == Type::Double;
    }

    // Typed access; the caller has checked type() first.
    bool as_bool() const { return std::get<bool>(data); }
    std::uint64_t as_unsigned() const { return std::get<std::uint64_t>(data); }
    std::int64_t as_signed() const { return std::get<std::int64_t>(data); }
    double as_double() const { return std::get<double>(data); }
    const std::string& as_string() const { return std::get<std::string>(data); }
    std::string& as_string() { return std::get<std::string>(data); }
    const JsonArray& as_array() const { return std::get<JsonArray>(data); }
    JsonArray& as_array() { return std::get<JsonArray>(data); }
    const JsonObject& as_object() const { return std::get<JsonObject>(data); }
    JsonObject& as_object() { return std::get<JsonObject>(data); }

    // The first member of that name in an object, or null when absent or not an object.
    const JsonValue* find(std::string_view key) const;

    friend bool operator==(const JsonValue&, const JsonValue&);
};

struct JsonMember {
    std::string key;
    JsonValue value;

    friend bool operator==(const JsonMember&, const JsonMember&) = default;
};

inline JsonValue::JsonValue(std::nullptr_t) {}
inline JsonValue::JsonValue(bool b) : data(b) {}
inline JsonValue::JsonValue(std::uint64_t u) : data(u) {}
inline JsonValue::JsonValue(std::int64_t i) : data(i) {}
inline JsonValue::JsonValue(double d) : data(d) {}
inline JsonValue::JsonValue(std::string s) : data(std::move(s)) {}
inline JsonValue::JsonValue(std::string_view s) : data(std::string(s)) {}
inline JsonValue::JsonValue(const char* s) : data(std::string(s)) {}
inline JsonValue::JsonValue(JsonArray a) : data(std::move(a)) {}
inline JsonValue::JsonValue(JsonObject o) : data(std::move(o)) {}

inline const JsonValue* JsonValue::find(std::string_view key) const {
    if (!is_object()) return nullptr;
    for (const auto& member : as_object()) {
        if (member.key == key) return &member.value;
    }
    return nullptr;
}

inline bool operator==(const JsonValue& a, const JsonValue& b) {
    return a.data == b.data;
}

}  // namespace tamsel::core
