/*
 * Holds two JSON readers to the same grammar, value classes and trees. Most tests loop over a
 * table that calls either reader through one function type, with the depth limit passed in, so a
 * case is written once and run twice. A corpus with one-byte edits then sets the two side by side
 * and catches disagreements the hand-written cases do not name. The last tests cover the library
 * reader's streamed parse, in which the members of one chosen object go to a callback and the tree
 * keeps that object empty.
 */
#include "core/json_reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tamsel::core {
namespace {

using namespace std::string_literals;
using Type = JsonValue::Type;

// Depth 2 gives "[[]]". Depth 0 gives an empty text, which is no document at all.
std::string nested_arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// Both readers: the library's, and the launcher's own for documents that hold secrets. Every case
// of a plain parse holds for each.
using Parse = std::expected<JsonValue, JsonError> (*)(std::string_view, std::size_t);
// Lambdas without captures convert to the plain function pointer. Both pass the depth on, so
// neither reader falls back on a limit of its own.
const std::pair<const char*, Parse> readers[] = {
    {"library reader",
     [](std::string_view text, std::size_t depth) { return parse_json(text, depth); }},
    {"secret reader",
     [](std::string_view text, std::size_t depth) { return parse_secret_json(text, depth); }},
};

struct AcceptCase {
    const char* name;
    std::string text;
    Type type;
};

// The class follows the written form as well as the value. Integers without a sign are Unsigned up
// to 2^64 - 1, negative ones are Signed down to -2^63, and "-0" is Signed because of its sign. An
// integer past either end becomes a Double, as does any number with a fraction or an exponent, so
// "1e2" is not an integer here.
TEST(JsonReader, AcceptsWithTheRightValueClass) {
    const AcceptCase cases[] = {
        {"null", "null", Type::Null},
        {"bool", "true", Type::Bool},
        {"zero", "0", Type::Unsigned},
        {"u64 max", "18446744073709551615", Type::Unsigned},
        {"u64 max + 1", "18446744073709551616", Type::Double},
        {"minus zero", "-0", Type::Signed},
        {"i64 min", "-9223372036854775808", Type::Signed},
        {"i64 min - 1", "-9223372036854775809", Type::Double},
        {"fraction", "1.0", Type::Double},
        {"exponent", "1e2", Type::Double},
        {"minus zero fraction", "-0.0", Type::Double},
        {"string", R"("a\u00e9\ud83c\udfb5")", Type::String},
        {"surrounding white space", " \t\r\n{}\n\r\t ", Type::Object},
        {"depth 128", nested_arrays(128), Type::Array},
        {"objects to depth 128",
         [] {
             // 127 objects around one empty array make 128 levels, the deepest nesting that is
             // accepted.
             std::string s;
             for (int i = 0; i < 127; ++i) s += R"({"k":)";
             s += "[]";
             for (int i = 0; i < 127; ++i) s += "}";
             return s;
         }(),
         Type::Object},
    };
    for (const auto& [reader, parse] : readers) {
        SCOPED_TRACE(reader);
        for (const auto& c : cases) {
            const auto parsed = parse(c.text, json_max_depth);
            ASSERT_TRUE(parsed.has_value()) << c.name << ": " << parsed.error().message;
            EXPECT_EQ(parsed->type(), c.type) << c.name;
        }
    }
}

// The texts with a NUL carry the s suffix, which keeps the NUL and what follows it in the string;
// as a bare literal "1\0" would shrink to "1" and be accepted. Form feed, vertical tab and the
// non-breaking space count as white space elsewhere, but JSON allows just space, tab, line feed
// and carriage return.
TEST(JsonReader, RefusesAndSaysWhy) {
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"only white space", " \n"},
        {"byte-order mark", "\xEF\xBB\xBF{}"},
        {"NUL after value", "{\"a\":1}\0junk"s},
        {"NUL inside string", "\"a\0b\""s},
        {"trailing NUL", "1\0"s},
        {"depth 129", nested_arrays(129)},
        {"trailing text", "{} x"},
        {"second value", "1 2"},
        {"form feed before", "\f1"},
        {"form feed after", "1\f"},
        {"vertical tab", "1\v"},
        {"non-breaking space", "1\xC2\xA0"},
        {"lone high surrogate", R"("\ud800")"},
        {"lone low surrogate", R"("\udc00")"},
        {"invalid UTF-8", "\"\xC3\x28\""},
        {"overlong UTF-8", "\"\xC0\xAF\""},
        {"UTF-8 surrogate", "\"\xED\xA0\x80\""},
        {"raw control character", "\"a\x01\""},
        {"raw line feed", "\"a\nb\""},
        {"overflowing double", "1e400"},
        {"leading zero", "01"},
        {"leading plus", "+1"},
        {"trailing comma", "[1,]"},
        {"single quotes", "'a'"},
        {"comment", "1 // no"},
        {"NaN literal", "NaN"},
        {"unterminated", R"({"a":)"},
    };
    for (const auto& [reader, parse] : readers) {
        SCOPED_TRACE(reader);
        for (const auto& [name, text] : cases) {
            const auto parsed = parse(text, json_max_depth);
            ASSERT_FALSE(parsed.has_value()) << name;
            // A refusal has to come with a reason, and the reason has to fit on one line.
            EXPECT_FALSE(parsed.error().message.empty()) << name;
            EXPECT_EQ(parsed.error().message.find('\n'), std::string::npos) << name;
        }
    }
}

