/*
 * Checks how json_shape describes C++ types as JSON trees. A call returns the shape of one type,
 * in which records and enums appear just as a kind and a name, and puts their full definitions
 * into the JsonShapeCatalog passed to it, so a catalog reused across calls gathers definitions
 * without repeating them. The mappings stand between two unnamed namespaces, since a
 * specialization of a tamsel::core template must be declared in a namespace that encloses the
 * template, and before the tests that instantiate it.
 */
#include "core/json_shape.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_codecs.hpp"
#include "core/json_reader.hpp"
#include "core/uuid.hpp"

namespace {

enum class Mode { Off, On };

struct Inner {
    tamsel::core::Uuid id;
};

// Its fields reach Mode twice and Inner twice, so the expected catalog, with one definition of
// each, also shows that a repeated type is not defined again.
struct Outer {
    std::optional<std::string> label;
    std::uint8_t small = 0;
    std::int64_t wide = 0;
    double ratio = 0;
    bool flag = false;
    Mode strict = Mode::Off;
    std::optional<Mode> either;
    std::vector<Inner> items;
    Inner single;
    tamsel::core::JsonValue extra;
};

// A second type taking a name already given to another.
struct OtherInner {
    // Uuid and std::string are both described as a plain string, so this record's definition would
    // read exactly like Inner's. A conflict is still expected: sharing a name is enough for one
    // when the C++ types differ, even if the described forms agree.
    std::string id;
};

struct Clash {
    Inner first;
    OtherInner second;
};

// A tree written ahead of time, always in Inner's form.
struct Holder {
    tamsel::core::JsonValue held;
};

}  // namespace

template <>
struct tamsel::core::JsonEnum<Mode> {
    static constexpr std::string_view name = "Mode";
    static constexpr std::pair<Mode, std::string_view> values[] = {{Mode::Off, "off"},
                                                                   {Mode::On, "on"}};
};

template <>
struct tamsel::core::JsonRecord<Inner> {
    static constexpr std::string_view name = "Inner";
    static constexpr auto fields = std::make_tuple(json_field("id", &Inner::id));
};

template <>
struct tamsel::core::JsonRecord<Outer> {
    static constexpr std::string_view name = "Outer";
    // Comes out as "objectOnly":true in the definition; Inner and Holder, which leave the constant
    // out, get false.
    static constexpr bool object_only = true;
    // Tuple order sets the order of "fields" and, through it, that of the catalog: strict meets
    // Mode before items meets Inner. The StringOrObject argument on either makes its shape say
    // "objectForm":true, while strict refers to the same Mode with false.
    static constexpr auto fields =
        std::make_tuple(json_field("label", &Outer::label), json_field("small", &Outer::small),
                        json_field("wide", &Outer::wide), json_field("ratio", &Outer::ratio),
                        json_field("flag", &Outer::flag), json_field("strict", &Outer::strict),
                        json_field("either", &Outer::either, JsonEnumForm::StringOrObject),
                        json_field("items", &Outer::items), json_field("single", &Outer::single),
                        json_field("extra", &Outer::extra));
};

template <>
struct tamsel::core::JsonRecord<OtherInner> {
    static constexpr std::string_view name = "Inner";
    static constexpr auto fields = std::make_tuple(json_field("id", &OtherInner::id));
};

template <>
struct tamsel::core::JsonRecord<Clash> {
    static constexpr std::string_view name = "Clash";
    static constexpr auto fields =
        std::make_tuple(json_field("first", &Clash::first), json_field("second", &Clash::second));
};

template <>
struct tamsel::core::JsonRecord<Holder> {
    static constexpr std::string_view name = "Holder";
    // Names Inner as the type to describe although the member is a JsonValue, so the shape refers
    // to Inner instead of saying "unknown" as Outer's extra does.
    static constexpr auto fields =
        std::make_tuple(json_field_holding<Inner>("held", &Holder::held));
};

