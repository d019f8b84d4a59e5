// Record mapping: one field table per record type, read from and written to JsonValue trees.
//
// Declaring a record (next to the type, in its own header):
//
//     struct Account { Uuid id; std::string username; Uuid minecraftUuid; };
//     template <> struct tamsel::core::JsonRecord<Account> {
//         static constexpr std::string_view name = "Account";  // optional: "struct Account"
//         static constexpr auto fields = std::make_tuple(
//             json_field("id", &Account::id), json_field("username", &Account::username),
//             json_field("minecraftUuid", &Account::minecraftUuid));
//     };
//
//     enum class CloseBehavior { KeepOpen, Minimize, Close };
//     template <> struct tamsel::core::JsonEnum<CloseBehavior> {
//         static constexpr std::string_view name = "CloseBehavior";  // optional: for describing
//         static constexpr std::pair<CloseBehavior, std::string_view> values[] = {
//             {CloseBehavior::KeepOpen, "keep-open"}, {CloseBehavior::Minimize, "minimize"},
//             {CloseBehavior::Close, "close"}};
//     };
//
//     struct Settings { CloseBehavior closeBehavior; };
//     template <> struct tamsel::core::JsonRecord<Settings> {  // also takes {"close":null}
//         static constexpr auto fields = std::make_tuple(json_field(
//             "closeBehavior", &Settings::closeBehavior, JsonEnumForm::StringOrObject));
//     };
//
//     template <> struct tamsel::core::JsonCodec<Uuid> {   // any type with its own JSON form
//         static constexpr std::string_view json_shape = "string";  // see json_shape.hpp
//         static std::expected<Uuid, JsonError> read(const JsonValue&);
//         static JsonValue write(const Uuid&);
//     };
//
// A codec may add read(JsonValue&&): reading a tree that was given up (read_record, from_json of
// an rvalue) calls it, so a secret's codec can adopt the parsed string's buffer without a copy.
// A codec's message needs no path ("expected a formatted UUID string"); the mapper adds it.
//
// Reading rules, the same for every record:
// - A record is an object (keys in any order; an unknown key, a repeated key or a missing
//   non-optional field is refused) or an array of exactly as many values as it has fields, in
//   declaration order (unless the record declares `object_only`, for a document whose own
//   definition has the object alone). A std::optional field may be absent or null (nullopt).
// - An enumeration is its string (exact, case-sensitive). Only a field declared with
//   JsonEnumForm::StringOrObject (itself, or each element of its optional or list) also takes the
//   one-key object {"value": null}: records whose definition allows that form say so field by
//   field, so the same enumeration can be strict in one record and not in another.
// - Integers must fit the C++ type exactly: unsigned types take only non-negative integer
//   lexemes ("-0" is refused); signed types take either. A fraction or an exponent (4096.0, 4e3)
//   never reads as an integer. double takes any number.
// - bool, strings and arrays (std::vector) only from their own JSON types; JsonValue passes
//   through unchanged.
// Writing gives objects with keys in declaration order, nullopt as null, enumerations as strings.
//
// Error messages are one line and start with the path of the fault, e.g.
// "$.songs[2].id: unknown field". They name keys and JSON types but never echo a string value,
// so a message can go into a log or an argument error without carrying a secret.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json_reader.hpp"
#include "core/json_value.hpp"

namespace tamsel::core {

// Customisation points, specialised per type (see above).
template <class T>
struct JsonRecord {};
template <class T>
struct JsonEnum {};
template <class T>
struct JsonCodec {};

// The written forms an enumeration field accepts (see the reading rules).
enum class JsonEnumForm : std::uint8_t {
    String,          // its string only
    StringOrObject,  // its string or the one-key object {"value": null}
};

// `Described` is what a description of the record (json_shape.hpp) gives as the field's type;
// reading and writing go by `Member` alone.
template <class Record, class Member, class Described = Member>
struct JsonField {
    using described_type = Described;
    std::string_view name;
    Member Record::*member;
    JsonEnumForm enum_form = JsonEnumForm::String;
};

template <class Record, class Member>
constexpr JsonField<Record, Member> json_field(std::string_view name, Member Record::*member,
                                               JsonEnumForm enum_form = JsonEnumForm::String) {
    return {name, member, enum_form};
}

// A JsonValue field that always holds the JSON form of `Described` (a record written ahead of
// time): read and written as the JsonValue it is, described as `Described`.
template <class Described, class Record>
constexpr JsonField<Record, JsonValue, Described> json_field_holding(std::string_view name,
                                                                     JsonValue Record::*member) {
    return {name, member};
}

template <class T>
concept JsonCodecType = requires(const JsonValue& json, const T& value) {
    { JsonCodec<T>::read(json) } -> std::same_as<std::expected<T, JsonError>>;
    { JsonCodec<T>::write(value) } -> std::same_as<JsonValue>;
};

template <class T>
concept JsonRecordType = requires {
    JsonRecord<T>::fields;
};

template <class T>
concept JsonEnumType = std::is_enum_v<T> && requires {
    JsonEnum<T>::values;
};

template <class T>
concept JsonIntegerType = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                          !std::same_as<T, wchar_t> && !std::same_as<T, char8_t> &&
                          !std::same_as<T, char16_t> && !std::same_as<T, char32_t>;

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

}  // namespace detail