TEST(JsonReader, MessagesNeverQuoteDocumentText) {
    // The parser's "last read" token would carry the start of a broken password.
    for (const auto& [reader, parse] : readers) {
        SCOPED_TRACE(reader);
        // Each text breaks inside the password or right after it: a bad escape, a missing end, a
        // raw control character, a lead byte without its continuation, a lone surrogate, a value
        // without quotes.
        for (const char* text : {R"({"password":"hunter2\x"})", R"({"password":"hunter2)",
                                 "{\"password\":\"hunter2\x01\"}", "{\"password\":\"hunter2\xC3\"}",
                                 R"({"password":"hunter2\ud800"})", "{\"password\":hunter2}"}) {
            const auto parsed = parse(text, json_max_depth);
            ASSERT_FALSE(parsed.has_value()) << text;
            // Searching for "hunter" without the digit also catches a message that quotes the
            // password cut short.
            EXPECT_EQ(parsed.error().message.find("hunter"), std::string::npos)
                << parsed.error().message;
        }
    }
}

TEST(JsonReader, NumbersKeepTheirExactValues) {
    for (const auto& [reader, parse] : readers) {
        SCOPED_TRACE(reader);
        // Hides the library function of the same name, so that the lines below run through
        // whichever reader the loop has reached.
        const auto parse_json = [parse](std::string_view text) {
            return parse(text, json_max_depth);
        };
        EXPECT_EQ(parse_json("18446744073709551615")->as_unsigned(), 18446744073709551615u);
        EXPECT_EQ(parse_json("-9223372036854775808")->as_signed(), INT64_MIN);
        EXPECT_EQ(parse_json("-0")->as_signed(), 0);
        EXPECT_EQ(parse_json("18446744073709551616")->as_double(), 18446744073709551616.0);
        EXPECT_EQ(parse_json("4e3")->as_double(), 4000.0);
        // -0.0 == 0.0 holds, so the sign of a zero can be seen only through signbit.
        EXPECT_TRUE(std::signbit(parse_json("-0.0")->as_double()));
        // At the ends of the doubles: the largest and the smallest, and below that zero (of the
        // number's sign), while anything larger is refused.
        EXPECT_EQ(parse_json("1.7976931348623157e308")->as_double(), 1.7976931348623157e308);
        // The smallest double is about 4.94e-324, and 4.9e-324 rounds to it. The next line's
        // 0.0001e-320 is 1e-324, less than half of that, and rounds to zero.
        EXPECT_EQ(parse_json("4.9e-324")->as_double(), 4.9406564584124654e-324);
        EXPECT_EQ(parse_json("0.0001e-320")->as_double(), 0.0);
        EXPECT_FALSE(std::signbit(parse_json("1e-400")->as_double()));
        EXPECT_TRUE(std::signbit(parse_json("-1e-400")->as_double()));
        // These exponents do not fit a 64-bit integer, yet the outcome is still settled: a huge
        // negative one gives zero, and a zero mantissa stays zero whatever the exponent.
        EXPECT_EQ(parse_json("-1e-99999999999999999999999")->as_double(), 0.0);
        EXPECT_EQ(parse_json("0e99999999999999999999999")->as_double(), 0.0);
        // Past the largest double by more than half a step, so rounding would give infinity, which
        // is refused. -1000e306 is -1e309 and fails for the same reason.
        EXPECT_FALSE(parse_json("1.7976931348623159e308"));
        EXPECT_FALSE(parse_json("-1000e306"));
        EXPECT_FALSE(parse_json("0.00001e99999999999999999999999"));
    }
}