namespace {

using tamsel::core::JsonShapeCatalog;
using tamsel::core::JsonValue;

// Uses EXPECT_TRUE because the ASSERT macros return without a value and so do not compile in a
// function that returns one. On a parse failure the text is reported and a default JsonValue goes
// back, so the caller's comparison runs without dereferencing an empty result.
JsonValue json(std::string_view text) {
    auto parsed = tamsel::core::parse_json(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed ? *parsed : JsonValue();
}

TEST(JsonShape, DescribesARecordItsFieldsAndTheNamedTypesTheyReach) {
    JsonShapeCatalog catalog;
    EXPECT_EQ(tamsel::core::json_shape<Outer>(catalog),
              json(R"({"kind":"record","name":"Outer"})"));
    // The record first, then each named type once, in the order its fields meet them.
    EXPECT_EQ(JsonValue(catalog.definitions()), json(R"([
        {"kind":"record","name":"Outer","objectOnly":true,"fields":[
            {"name":"label","shape":{"kind":"nullable","of":{"kind":"string"}}},
            {"name":"small","shape":{"kind":"integer","min":0,"max":255}},
            {"name":"wide","shape":{"kind":"integer","min":-9223372036854775808,
                                    "max":9223372036854775807}},
            {"name":"ratio","shape":{"kind":"number"}},
            {"name":"flag","shape":{"kind":"boolean"}},
            {"name":"strict","shape":{"kind":"enum","name":"Mode","objectForm":false}},
            {"name":"either","shape":{"kind":"nullable",
                                      "of":{"kind":"enum","name":"Mode","objectForm":true}}},
            {"name":"items","shape":{"kind":"array","of":{"kind":"record","name":"Inner"}}},
            {"name":"single","shape":{"kind":"record","name":"Inner"}},
            {"name":"extra","shape":{"kind":"unknown"}}]},
        {"kind":"enum","name":"Mode","values":["off","on"]},
        {"kind":"record","name":"Inner","objectOnly":false,"fields":[
            {"name":"id","shape":{"kind":"string"}}]}])"));
    EXPECT_TRUE(catalog.conflicts().empty());
}

// The shape of T alone, with a catalog of its own.
template <class T>
JsonValue shape_alone(tamsel::core::JsonEnumForm form = tamsel::core::JsonEnumForm::String) {
    // Local, so the definitions gathered on the way are dropped and just the returned shape can be
    // checked.
    JsonShapeCatalog catalog;
    return tamsel::core::json_shape<T>(catalog, form);
}

TEST(JsonShape, DescribesTheShapesOfPlainTypesAndOfNothing) {
    // In the last case the form handed in with a vector reaches its element type, so the enum
    // inside says "objectForm":true.
    const struct {
        JsonValue shape;
        std::string_view expected;
    } cases[] = {
        {shape_alone<void>(), R"({"kind":"null"})"},
        {shape_alone<tamsel::core::SecretString>(), R"({"kind":"string"})"},
        {shape_alone<std::vector<std::optional<std::int32_t>>>(),
         R"({"kind":"array","of":{"kind":"nullable","of":{"kind":"integer","min":-2147483648,
             "max":2147483647}}})"},
        {shape_alone<std::vector<Mode>>(tamsel::core::JsonEnumForm::StringOrObject),
         R"({"kind":"array","of":{"kind":"enum","name":"Mode","objectForm":true}})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.shape, json(c.expected)) << c.expected;
}

TEST(JsonShape, KeepsEachDefinitionOnceAcrossDescriptionsAndReportsANameGivenTwice) {
    JsonShapeCatalog catalog;
    (void)tamsel::core::json_shape<Inner>(catalog);
    (void)tamsel::core::json_shape<std::vector<Inner>>(catalog);
    // The vector's shape refers to the Inner already in the catalog, so the count stays at 1.
    EXPECT_EQ(catalog.definitions().size(), 1u);
    EXPECT_TRUE(catalog.conflicts().empty());

    (void)tamsel::core::json_shape<Clash>(catalog);
    EXPECT_EQ(catalog.definitions().size(), 2u);  // Inner, Clash; the second "Inner" is not added
    EXPECT_EQ(catalog.conflicts(), std::vector<std::string>{"Inner"});
}

TEST(JsonShape, DescribesAHeldTreeAsItsFormWhileItStillMapsAsAnyValue) {
    JsonShapeCatalog catalog;
    (void)tamsel::core::json_shape<Holder>(catalog);
    // Describing held adds Inner's definition after Holder's own, though no member of Holder has
    // the type Inner.
    EXPECT_EQ(JsonValue(catalog.definitions()), json(R"([
        {"kind":"record","name":"Holder","objectOnly":false,"fields":[
            {"name":"held","shape":{"kind":"record","name":"Inner"}}]},
        {"kind":"record","name":"Inner","objectOnly":false,"fields":[
            {"name":"id","shape":{"kind":"string"}}]}])"));

    // The description changes nothing of the mapping: the field takes and gives any value.
    auto read = tamsel::core::read_record<Holder>(R"({"held":[1,"two"]})");
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(tamsel::core::to_json(*read), json(R"({"held":[1,"two"]})"));
}

}  // namespace