// The types the mapping knows (checked one level deep; members are checked when used).
template <class T>
concept JsonMappable =
    JsonCodecType<T> || JsonRecordType<T> || JsonEnumType<T> || JsonIntegerType<T> ||
    std::same_as<T, bool> || std::same_as<T, double> || std::same_as<T, std::string> ||
    std::same_as<T, JsonValue> || detail::IsOptional<T>::value || detail::IsVector<T>::value;

// Maps a parsed value to T. Given an rvalue, strings are moved out of the tree instead of copied
// (what is left of the tree is unspecified), and codecs with read(JsonValue&&) get the value.
template <JsonMappable T>
std::expected<T, JsonError> from_json(const JsonValue& value);
template <JsonMappable T>
std::expected<T, JsonError> from_json(JsonValue&& value);

// parse_json, then from_json. Parser messages pass through unchanged. A record that holds a
// secret (a field whose codec declares `static constexpr bool holds_secret = true;`, directly or
// inside a record, an optional or a list) is read with parse_secret_json instead, and every
// string its mapping leaves in the tree is wiped before the tree goes.
template <JsonMappable T>
std::expected<T, JsonError> read_record(std::string_view text,
                                        std::size_t max_depth = json_max_depth);

// The JSON form of a value; a record becomes an object with its keys in declaration order.
template <JsonMappable T>
JsonValue to_json(const T& value);

// ---------------------------------------------------------------------------------------------
// Implementation.