TEST(JsonReader, KeepsMembersInDocumentOrderWithRepeatedKeys) {
    // Both members named "b" are expected, in their places. The numbers are built in the classes
    // the reader gives, Unsigned for 1 and Signed for -1.
    const JsonValue expected(JsonObject{
        {"b", JsonValue(std::uint64_t{1})},
        {"a", JsonValue(JsonArray{JsonValue(true), JsonValue(nullptr), JsonValue("x")})},
        {"b", JsonValue(JsonObject{{"c", JsonValue(std::int64_t{-1})}})},
    });
    for (const auto& [reader, parse] : readers) {
        SCOPED_TRACE(reader);
        const auto parsed = parse(R"({"b":1,"a":[true,null,"x"],"b":{"c":-1}})", json_max_depth);
        ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
        EXPECT_EQ(*parsed, expected);
    }
}

TEST(JsonReader, NestedContainersKeepTheirOwnMembersAndElements) {
    // Objects inside arrays inside objects, each closing with its own keys and values, some
    // empty and some repeating a key of another level.
    const std::string text =
        R"({"a":{"b":[{"c":1,"a":{}},{"e":[{}],"c":"x"}],"f":2},"g":[],"a":[[1],{}]})";
    // The key "a" stands twice in the root and once two objects further in. A reader that mixed up
    // the members of open containers would attach one of them to the wrong parent or drop it as a
    // repeat.
    const JsonValue one(std::uint64_t{1});
    const JsonValue expected(JsonObject{
        {"a",
         JsonValue(JsonObject{
             {"b", JsonValue(JsonArray{
                       JsonValue(JsonObject{{"c", one}, {"a", JsonValue(JsonObject{})}}),
                       JsonValue(JsonObject{{"e", JsonValue(JsonArray{JsonValue(JsonObject{})})},
                                            {"c", JsonValue("x")}}),
                   })},
             {"f", JsonValue(std::uint64_t{2})},
         })},
        {"g", JsonValue(JsonArray{})},
        {"a", JsonValue(JsonArray{JsonValue(JsonArray{one}), JsonValue(JsonObject{})})},
    });
    for (const auto& [reader, parse] : readers) {
        SCOPED_TRACE(reader);
        const auto parsed = parse(text, json_max_depth);
        ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
        EXPECT_EQ(*parsed, expected);
    }
}

