/*
 * Checks the JSON writer in its compact and its indented file form. A value goes in either as a
 * JsonValue tree or as a mapped type, which is written straight from its fields; through_tree
 * turns the same value into a tree first, and the two ways must agree in text and in error
 * message. The constants windows_settings and sample_drawing are copied by tests that need a
 * variant. The one piece of mutable shared state is the counter in Label's codec, which must be
 * reset before it is compared.
 */
#include "core/json_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json_reader.hpp"

namespace {

enum class CloseBehavior { KeepOpen, Minimize, Close };
enum class Language { Ru };

struct Settings {
    std::optional<std::string> gameDirectory;
    std::uint64_t ramMb = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool fullscreen = false;
    CloseBehavior closeBehavior = CloseBehavior::KeepOpen;
    Language language = Language::Ru;
    // A one-byte integer that must come out as the number 8 and not as a character.
    std::uint8_t downloadConcurrency = 0;
};

// Records of every kind of field, for the writer that writes records without a tree.
struct Point {
    std::int32_t x = 0;
    double weight = 0;
};

// A type whose codec gives a tree only.
struct Label {
    std::string text;
};

// A type whose codec also writes its text itself.
struct Mark {
    std::string text;
};

// Puts the different ways of writing side by side: nested records, optionals, enums, a codec that
// gives just a tree, codecs that write text themselves, and a ready-made tree. A new field needs
// an entry in JsonRecord<Drawing> and in the expected text of the exact-size test.
struct Drawing {
    std::string name;
    std::vector<Point> points;
    std::optional<Point> origin;
    std::optional<std::vector<CloseBehavior>> behaviors;
    Label label;
    Mark mark;
    std::map<std::string, Point> named;
    tamsel::core::JsonValue extra;
};

}  // namespace

