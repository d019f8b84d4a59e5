// The JSON shape of any type the record mapping handles (json_record.hpp), as a JSON tree, for
// tools that describe the launcher's records to another program (the page's generated types).
// Reading and writing never look at it: it is derived from the same field tables, so a
// description cannot say anything the mapping does not do.
//
//     JsonShapeCatalog catalog;
//     JsonValue shape = json_shape<std::optional<Account>>(catalog);
//     // shape:   {"kind":"nullable","of":{"kind":"record","name":"Account"}}
//     // catalog: [{"kind":"record","name":"Account","objectOnly":false,"fields":[
//     //             {"name":"id","shape":{"kind":"string"}}, ...]}]
//
// Shapes, by "kind":
// - "record" {name}: a JsonRecord, defined once in the catalog with its fields in declaration
//   order, each {name, shape}, and "objectOnly" (true: it never reads from the array form).
// - "enum" {name, objectForm}: a JsonEnum, defined once in the catalog with its strings in table
//   order; objectForm says whether this field also takes the one-key object {"value": null}.
// - "nullable" {of}: std::optional (absent or null); "array" {of}: std::vector.
// - "integer" {min, max}: an integer type and its range; "number": double.
// - "boolean", "string"; "unknown": JsonValue, any JSON value passed through.
// - "null": no value at all (a command answering nothing answers null).
// - a codec's own kind: each JsonCodec declares `static constexpr std::string_view json_shape`,
//   one of "string", "number", "boolean", "object" (any object) or "unknown".
//
// A field declared with json_field_holding<D> is described as D, whatever it holds.
//
// Every described record and enumeration declares its `name` (the page's type takes it); two
// different types of one name are a conflict the catalog keeps, for its caller to refuse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json_record.hpp"
#include "core/json_value.hpp"

namespace tamsel::core {

// The records and enumerations the shapes refer to: each defined once, in the order first met
// (a record before the types of its fields).
class JsonShapeCatalog {
public:
    const JsonArray& definitions() const { return definitions_; }
    // Names given to two different types.
    const std::vector<std::string>& conflicts() const { return conflicts_; }