TEST(JsonReader, HoldsNoSpareRoomInItsContainersOrStrings) {
    // A manifest of 200,000 entries is held as such a tree: room for eight values in an entry of
    // six, or a digest's string grown to 120 bytes, would cost megabytes.
    const std::string digest(64, 'f');
    std::string text = "[";
    for (int i = 0; i < 100; ++i) {
        if (i > 0) text += ',';
        // An entry reads ["a/0",1,digest,"u",{"k":digest,"l":[1,2,3]},false]: six values, with the
        // object at index 4.
        text += R"(["a/)" + std::to_string(i) + R"(",1,")" + digest + R"(","u",{"k":")" + digest +
                R"(","l":[1,2,3]},false])";
    }
    text += "]";
    for (const auto& [reader, parse] : readers) {
        SCOPED_TRACE(reader);
        const auto parsed = parse(text, json_max_depth);
        ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
        const auto& entries = parsed->as_array();
        ASSERT_EQ(entries.size(), 100u);
        EXPECT_EQ(entries.capacity(), entries.size());
        for (const auto& entry : entries) {
            const auto& values = entry.as_array();
            ASSERT_EQ(values.size(), 6u);
            EXPECT_EQ(values.capacity(), values.size());
            EXPECT_EQ(values[2].as_string(), digest);
            // Capacity is checked on the 64-character digests and not on strings such as "u",
            // because a short string usually lives in a buffer inside the string object, whose
            // capacity exceeds its length.
            EXPECT_EQ(values[2].as_string().capacity(), digest.size());
            const auto& members = values[4].as_object();
            EXPECT_EQ(members.capacity(), members.size());
            EXPECT_EQ(members[0].value.as_string().capacity(), digest.size());
            EXPECT_EQ(members[1].value.as_array().capacity(), 3u);
        }
    }
}

TEST(JsonReader, DecodesEscapesToUtf8) {
    for (const auto& [reader, parse] : readers) {
        SCOPED_TRACE(reader);
        const auto parsed =
            parse(R"("\"\\\/\b\f\n\r\t\u0000\u00e9\uFFFF\ud83c\udfb5")", json_max_depth);
        ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
        EXPECT_EQ(parsed->as_string(), "\"\\/\b\f\n\r\t\0\xC3\xA9\xEF\xBF\xBF\xF0\x9F\x8E\xB5"s);
    }
}

// The text of a document in a failure message: bytes outside printable ASCII as \xNN.
std::string shown(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        // Where char is signed, 0xC3 would be negative and the shift below would index before the
        // digits.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            out += c;
        } else {
            out += "\\x";
            out += digits[byte >> 4];
            out += digits[byte & 0xF];
        }
    }
    return out;
}