namespace tamsel::core {

// Holds a values table alone; writing an enum needs no name constant. A value outside the table is
// written as null, as the cast 9 in sample_drawing shows.
template <>
struct JsonEnum<CloseBehavior> {
    static constexpr std::pair<CloseBehavior, std::string_view> values[] = {
        {CloseBehavior::KeepOpen, "keep-open"},
        {CloseBehavior::Minimize, "minimize"},
        {CloseBehavior::Close, "close"}};
};

template <>
struct JsonEnum<Language> {
    static constexpr std::pair<Language, std::string_view> values[] = {{Language::Ru, "ru"}};
};

template <>
struct JsonRecord<Settings> {
    // Keys are written in tuple order, which the byte-exact test below depends on; the order of
    // the struct's members has no part in it.
    static constexpr auto fields = std::make_tuple(
        json_field("gameDirectory", &Settings::gameDirectory),
        json_field("ramMb", &Settings::ramMb), json_field("width", &Settings::width),
        json_field("height", &Settings::height), json_field("fullscreen", &Settings::fullscreen),
        json_field("closeBehavior", &Settings::closeBehavior),
        json_field("language", &Settings::language),
        json_field("downloadConcurrency", &Settings::downloadConcurrency));
};

template <>
struct JsonRecord<Point> {
    static constexpr auto fields =
        std::make_tuple(json_field("x", &Point::x), json_field("weight", &Point::weight));
};

template <>
struct JsonCodec<Label> {
    static std::expected<Label, JsonError> read(const JsonValue& json) {
        return Label{json.as_string()};
    }
    // Counted, so a test can tell how often a write makes the tree.
    static inline int trees_made = 0;
    // Wraps the text in an array, so a bad string is reported at $.label[0] and not at $.label.
    static JsonValue write(const Label& label) {
        ++trees_made;
        return JsonValue(JsonArray{JsonValue(label.text)});
    }
};

template <>
struct JsonCodec<Mark> {
    static std::expected<Mark, JsonError> read(const JsonValue& json) {
        return Mark{json.as_string()};
    }
    // Must describe the same object as write_text: through_tree comes here, the direct writer goes
    // there, and the tests compare the two.
    static JsonValue write(const Mark& mark) {
        return JsonValue(JsonObject{{"m", JsonValue(mark.text)}});
    }
    // Returns an error, or nullopt on success. The error names just the part of the path this
    // codec knows, the key m; the enclosing record's key goes in front, giving $.mark.m.
    static std::optional<JsonError> write_text(JsonText& out, const Mark& mark) {
        // put copies its text unescaped, so the braces, quotes and key have to be valid JSON as
        // spelled; string adds the quotes and escapes, and returns false for text that is not
        // UTF-8.
        out.put("{\"m\":");
        if (!out.string(mark.text)) return detail::under_key(detail::invalid_utf8_text(), "m");
        out.put('}');
        return std::nullopt;
    }
};

// The map is written as the object of its members, the way a codec of a map would give it.
template <>
struct JsonCodec<std::map<std::string, Point>> {
    // Fails on any input; the tests write drawings but do not read them back into the type.
    static std::expected<std::map<std::string, Point>, JsonError> read(const JsonValue&) {
        return std::unexpected(JsonError{"not read here"});
    }
    static JsonValue write(const std::map<std::string, Point>& points) {
        JsonObject members;
        for (const auto& [name, point] : points) members.push_back({name, to_json(point)});
        return JsonValue(std::move(members));
    }
    static std::optional<JsonError> write_text(JsonText& out,
                                               const std::map<std::string, Point>& points) {
        return write_members_text(out, points);
    }
};

template <>
struct JsonRecord<Drawing> {
    static constexpr auto fields = std::make_tuple(
        json_field("name", &Drawing::name), json_field("points", &Drawing::points),
        json_field("origin", &Drawing::origin), json_field("behaviors", &Drawing::behaviors),
        json_field("label", &Drawing::label), json_field("mark", &Drawing::mark),
        json_field("named", &Drawing::named), json_field("extra", &Drawing::extra));
};

namespace {

using namespace std::string_literals;

// Chosen for edge cases: text that needs escaping, the largest int32, a negative zero, an
// exponent, an enum value of 9 that has no entry in the table, and map keys listed in reverse,
// which std::map sorts so that the one starting with a is written before b.
const Drawing sample_drawing{
    .name = "d\u00e9\n\"q\"",
    .points = {Point{-3, 0.5}, Point{7, 1e300}, Point{0, -0.0}},
    .origin = Point{2147483647, 180.0},
    .behaviors = std::vector<CloseBehavior>{CloseBehavior::Close, CloseBehavior::Minimize,
                                            static_cast<CloseBehavior>(9)},
    .label = Label{"l\x01"},
    .mark = Mark{"m/\\"},
    .named = {{"b", Point{1, 2}}, {"a\t", Point{-1, -2}}},
    .extra = JsonValue(JsonObject{{"k", JsonValue(JsonArray{JsonValue(nullptr)})}}),
};

// The text of the tree of the value: what the writer without a tree must give.
template <class T>
std::expected<std::string, JsonError> through_tree(const T& value) {
    return write_json_compact(to_json(value));
}

const Settings windows_settings{
    .gameDirectory = "C:\\Users\\\xD0\x98\xD0\xB3\xD0\xBE\xD1\x80\xD1\x8C\\Games \"beta\"",
    .ramMb = 4096,
    .width = 1920,
    .height = 1080,
    .fullscreen = false,
    .closeBehavior = CloseBehavior::KeepOpen,
    .language = Language::Ru,
    .downloadConcurrency = 8,
};

TEST(JsonWriter, SettingsFileFormIsByteExact) {
    const auto text = write_json_file_form(windows_settings);
    ASSERT_TRUE(text.has_value()) << text.error().message;
    // Two spaces of indent per level, one space after the colon and no newline after the closing
    // brace.
    EXPECT_EQ(*text,
              "{\n"
              "  \"gameDirectory\": \"C:\\\\Users\\\\\xD0\x98\xD0\xB3\xD0\xBE\xD1\x80\xD1\x8C"
              "\\\\Games \\\"beta\\\"\",\n"
              "  \"ramMb\": 4096,\n"
              "  \"width\": 1920,\n"
              "  \"height\": 1080,\n"
              "  \"fullscreen\": false,\n"
              "  \"closeBehavior\": \"keep-open\",\n"
              "  \"language\": \"ru\",\n"
              "  \"downloadConcurrency\": 8\n"
              "}");

    Settings unset = windows_settings;
    // An unset optional is written as null; the key is not left out.
    unset.gameDirectory.reset();
    EXPECT_TRUE(write_json_file_form(unset)->starts_with("{\n  \"gameDirectory\": null,\n"));
}

TEST(JsonWriter, CompactFormHasNoWhiteSpace) {
    Settings unset = windows_settings;
    unset.gameDirectory.reset();
    // An expected compares equal to a string just when it holds a value equal to it, so an error
    // fails here without a separate check.
    EXPECT_EQ(write_json_compact(unset),
              R"({"gameDirectory":null,"ramMb":4096,"width":1920,"height":1080,)"
              R"("fullscreen":false,"closeBehavior":"keep-open","language":"ru",)"
              R"("downloadConcurrency":8})");
}

TEST(JsonWriter, NestedValuesInBothForms) {
    const JsonValue tree(JsonObject{
        {"a", JsonValue(JsonArray{JsonValue(std::uint64_t{1}),
                                  JsonValue(JsonObject{{"b", JsonValue(nullptr)}}),
                                  JsonValue(JsonArray{})})},
        {"c", JsonValue(JsonObject{})},
        {"c", JsonValue(true)},  // stored order is kept, repeated keys included
    });
    EXPECT_EQ(write_json_compact(tree), R"({"a":[1,{"b":null},[]],"c":{},"c":true})");
    EXPECT_EQ(write_json_file_form(tree),
              "{\n"
              "  \"a\": [\n"
              "    1,\n"
              "    {\n"
              "      \"b\": null\n"
              "    },\n"
              "    []\n"
              "  ],\n"
              "  \"c\": {},\n"
              "  \"c\": true\n"
              "}");

    // Empty containers stay on one line, while a single element is enough to break an array over
    // lines.
    const std::pair<JsonValue, const char*> tops[] = {
        {JsonValue(JsonObject{}), "{}"},
        {JsonValue(JsonArray{}), "[]"},
        {JsonValue("x"), "\"x\""},
        {JsonValue(JsonArray{JsonValue(false)}), "[\n  false\n]"},
    };
    for (const auto& [value, text] : tops) EXPECT_EQ(write_json_file_form(value), text);
}

TEST(JsonWriter, EscapesOnlyQuotesBackslashesAndControlBytes) {
    const std::pair<std::string, std::string> cases[] = {
        {"\"\\", R"("\"\\")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {"\0\x01\x1f\x0b"s, R"("\u0000\u0001\u001f\u000b")"},
        {"a/b\x7F", "\"a/b\x7F\""},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5\""},
        {"", R"("")"},
    };
    for (const auto& [raw, written] : cases) {
        EXPECT_EQ(write_json_compact(JsonValue(raw)), written);
    }