    // Whether `name` still needs its definition: true the first time, and then the caller adds
    // the definition at the slot it was given.
    bool claim(std::string_view name, const void* type, std::size_t& slot) {
        for (std::size_t i = 0; i < owners_.size(); ++i) {
            if (owners_[i].name != name) continue;
            if (owners_[i].type != type) conflicts_.emplace_back(name);
            return false;
        }
        owners_.push_back({std::string(name), type});
        slot = definitions_.size();
        definitions_.emplace_back();
        return true;
    }
    void define(std::size_t slot, JsonValue definition) {
        definitions_[slot] = std::move(definition);
    }

private:
    struct Owner {
        std::string name;
        const void* type;
    };
    std::vector<Owner> owners_;
    JsonArray definitions_;
    std::vector<std::string> conflicts_;
};

// The shape of T; `enum_form` is the describing field's, as in reading.
template <class T>
JsonValue json_shape(JsonShapeCatalog& catalog, JsonEnumForm enum_form = JsonEnumForm::String);

// A shape as a plain function, for tables that list types as data.
using JsonShapeFn = JsonValue (*)(JsonShapeCatalog&);
template <class T>
JsonValue describe_json_shape(JsonShapeCatalog& catalog) {
    return json_shape<T>(catalog);
}

// ---------------------------------------------------------------------------------------------
// Implementation.

namespace detail {

// One address per type, to tell two types of one name apart.
template <class T>
inline constexpr char shape_type_key = 0;

inline JsonValue shape_of_kind(std::string_view kind) {
    return JsonValue(JsonObject{{"kind", JsonValue(kind)}});
}

consteval bool codec_shape_known(std::string_view kind) {
    return kind == "string" || kind == "number" || kind == "boolean" || kind == "object" ||
           kind == "unknown";
}

template <JsonRecordType T>
JsonValue record_definition(JsonShapeCatalog& catalog) {
    JsonArray fields;
    fields.reserve(field_count<T>());
    std::apply(
        [&](const auto&... field) {
            (fields.push_back(JsonValue(JsonObject{
                 {"name", JsonValue(field.name)},
                 {"shape",
                  json_shape<typename std::remove_cvref_t<decltype(field)>::described_type>(
                      catalog, field.enum_form)}})),
             ...);
        },
        JsonRecord<T>::fields);
    return JsonValue(JsonObject{{"kind", JsonValue("record")},
                                {"name", JsonValue(JsonRecord<T>::name)},
                                {"objectOnly", JsonValue(!takes_array_form<T>())},
                                {"fields", JsonValue(std::move(fields))}});
}

template <JsonEnumType E>
JsonValue enum_definition() {
    JsonArray values;
    for (const auto& [value, text] : JsonEnum<E>::values) values.emplace_back(text);
    return JsonValue(JsonObject{{"kind", JsonValue("enum")},
                                {"name", JsonValue(JsonEnum<E>::name)},
                                {"values", JsonValue(std::move(values))}});
}

}  // namespace detail

template <class T>
JsonValue json_shape(JsonShapeCatalog& catalog, JsonEnumForm enum_form) {
    if constexpr (std::is_void_v<T>) {
        return detail::shape_of_kind("null");
    } else if constexpr (JsonCodecType<T>) {
        static_assert(
            requires { JsonCodec<T>::json_shape; }, "a described codec declares its json_shape");
        static_assert(detail::codec_shape_known(JsonCodec<T>::json_shape),
                      "json_shape is string, number, boolean, object or unknown");
        return detail::shape_of_kind(JsonCodec<T>::json_shape);
    } else if constexpr (JsonRecordType<T>) {
        static_assert(
            requires { JsonRecord<T>::name; }, "a described record declares its name");
        std::size_t slot = 0;
        if (catalog.claim(JsonRecord<T>::name, &detail::shape_type_key<T>, slot)) {
            catalog.define(slot, detail::record_definition<T>(catalog));
        }
        return JsonValue(
            JsonObject{{"kind", JsonValue("record")}, {"name", JsonValue(JsonRecord<T>::name)}});
    } else if constexpr (JsonEnumType<T>) {
        static_assert(
            requires { JsonEnum<T>::name; }, "a described enumeration declares its name");
        std::size_t slot = 0;
        if (catalog.claim(JsonEnum<T>::name, &detail::shape_type_key<T>, slot)) {
            catalog.define(slot, detail::enum_definition<T>());
        }
        return JsonValue(
            JsonObject{{"kind", JsonValue("enum")},
                       {"name", JsonValue(JsonEnum<T>::name)},
                       {"objectForm", JsonValue(enum_form == JsonEnumForm::StringOrObject)}});
    } else if constexpr (JsonIntegerType<T>) {
        const auto min = static_cast<std::int64_t>(std::numeric_limits<T>::min());
        const auto max = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
        return JsonValue(JsonObject{{"kind", JsonValue("integer")},
                                    {"min", min < 0 ? JsonValue(min) : JsonValue(std::uint64_t{0})},
                                    {"max", JsonValue(max)}});
    } else if constexpr (std::same_as<T, bool>) {
        return detail::shape_of_kind("boolean");
    } else if constexpr (std::same_as<T, double>) {
        return detail::shape_of_kind("number");
    } else if constexpr (std::same_as<T, std::string>) {
        return detail::shape_of_kind("string");
    } else if constexpr (std::same_as<T, JsonValue>) {
        return detail::shape_of_kind("unknown");
    } else if constexpr (detail::IsOptional<T>::value || detail::IsVector<T>::value) {
        return JsonValue(
            JsonObject{{"kind", JsonValue(detail::IsOptional<T>::value ? "nullable" : "array")},
                       {"of", json_shape<typename detail::ValueOf<T>::type>(catalog, enum_form)}});
    } else {
        static_assert(JsonMappable<T>, "no JSON mapping for this type");
        return {};
    }
}

}  // namespace tamsel::core