// A corpus holding every form of the grammar, and every document one byte away from it (each
// byte removed, replaced or preceded by one of the bytes that matter to a reader, and each
// prefix): the two readers take the same of them, as the same trees, and refuse the rest.
TEST(JsonReader, TheSecretReaderTakesAndRefusesWhatTheLibraryReaderDoes) {
    // The UTF-8 document ends its runs at the edges of the encoding: U+D7FF, U+FFFF and U+10FFFF.
    // One changed byte crosses them, as when ED 9F BF becomes ED BF BF, an encoded surrogate. The
    // number documents sit at the limits of their classes in the same way.
    const std::string corpus[] = {
        R"({"account":{"id":"3a5b7c9d-1e2f-4a6b-8c0d-e1f2a3b4c5d6","username":"w_1"},)"
        R"("accessToken":"aA0-._","n":[0,-0,7,-7,1.5e3,-2E-2,0.25E+1]})",
        R"([true,false,null,"\"\\\/\b\f\n\r\t\u00e9\uD83C\udfb5",{},[],{"":""},[[]]])",
        "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5 \xED\x9F\xBF \xEF\xBF\xBF "
        "\xF4\x8F\xBF\xBF\x7F\"",
        " \t\r\n[ 1 , { \"a\" : [ ] } , \"b\" ]\r\n",
        "18446744073709551615",
        "-9223372036854775808",
        "1.7976931348623157e308",
        "4.9e-324",
        "-1e-400",
        "123.456e-7",
        "\"\\u0000\\uDBFF\\uDFFF\"",
        R"([[[{"a":[{}]}]],[]])",
    };
    const char bytes[] = {'"',    '\\',   '/',    '{',    '}',    '[',    ']',    ',',
                          ':',    ' ',    '\t',   '\f',   '\n',   '0',    '1',    '9',
                          '-',    '+',    '.',    'e',    'E',    'u',    'a',    'D',
                          'x',    'n',    't',    '\x01', '\x1F', '\x7F', '\x80', '\xBF',
                          '\xC0', '\xC3', '\xE0', '\xED', '\xF0', '\xF4', '\xF5', '\xFF'};
    std::size_t compared = 0;
    std::size_t differing = 0;
    // Two refusals count as agreement whatever their messages say; two acceptances need equal
    // trees. Once the first half of the test holds, an accepted library result means the secret
    // reader accepted too, so both can be dereferenced. Differences beyond the tenth are still
    // counted but no longer printed.
    const auto compare = [&](const std::string& text) {
        ++compared;
        const auto library = parse_json(text);
        const auto secret = parse_secret_json(text);
        const bool same = library.has_value() == secret.has_value() &&
                          (!library.has_value() || *library == *secret);
        // A few of them are enough to tell what differs.
        if (!same && ++differing <= 10) {
            ADD_FAILURE() << shown(text) << ": the library reader "
                          << (library ? "takes it" : "refuses it (" + library.error().message + ")")
                          << ", the secret reader "
                          << (secret ? "takes it" : "refuses it (" + secret.error().message + ")");
        }
    };
    for (const std::string& document : corpus) {
        compare(document);
        // Each position gives one prefix, one removal, and a replacement and an insertion for each
        // of the 40 bytes: 82 documents. A 20-byte number thus yields 1 + 20 * 82 = 1641
        // comparisons. The prefix at position 0 is the empty text, which both readers must refuse.
        for (std::size_t i = 0; i < document.size(); ++i) {
            compare(document.substr(0, i));
            compare(document.substr(0, i) + document.substr(i + 1));
            for (const char byte : bytes) {
                std::string changed = document;
                changed[i] = byte;
                compare(changed);
                changed = document;
                changed.insert(i, 1, byte);
                compare(changed);
            }
        }
    }
    EXPECT_EQ(differing, 0u) << "of " << compared << " documents";
}

// ---- an object read member by member ------------------------------------------------------------

JsonValue u(std::uint64_t value) {
    return JsonValue(value);
}

// What a streamed parse handed over and what it left in the tree.
struct Streamed {
    // In the order of arrival, repeated keys included; after a refused parse it still holds what
    // came before the refusal.
    std::vector<JsonMember> taken;
    std::expected<JsonValue, JsonError> tree;
};

// Both selectors go into each parse: the key picks a member when the root is an object, the index
// an element when it is an array. With refuse_key set, the callback turns down the first member of
// that name.
Streamed parse_streamed(std::string_view text, std::string_view key, std::size_t index,
                        std::optional<std::string> refuse_key = std::nullopt) {
    Streamed out{{}, JsonValue()};
    const JsonStreamedObject streamed{
        .key = key, .index = index, .take = [&](JsonMember&& member) -> std::optional<JsonError> {
            // The refusal comes before the push, so the refused member does not appear among those
            // taken. Returning nullopt lets the parse go on; returning an error ends it with that
            // error.
            if (refuse_key && member.key == *refuse_key) return JsonError{"refused " + member.key};
            out.taken.push_back(std::move(member));
            return std::nullopt;
        }};
    out.tree = parse_json(text, streamed);
    return out;
}