    // Every ASCII byte survives a write and a strict read.
    std::string all;
    // Stops below 0x80 because a lone byte from there up is not valid UTF-8 and would make the
    // write fail. The 128 characters serve as key and as value, so escaping is checked in both
    // places.
    for (int c = 0; c < 0x80; ++c) all += static_cast<char>(c);
    const auto text = write_json_compact(JsonValue(JsonObject{{all, JsonValue(all)}}));
    ASSERT_TRUE(text.has_value()) << text.error().message;
    const auto back = parse_json(*text);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, JsonValue(JsonObject{{all, JsonValue(all)}}));
}

TEST(JsonWriter, IntegersInDecimalAndDoublesAsShortestDecimals) {
    // The integer limits show that integers are not passed through a double, which would round
    // 18446744073709551615 to 18446744073709551616. 9999999999999998.0 and 1e16 are neighbouring
    // doubles, so they pin the switch to exponents exactly, and 5e-324 is the smallest positive
    // double.
    const std::pair<JsonValue, const char*> cases[] = {
        {JsonValue(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        {JsonValue(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {JsonValue(std::uint64_t{0}), "0"},
        // An integral double keeps one fractional zero; a zero keeps its sign.
        {JsonValue(180.0), "180.0"},
        {JsonValue(0.0), "0.0"},
        {JsonValue(-0.0), "-0.0"},
        {JsonValue(0.1), "0.1"},
        {JsonValue(-2.5), "-2.5"},
        {JsonValue(123456.789), "123456.789"},
        // Plain decimals from 1e-5 up to, not including, 1e16; exponents outside.
        {JsonValue(1e-5), "0.00001"},
        {JsonValue(1.5e-7), "1.5e-7"},
        {JsonValue(9999999999999998.0), "9999999999999998.0"},
        {JsonValue(1e16), "1e16"},
        {JsonValue(1.25e300), "1.25e300"},
        {JsonValue(5e-324), "5e-324"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(write_json_compact(value), text);
        EXPECT_EQ(write_json_file_form(value), text);
    }
}

TEST(JsonWriter, RefusesWhatJsonCannotHoldAndSaysWhere) {
    // Each message begins with a path from the root $: .a for a member, [1] for an element counted
    // from 0, and ["\xFF"] for a key that is not a plain name, where the fault lies in the key
    // itself. \xC3 opens a two-byte character that \x28 cannot continue.
    const std::pair<JsonValue, const char*> cases[] = {
        {JsonValue(
             JsonObject{{"a", JsonValue(JsonArray{JsonValue(1.0), JsonValue(std::nan(""))})}}),
         "$.a[1]: NaN and infinities cannot be written as JSON"},
        {JsonValue(std::numeric_limits<double>::infinity()),
         "$: NaN and infinities cannot be written as JSON"},
        {JsonValue(JsonArray{JsonValue("\xC3\x28")}), "$[0]: string is not valid UTF-8"},
        {JsonValue(JsonObject{{"ok", JsonValue(JsonObject{{"\xFF", JsonValue(nullptr)}})}}),
         "$.ok[\"\xFF\"]: string is not valid UTF-8"},
    };
    for (const auto& [value, message] : cases) {
        for (const auto& result : {write_json_compact(value), write_json_file_form(value)}) {
            ASSERT_FALSE(result.has_value()) << message;
            EXPECT_EQ(result.error().message, message);
        }
    }

    Settings bad = windows_settings;
    bad.gameDirectory = "\xED\xA0\x80";  // an encoded surrogate: not UTF-8
    EXPECT_FALSE(write_json_file_form(bad).has_value());
}

TEST(JsonWriter, RecordsWrittenWithoutATreeGiveTheTreesTextAtItsExactSize) {
    Drawing empty;
    Drawing sparse = sample_drawing;
    sparse.origin.reset();
    sparse.behaviors.reset();
    sparse.points.clear();
    sparse.named.clear();
    const std::pair<const char*, Drawing> drawings[] = {
        {"every field set", sample_drawing},
        {"nulls and empty lists", sparse},
        {"defaults", empty},
    };
    for (const auto& [name, drawing] : drawings) {
        const auto text = write_json_compact(drawing);
        ASSERT_TRUE(text.has_value()) << name << ": " << text.error().message;
        EXPECT_EQ(*text, through_tree(drawing)) << name;
        // A std::string does not report less capacity than an empty one, because of its inline
        // buffer, so the larger of the two numbers is the exact size for a short text as well.
        EXPECT_EQ(text->capacity(), std::max(text->size(), std::string().capacity())) << name;
    }
    // Pins the text itself, since the comparison with the tree would still hold if both ways went
    // wrong alike. The unknown enum value appears as null, and -2 as -2.0 because weight is a
    // double.
    EXPECT_EQ(
        write_json_compact(sample_drawing),
        "{\"name\":\"d\xC3\xA9\\n\\\"q\\\"\","
        R"("points":[{"x":-3,"weight":0.5},{"x":7,"weight":1e300},)"
        R"({"x":0,"weight":-0.0}],"origin":{"x":2147483647,"weight":180.0},)"
        R"("behaviors":["close","minimize",null],"label":["l\u0001"],"mark":{"m":"m/\\"},)"
        R"("named":{"a\t":{"x":-1,"weight":-2.0},"b":{"x":1,"weight":2.0}},"extra":{"k":[null]}})");

    // A tree's text, in either form, is allocated at its exact size too.
    const JsonValue tree = to_json(sample_drawing);
    for (const auto& text : {write_json_compact(tree), write_json_file_form(tree)}) {
        ASSERT_TRUE(text.has_value()) << text.error().message;
        EXPECT_EQ(text->capacity(), text->size());
    }
}

TEST(JsonWriter, ACodecsTreeIsMadeOnceForBothPassesOfAWrite) {
    // A map's codec without a text of its own makes a tree of the whole map: making it again for
    // the second pass would double the time a large state takes to write.
    const std::vector<Label> labels{Label{"a"}, Label{"b"}, Label{"\xC3\xA9"}};
    // Other tests that write a Label in the same process raise the counter too, so it has to start
    // from zero here.
    JsonCodec<Label>::trees_made = 0;
    EXPECT_EQ(write_json_compact(labels), "[[\"a\"],[\"b\"],[\"\xC3\xA9\"]]");
    // Three labels, one tree each; a second tree per label for the second pass would make 6.
    EXPECT_EQ(JsonCodec<Label>::trees_made, 3);
}

TEST(JsonWriter, RecordsWrittenWithoutATreeFailWhereTheTreeWould) {
    const auto changed = [](auto change) {
        Drawing drawing = sample_drawing;
        change(drawing);
        return drawing;
    };
    // The changes rely on what sample_drawing holds: origin is set and points has an index 1.
    // Assigning to named with a new key inserts it, so "c" is written after the two valid entries.
    const std::pair<Drawing, const char*> cases[] = {
        {changed([](Drawing& d) { d.name = "\xC3\x28"; }), "$.name: string is not valid UTF-8"},
        {changed([](Drawing& d) { d.points[1].weight = std::nan(""); }),
         "$.points[1].weight: NaN and infinities cannot be written as JSON"},
        {changed([](Drawing& d) { d.origin->weight = -std::numeric_limits<double>::infinity(); }),
         "$.origin.weight: NaN and infinities cannot be written as JSON"},
        {changed([](Drawing& d) { d.label.text = "\xFF"; }),
         "$.label[0]: string is not valid UTF-8"},
        {changed([](Drawing& d) { d.mark.text = "\xFF"; }), "$.mark.m: string is not valid UTF-8"},
        {changed([](Drawing& d) { d.named["\xFF"] = Point{}; }),
         "$.named[\"\xFF\"]: string is not valid UTF-8"},
        {changed([](Drawing& d) { d.named["c"].weight = std::nan(""); }),
         "$.named.c.weight: NaN and infinities cannot be written as JSON"},
        {changed([](Drawing& d) {
             // An overlong encoding of the slash, which UTF-8 forbids.
             d.extra = JsonValue(JsonObject{{"k", JsonValue(JsonArray{JsonValue("\xC0\xAF")})}});
         }),
         "$.extra.k[0]: string is not valid UTF-8"},
        // The first failure in the text's order decides.
        {changed([](Drawing& d) {
             // The weight is spoiled first, yet name is written before points, so the error is the
             // one at $.name.
             d.points[0].weight = std::nan("");
             d.name = "\xFF";
         }),
         "$.name: string is not valid UTF-8"},
    };
    for (const auto& [drawing, message] : cases) {
        const auto direct = write_json_compact(drawing);
        // Stops before error() is called on a result that holds a value, which is undefined.
        ASSERT_FALSE(direct.has_value()) << message;
        EXPECT_EQ(direct.error().message, message);
        const auto tree = through_tree(drawing);
        ASSERT_FALSE(tree.has_value()) << message;
        EXPECT_EQ(tree.error().message, message);
    }
}

TEST(JsonWriter, WrittenTextReadsBackToTheSameTree) {
    // Covers an empty key, a repeated key, empty and nested containers, and both ends of the
    // integer range; the largest one would change if it went through a double.
    const auto tree = parse_json(
        R"({"s":"\u00e9\n\"","n":[0,-1,18446744073709551615,-9223372036854775808,0.5,1e300],)"
        R"("o":{"":{},"k":[[],[null,true,false]]},"o":1})");
    ASSERT_TRUE(tree.has_value()) << tree.error().message;
    for (const auto& text : {write_json_compact(*tree), write_json_file_form(*tree)}) {
        ASSERT_TRUE(text.has_value()) << text.error().message;
        EXPECT_EQ(parse_json(*text), *tree) << *text;
    }
}

}  // namespace
}  // namespace tamsel::core