namespace detail {

// Error construction (json_record.cpp). Every message is rooted at "$"; a parent level splices
// its own segment in after the "$" as the error travels up.
JsonError error_here(std::string_view message);
JsonError under_key(JsonError inner, std::string_view key);
JsonError under_index(JsonError inner, std::size_t index);
JsonError invalid_type(const JsonValue& found, std::string_view expected);
JsonError integer_out_of_range(const JsonValue& found, std::string_view expected);
std::string integer_range_text(std::intmax_t min, std::uintmax_t max);
std::string record_expectation(std::string_view name);
JsonError wrong_array_length(std::size_t found, std::size_t field_count, std::string_view record);
JsonError rooted(JsonError codec_error);

template <class T>
struct ValueOf;
template <class T>
struct ValueOf<std::optional<T>> {
    using type = T;
};
template <class T>
struct ValueOf<std::vector<T>> {
    using type = T;
};

template <JsonRecordType T>
constexpr std::size_t field_count() {
    return std::tuple_size_v<std::remove_cvref_t<decltype(JsonRecord<T>::fields)>>;
}

// Calls f(std::integral_constant<std::size_t, I>{}) for each field index in order while f
// returns true; the result says whether every call did.
template <class F, std::size_t... I>
constexpr bool each_index(F& f, std::index_sequence<I...>) {
    return (f(std::integral_constant<std::size_t, I>{}) && ...);
}

template <JsonRecordType T, class F>
constexpr bool each_field(F&& f) {
    return each_index(f, std::make_index_sequence<field_count<T>()>{});
}

template <JsonRecordType T>
consteval bool field_names_distinct() {
    const auto names = std::apply(
        [](const auto&... field) {
            return std::array<std::string_view, sizeof...(field)>{field.name...};
        },
        JsonRecord<T>::fields);
    for (std::size_t a = 0; a < names.size(); ++a) {
        for (std::size_t b = a + 1; b < names.size(); ++b) {
            if (names[a] == names[b]) return false;
        }
    }
    return true;
}

// Whether a field's type is an enumeration, directly or as the element of an optional or a list:
// only such a field may take the object form.
template <class T>
constexpr bool holds_enum() {
    if constexpr (JsonEnumType<T>) {
        return true;
    } else if constexpr (IsOptional<T>::value || IsVector<T>::value) {
        return holds_enum<typename ValueOf<T>::type>();
    } else {
        return false;
    }
}

template <JsonRecordType T>
consteval bool enum_forms_fit() {
    return std::apply(
        [](const auto&... field) {
            return (
                (field.enum_form == JsonEnumForm::String ||
                 holds_enum<std::remove_cvref_t<decltype(std::declval<T&>().*field.member)>>()) &&
                ...);
        },
        JsonRecord<T>::fields);
}

template <JsonEnumType E>
consteval bool enum_names_distinct() {
    const auto& values = JsonEnum<E>::values;
    for (auto a = std::begin(values); a != std::end(values); ++a) {
        for (auto b = a + 1; b != std::end(values); ++b) {
            if (a->first == b->first || a->second == b->second) return false;
        }
    }
    return true;
}

// Whether a record also reads from the array of its values: yes, unless its JsonRecord says
// `static constexpr bool object_only = true;` (a document whose definition knows the object alone).
template <JsonRecordType T>
constexpr bool takes_array_form() {
    if constexpr (requires { JsonRecord<T>::object_only; }) {
        return !JsonRecord<T>::object_only;
    } else {
        return true;
    }
}

template <class T>
consteval bool holds_secret() {
    if constexpr (requires { JsonCodec<T>::holds_secret; }) {
        return JsonCodec<T>::holds_secret;
    } else if constexpr (JsonRecordType<T>) {
        return std::apply(
            [](const auto&... field) {
                return (holds_secret<
                            std::remove_cvref_t<decltype(std::declval<T&>().*field.member)>>() ||
                        ...);
            },
            JsonRecord<T>::fields);
    } else if constexpr (IsOptional<T>::value || IsVector<T>::value) {
        return holds_secret<typename ValueOf<T>::type>();
    } else {
        return false;
    }
}

// What a type expects, for messages.
template <class T>
std::string expectation() {
    if constexpr (JsonCodecType<T>) {
        return "a value of its own form";
    } else if constexpr (JsonRecordType<T>) {
        if constexpr (requires { JsonRecord<T>::name; }) {
            return record_expectation(JsonRecord<T>::name);
        } else {
            return record_expectation({});
        }
    } else if constexpr (JsonEnumType<T>) {
        std::string text = "one of ";
        bool first = true;
        for (const auto& [value, name] : JsonEnum<T>::values) {
            if (!first) text += ", ";
            first = false;
            text += '"';
            text += name;
            text += '"';
        }
        return text;
    } else if constexpr (JsonIntegerType<T>) {
        return integer_range_text(std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
    } else if constexpr (std::same_as<T, bool>) {
        return "a boolean";
    } else if constexpr (std::same_as<T, double>) {
        return "a number";
    } else if constexpr (std::same_as<T, std::string>) {
        return "a string";
    } else if constexpr (IsOptional<T>::value) {
        return expectation<typename ValueOf<T>::type>() + " or null";
    } else if constexpr (IsVector<T>::value) {
        return "an array";
    } else {
        return "any JSON value";
    }
}

// Reading works on a const tree, or on a tree the caller gives up (Json = JsonValue): then strings
// are moved out of it, so a codec can adopt a buffer (a secret's) instead of copying it.
template <class Json>
concept JsonSource = std::same_as<std::remove_const_t<Json>, JsonValue>;

template <class Json>
inline constexpr bool may_take = !std::is_const_v<Json>;

template <class T, JsonSource Json>
std::expected<T, JsonError> read_value(Json& json, JsonEnumForm enum_form = JsonEnumForm::String);

template <JsonIntegerType T>
std::expected<T, JsonError> read_integer(const JsonValue& json) {
    if (json.type() == JsonValue::Type::Unsigned) {
        if (std::in_range<T>(json.as_unsigned())) return static_cast<T>(json.as_unsigned());
        return std::unexpected(integer_out_of_range(json, expectation<T>()));
    }
    if (json.type() == JsonValue::Type::Signed) {
        // Only a leading minus makes a Signed value, so "-0" stays out of unsigned fields too.
        if (std::is_signed_v<T> && std::in_range<T>(json.as_signed())) {
            return static_cast<T>(json.as_signed());
        }
        return std::unexpected(integer_out_of_range(json, expectation<T>()));
    }
    return std::unexpected(invalid_type(json, expectation<T>()));
}

template <JsonEnumType E>
std::expected<E, JsonError> read_enum(const JsonValue& json, JsonEnumForm form) {
    static_assert(enum_names_distinct<E>(), "JsonEnum: repeated value or name");
    const std::string* name = nullptr;
    if (json.is_string()) {
        name = &json.as_string();
    } else if (form == JsonEnumForm::StringOrObject && json.is_object() &&
               json.as_object().size() == 1 && json.as_object().front().value.is_null()) {
        name = &json.as_object().front().key;
    }
    if (name == nullptr) return std::unexpected(invalid_type(json, expectation<E>()));
    for (const auto& [value, text] : JsonEnum<E>::values) {
        if (text == *name) return value;
    }
    return std::unexpected(error_here("unknown value, expected " + expectation<E>()));
}

template <JsonRecordType T, std::size_t I, JsonSource Json>
std::optional<JsonError> read_field(T& record, Json& json) {
    const auto& field = std::get<I>(JsonRecord<T>::fields);
    using Member = std::remove_cvref_t<decltype(record.*field.member)>;
    auto value = read_value<Member>(json, field.enum_form);
    if (!value) return under_key(std::move(value.error()), field.name);
    record.*field.member = std::move(*value);
    return std::nullopt;
}

template <JsonRecordType T, JsonSource Json>
std::expected<T, JsonError> read_record_array(Json& json) {
    auto& items = json.as_array();
    constexpr std::size_t count = field_count<T>();
    if (items.size() != count) {
        return std::unexpected(wrong_array_length(items.size(), count, expectation<T>()));
    }
    T record{};
    std::optional<JsonError> error;
    each_field<T>([&](auto index) {
        constexpr std::size_t i = decltype(index)::value;
        error = read_field<T, i>(record, items[i]);
        return !error;
    });
    if (error) return std::unexpected(std::move(*error));
    return record;
}

template <JsonRecordType T, JsonSource Json>
std::expected<T, JsonError> read_record_object(Json& json) {
    constexpr auto& fields = JsonRecord<T>::fields;
    T record{};
    std::array<bool, field_count<T>()> seen{};
    for (auto& member : json.as_object()) {
        std::optional<JsonError> error;
        const bool unknown = each_field<T>([&](auto index) {
            constexpr std::size_t i = decltype(index)::value;
            if (std::get<i>(fields).name != member.key) return true;
            if (seen[i]) {
                error = under_key(error_here("repeated field"), member.key);
            } else {
                seen[i] = true;
                error = read_field<T, i>(record, member.value);
            }
            return false;
        });
        if (unknown) return std::unexpected(under_key(error_here("unknown field"), member.key));
        if (error) return std::unexpected(std::move(*error));
    }
    std::optional<JsonError> missing;
    each_field<T>([&](auto index) {
        constexpr std::size_t i = decltype(index)::value;
        const auto& field = std::get<i>(fields);
        using Member = std::remove_cvref_t<decltype(record.*field.member)>;
        if (seen[i] || IsOptional<Member>::value) return true;
        missing = under_key(error_here("missing field"), field.name);
        return false;
    });
    if (missing) return std::unexpected(std::move(*missing));
    return record;
}

// `enum_form` is the reading field's choice; it reaches enumerations inside optionals and lists,
// never the fields of a nested record, which have their own.
template <class T, JsonSource Json>
std::expected<T, JsonError> read_value(Json& json, JsonEnumForm enum_form) {
    if constexpr (JsonCodecType<T>) {
        // A codec may also offer read(JsonValue&&) to take the value over.
        auto value = [&] {
            if constexpr (may_take<Json>) {
                return JsonCodec<T>::read(std::move(json));
            } else {
                return JsonCodec<T>::read(json);
            }
        }();
        if (!value) return std::unexpected(rooted(std::move(value.error())));
        return value;
    } else if constexpr (JsonRecordType<T>) {
        static_assert(field_names_distinct<T>(), "JsonRecord: two fields share a name");
        static_assert(enum_forms_fit<T>(), "JsonRecord: the object form is for enumeration fields");
        if (json.is_object()) return read_record_object<T>(json);
        if constexpr (takes_array_form<T>()) {
            if (json.is_array()) return read_record_array<T>(json);
        }
        return std::unexpected(invalid_type(json, expectation<T>()));
    } else if constexpr (JsonEnumType<T>) {
        return read_enum<T>(json, enum_form);
    } else if constexpr (JsonIntegerType<T>) {
        return read_integer<T>(json);
    } else if constexpr (std::same_as<T, bool>) {
        if (json.is_bool()) return json.as_bool();
        return std::unexpected(invalid_type(json, expectation<T>()));
    } else if constexpr (std::same_as<T, double>) {
        switch (json.type()) {
            case JsonValue::Type::Unsigned:
                return static_cast<double>(json.as_unsigned());
            case JsonValue::Type::Signed:
                return static_cast<double>(json.as_signed());
            case JsonValue::Type::Double:
                return json.as_double();
            default:
                return std::unexpected(invalid_type(json, expectation<T>()));
        }
    } else if constexpr (std::same_as<T, std::string>) {
        if (!json.is_string()) return std::unexpected(invalid_type(json, expectation<T>()));
        if constexpr (may_take<Json>) {
            return std::move(json.as_string());
        } else {
            return json.as_string();
        }
    } else if constexpr (std::same_as<T, JsonValue>) {
        if constexpr (may_take<Json>) {
            return std::move(json);
        } else {
            return json;
        }
    } else if constexpr (IsOptional<T>::value) {
        if (json.is_null()) return T{};
        auto value = read_value<typename ValueOf<T>::type>(json, enum_form);
        if (!value) return std::unexpected(std::move(value.error()));
        return T{std::move(*value)};
    } else if constexpr (IsVector<T>::value) {
        if (!json.is_array()) return std::unexpected(invalid_type(json, expectation<T>()));
        auto& items = json.as_array();
        T out;
        out.reserve(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            auto item = read_value<typename ValueOf<T>::type>(items[i], enum_form);
            if (!item) return std::unexpected(under_index(std::move(item.error()), i));
            out.push_back(std::move(*item));
            // A given-up tree lets each element go once it is read, so a long list is not held
            // twice over, as a tree and as values, until the end.
            if constexpr (may_take<Json>) items[i] = JsonValue();
        }
        return out;
    } else {
        static_assert(JsonMappable<T>, "no JSON mapping for this type");
    }
}

template <class T>
JsonValue write_value(const T& value) {
    if constexpr (JsonCodecType<T>) {
        return JsonCodec<T>::write(value);
    } else if constexpr (JsonRecordType<T>) {
        static_assert(field_names_distinct<T>(), "JsonRecord: two fields share a name");
        JsonObject members;
        members.reserve(field_count<T>());
        std::apply(
            [&](const auto&... field) {
                (members.push_back(
                     JsonMember{std::string(field.name), write_value(value.*field.member)}),
                 ...);
            },
            JsonRecord<T>::fields);
        return JsonValue(std::move(members));
    } else if constexpr (JsonEnumType<T>) {
        static_assert(enum_names_distinct<T>(), "JsonEnum: repeated value or name");
        for (const auto& [known, name] : JsonEnum<T>::values) {
            if (known == value) return JsonValue(name);
        }
        // A value missing from the table: null, which every reader of the field refuses.
        return JsonValue(nullptr);
    } else if constexpr (JsonIntegerType<T>) {
        // Same classes as the reader gives, so a written tree equals its parsed text.
        if constexpr (std::is_signed_v<T>) {
            if (value < 0) return JsonValue(static_cast<std::int64_t>(value));
        }
        return JsonValue(static_cast<std::uint64_t>(value));
    } else if constexpr (std::same_as<T, bool> || std::same_as<T, double> ||
                         std::same_as<T, std::string> || std::same_as<T, JsonValue>) {
        return JsonValue(value);
    } else if constexpr (IsOptional<T>::value) {
        return value ? write_value(*value) : JsonValue(nullptr);
    } else if constexpr (IsVector<T>::value) {
        JsonArray items;
        items.reserve(value.size());
        for (const auto& item : value) items.push_back(write_value(item));
        return JsonValue(std::move(items));
    } else {
        static_assert(JsonMappable<T>, "no JSON mapping for this type");
    }
}

}  // namespace detail

template <JsonMappable T>
std::expected<T, JsonError> from_json(const JsonValue& value) {
    return detail::read_value<T>(value);
}

template <JsonMappable T>
std::expected<T, JsonError> from_json(JsonValue&& value) {
    return detail::read_value<T>(value);
}

template <JsonMappable T>
std::expected<T, JsonError> read_record(std::string_view text, std::size_t max_depth) {
    if constexpr (detail::holds_secret<T>()) {
        auto parsed = parse_secret_json(text, max_depth);
        if (!parsed) return std::unexpected(std::move(parsed.error()));
        // What was not taken (a refused record's fields too) is zeroed before the tree goes.
        auto record = detail::read_value<T>(*parsed);
        wipe_strings(*parsed);
        return record;
    } else {
        auto parsed = parse_json(text, max_depth);
        if (!parsed) return std::unexpected(std::move(parsed.error()));
        return detail::read_value<T>(*parsed);  // the tree is ours: strings move out of it
    }
}

template <JsonMappable T>
JsonValue to_json(const T& value) {
    return detail::write_value(value);
}

}  // namespace tamsel::core