TEST(JsonReader, HandsOverTheStreamedObjectsMembersAndLeavesItEmpty) {
    const struct {
        const char* what;
        std::string text;
        std::vector<JsonMember> taken;
        JsonValue tree;
    } cases[] = {
        {"the root object's member, repeated keys and nested values whole",
         R"({"a":1,"files":{"x":{"n":[1,{"m":null}]},"y":"s","x":true},"b":{"c":2}})",
         {{"x", JsonObject{{"n", JsonArray{u(1), JsonObject{{"m", nullptr}}}}}},
          {"y", "s"},
          {"x", true}},
         JsonObject{{"a", u(1)}, {"files", JsonObject{}}, {"b", JsonObject{{"c", u(2)}}}}},
        {"the root array's element",
         R"([{"p":1},"files",{"q":2},{"r":3}])",
         {{"q", u(2)}},
         JsonArray{JsonObject{{"p", u(1)}}, "files", JsonObject{}, JsonObject{{"r", u(3)}}}},
        // Only a direct value of the root: the same key deeper down stays in the tree.
        {"the key deeper down",
         R"({"d":{"files":{"z":1}}})",
         {},
         JsonObject{{"d", JsonObject{{"files", JsonObject{{"z", u(1)}}}}}}},
        {"the key holding no object",
         R"({"files":[{"z":1}]})",
         {},
         JsonObject{{"files", JsonArray{JsonObject{{"z", u(1)}}}}}},
        {"both of a repeated key",
         R"({"files":{"a":1},"files":{"b":2}})",
         {{"a", u(1)}, {"b", u(2)}},
         JsonObject{{"files", JsonObject{}}, {"files", JsonObject{}}}},
    };
    // One key and one index serve all cases. In the array case index 2 selects {"q":2}, and the
    // string "files" at index 1 is an ordinary element. An object that was streamed keeps its
    // place in the tree, but empty.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto streamed = parse_streamed(c.text, "files", 2);
        ASSERT_TRUE(streamed.tree) << streamed.tree.error().message;
        EXPECT_EQ(streamed.taken, c.taken);
        EXPECT_EQ(*streamed.tree, c.tree);
        // Nothing but the streamed members differs from the plain parse.
        if (c.taken.empty()) {
            EXPECT_EQ(*streamed.tree, parse_json(c.text).value());
        }
    }
}

TEST(JsonReader, AStreamedParseRefusesWhatTheTakerOrTheParserRefuses) {
    // "a" arrives, "b" is refused and "c" is not handed over; the callback's own error becomes the
    // result of the parse.
    const auto refused = parse_streamed(R"({"files":{"a":1,"b":2,"c":3}})", "files", 0, "b");
    ASSERT_FALSE(refused.tree);
    EXPECT_EQ(refused.tree.error().message, "refused b");
    // The parse stops at the refusal.
    EXPECT_EQ(refused.taken, (std::vector<JsonMember>{{"a", u(1)}}));

    // Members already handed over do not make a broken document valid, and the parser's own
    // messages are unchanged.
    for (const std::string text :
         {R"({"files":{"a":1}} x)", R"({"files":{"a":1},)", "\xef\xbb\xbf{\"files\":{}}"}) {
        SCOPED_TRACE(text);
        const auto streamed = parse_streamed(text, "files", 0);
        const auto plain = parse_json(text);
        ASSERT_FALSE(streamed.tree);
        ASSERT_FALSE(plain);
        EXPECT_EQ(streamed.tree.error().message, plain.error().message);
    }
    // The depth limit counts the streamed object too.
    std::string deep = R"({"files":{"a":)" + nested_arrays(126) + "}}";
    // The root, the streamed object and 126 arrays make 128 levels, just within the default limit;
    // the 127th array below goes one past it.
    EXPECT_TRUE(parse_streamed(deep, "files", 0).tree);
    deep = R"({"files":{"a":)" + nested_arrays(127) + "}}";
    EXPECT_FALSE(parse_streamed(deep, "files", 0).tree);
}

}  // namespace
}  // namespace tamsel::core
