/*
 * Exercises the canonical JSON writer and the comparison that goes with it. Text cases run through
 * canonical(), which parses and then writes; hand-built trees run through canonical_value(), which
 * reaches values that JSON text cannot carry, such as NaN or bytes that are not UTF-8. Both
 * helpers turn a failure into text, so one string comparison covers success and failure alike.
 * Refusals are checked on the error object itself, and the comparison tests take their expected
 * text from the writer, so that the two functions are held to the same answer.
 */
#include "manifest/canonical_json.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_reader.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::manifest {
namespace {

using core::JsonArray;
using core::JsonObject;
using core::JsonValue;

// Reads `json` and writes it canonically; a read failure shows as its message.
std::string canonical(std::string_view json) {
    const auto value = core::parse_json(json);
    // No JSON text begins with '<', so this marker fails a comparison with expected JSON and puts
    // the reason in the test output.
    if (!value) return "<read failed: " + value.error().message + ">";
    const auto written = write_canonical_json(*value);
    if (!written) return "<write failed: " + written.error().message + ">";
    return *written;
}

// Bypasses the reader, so integers keep the C++ type they were built with and strings may hold
// arbitrary bytes when they reach the writer.
std::string canonical_value(const JsonValue& value) {
    const auto written = write_canonical_json(value);
    return written ? *written : "<write failed: " + written.error().message + ">";
}

// The tests compare the whole error with this, so changing the writer's kind or wording for these
// values means changing it here too.
const CanonicalJsonError not_finite{CanonicalJsonErrorKind::InvalidInput,
                                    "NaN and +/-Infinity are not permitted in JSON"};
// Expected for string values as well as for member names.
const CanonicalJsonError bad_name{CanonicalJsonErrorKind::InvalidData, "Invalid UTF8 sequence"};

TEST(CanonicalJsonNumbers, Rfc8785NumberTable) {
    // RFC 8785 Appendix B: IEEE 754 bit patterns and their canonical text.
    struct Case {
        // Bit patterns rather than decimal literals, so that neighbouring doubles stay distinct
        // and the input does not depend on another decimal conversion.
        std::uint64_t bits;
        std::string_view text;
    };
    // Several rows are adjacent doubles on either side of a change of notation. 0x444b1ae4d6e2ef4f
    // is still written in plain digits as 999999999999999900000, while the next double, ending in
    // 50, becomes 1e+21. At the small end the pattern ending in 8c needs an exponent and the one
    // ending in 8d is 0.000001. Negative zero loses its sign.
    constexpr Case cases[] = {
        {0x0000000000000000, "0"},
        {0x8000000000000000, "0"},
        {0x0000000000000001, "5e-324"},
        {0x8000000000000001, "-5e-324"},
        {0x7fefffffffffffff, "1.7976931348623157e+308"},
        {0xffefffffffffffff, "-1.7976931348623157e+308"},
        {0x4340000000000000, "9007199254740992"},
        {0xc340000000000000, "-9007199254740992"},
        {0x4430000000000000, "295147905179352830000"},
        {0x44b52d02c7e14af5, "9.999999999999997e+22"},
        {0x44b52d02c7e14af6, "1e+23"},
        {0x44b52d02c7e14af7, "1.0000000000000001e+23"},
        {0x444b1ae4d6e2ef4e, "999999999999999700000"},
        {0x444b1ae4d6e2ef4f, "999999999999999900000"},
        {0x444b1ae4d6e2ef50, "1e+21"},
        {0x3eb0c6f7a0b5ed8c, "9.999999999999997e-7"},
        {0x3eb0c6f7a0b5ed8d, "0.000001"},
        {0x41b3de4355555553, "333333333.3333332"},
        {0x41b3de4355555554, "333333333.33333325"},
        {0x41b3de4355555555, "333333333.3333333"},
        {0x41b3de4355555556, "333333333.3333334"},
        {0x41b3de4355555557, "333333333.33333343"},
        {0xbecbf647612f3696, "-0.0000033333333333333333"},
        {0x43143ff3c1cb0959, "1424953923781206.2"},
    };
    for (const auto& c : cases) {
        // The bits are streamed in hex because the printed decimal text alone would not tell which
        // row failed.
        EXPECT_EQ(canonical_value(JsonValue(std::bit_cast<double>(c.bits))), c.text)
            << std::hex << c.bits;
    }
}

TEST(CanonicalJsonNumbers, EveryNumberLexemeBecomesTheNearestDouble) {
    struct Case {
        std::string_view lexeme;
        std::string_view text;
    };
    // The spelling of the input must leave no trace: 1.0 and 1 give the same text. For the ties,
    // 9007199254740993 is 2^53 + 1, halfway between ...992 and ...994, and goes to ...992, whose
    // significand is even; ...995 lies between ...994 and ...996 and goes up to ...996 for the
    // same reason.
    constexpr Case cases[] = {
        {"1", "1"},
        {"1.0", "1"},
        {"4.50", "4.5"},
        {"-0", "0"},
        {"-0.0", "0"},
        {"100", "100"},
        {"1e20", "100000000000000000000"},
        {"1e21", "1e+21"},
        {"0.000001", "0.000001"},
        {"1e-7", "1e-7"},
        {"1.5e300", "1.5e+300"},
        {"-1.5", "-1.5"},
        {"2e-3", "0.002"},
        {"1E30", "1e+30"},
        {"123e-20", "1.23e-18"},
        {"0.000000000000000000000000001", "1e-27"},
        {"333333333.33333329", "333333333.3333333"},
        // Integers beyond 2^53 round to nearest, ties to even.
        {"9007199254740993", "9007199254740992"},
        {"9007199254740995", "9007199254740996"},
        {"-9007199254740993", "-9007199254740992"},
        {"18446744073709551615", "18446744073709552000"},
        {"-9223372036854775808", "-9223372036854776000"},
        {"18446744073709551616", "18446744073709552000"},  // too large for u64: read as a double
    };
    for (const auto& c : cases) EXPECT_EQ(canonical(c.lexeme), c.text) << c.lexeme;
}

// Integers given as 64-bit types must print as the double nearest to them, not with their own
// digits. The int64 minimum is exactly -2^63 and loses nothing as a double, yet it prints as
// -9223372036854776000, because the text holds the shortest digits that identify the double,
// padded with zeros.
TEST(CanonicalJsonNumbers, HandBuiltIntegersRoundLikeLexemes) {
    EXPECT_EQ(canonical_value(JsonValue(std::uint64_t{9007199254740993})), "9007199254740992");
    EXPECT_EQ(canonical_value(JsonValue(std::numeric_limits<std::uint64_t>::max())),
              "18446744073709552000");
    EXPECT_EQ(canonical_value(JsonValue(std::numeric_limits<std::int64_t>::min())),
              "-9223372036854776000");
    EXPECT_EQ(canonical_value(JsonValue(std::int64_t{0})), "0");
    EXPECT_EQ(canonical_value(JsonValue(-0.0)), "0");
}

TEST(CanonicalJsonNumbers, NanAndInfinitiesAreRefusedAtAnyDepth) {
    constexpr double values[] = {std::numeric_limits<double>::quiet_NaN(),
                                 std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity()};
    for (const double v : values) {
        EXPECT_EQ(write_canonical_json(JsonValue(v)).error(), not_finite);
        // A writable element comes first, so the refusal has to win even after output could have
        // begun. The object below puts the value two levels down, and the error must be the same
        // one as at the top level.
        EXPECT_EQ(write_canonical_json(JsonValue(JsonArray{JsonValue(1.0), JsonValue(v)})).error(),
                  not_finite);
        const JsonObject object{{"a", JsonValue(JsonObject{{"b", JsonValue(v)}})}};
        EXPECT_EQ(write_canonical_json(JsonValue(object)).error(), not_finite);
    }
}

TEST(CanonicalJsonOrder, Rfc8785SortingExample) {
    const std::string input = R"({
        "\u20ac": "Euro Sign",
        "\r": "Carriage Return",
        "\ufb33": "Hebrew Letter Dalet With Dagesh",
        "1": "One",
        "\ud83d\ude00": "Emoji: Grinning Face",
        "\u0080": "Control",
        "\u00f6": "Latin Small Letter O With Diaeresis"
    })";
    EXPECT_EQ(canonical(input),
              "{\"\\r\":\"Carriage Return\","
              "\"1\":\"One\","
              "\"\xc2\x80\":\"Control\","
              "\"\xc3\xb6\":\"Latin Small Letter O With Diaeresis\","
              "\"\xe2\x82\xac\":\"Euro Sign\","
              "\"\xf0\x9f\x98\x80\":\"Emoji: Grinning Face\","
              "\"\xef\xac\xb3\":\"Hebrew Letter Dalet With Dagesh\"}");
}

TEST(CanonicalJsonOrder, NamesSortByUtf16CodeUnitsNotBytes) {
    // U+FF21 has the smaller UTF-8 bytes, U+1F600 the smaller (surrogate) UTF-16 units.
    EXPECT_EQ(canonical(R"({"\uff21":1,"\ud83d\ude00":2,"\u00e9":3})"),
              "{\"\xc3\xa9\":3,\"\xf0\x9f\x98\x80\":2,\"\xef\xbc\xa1\":1}");
    // A prefix sorts first; escaped names sort by the characters they stand for.
    EXPECT_EQ(canonical(R"({"aa":1,"a":2,"":3,"b":4,"A":5})"),
              R"({"":3,"A":5,"a":2,"aa":1,"b":4})");
    // Sorted by their written form, the three escaped names would start with a backslash (0x5C)
    // and follow A (0x41). Sorted by character they are 0x0A, 0x22, 0x41 and 0x5C, which leaves
    // only the backslash itself after A.
    EXPECT_EQ(canonical(R"({"\\":1,"A":2,"\"":3,"\n":4})"), R"({"\n":4,"\"":3,"A":2,"\\":1})");
}

TEST(CanonicalJsonOrder, NamesDifferingInsideOrAcrossMultiByteCharacters) {
    // Each pair is written in the wrong order; the canonical text puts `first` first. The pairs
    // differ at a lead byte, at a continuation byte, or only in length.
    struct Case {
        std::string_view first;
        std::string_view second;
    };
    // Where a pair involves a character above U+FFFF, the surrogate decides. U+10FFFF is DBFF DFFF
    // in UTF-16 and so precedes E000, although its lead byte F4 is above EE. U+D7FF still precedes
    // U+10000, whose first unit is D800.
    constexpr Case cases[] = {
        {"\xed\x9f\xbf", "\xf0\x90\x80\x80"},      // U+D7FF before U+10000
        {"\xf4\x8f\xbf\xbf", "\xee\x80\x80"},      // U+10FFFF before U+E000
        {"\xf0\x9f\x98\x80", "\xef\xbf\xbf"},      // U+1F600 before U+FFFF
        {"\xee\x80\x80", "\xef\x80\x80"},          // U+E000 before U+F000
        {"\xef\xbc\xa1", "\xef\xbf\xbd"},          // U+FF21 before U+FFFD
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x82"},  // last continuation byte
        {"\xf0\x90\x80\x80", "\xf4\x80\x80\x80"},  // two supplementary planes
        {"a\xee\x80\x80", "a\xee\x80\x80z"},       // a prefix first
        {"z", "\xc2\x80"},                         // ASCII before everything
        {"\xe2\x82\xac", "\xee\x80\x80"},          // U+20AC before U+E000
    };
    for (const auto& c : cases) {
        // The values 1 and 2 travel with the names, so a sort that moved names without their
        // values would show in the text.
        const JsonObject object{{std::string(c.second), JsonValue(std::uint64_t{2})},
                                {std::string(c.first), JsonValue(std::uint64_t{1})}};
        // The names are pasted in unescaped, which holds only while no case contains a quote, a
        // backslash or a control byte.
        const std::string expected =
            "{\"" + std::string(c.first) + "\":1,\"" + std::string(c.second) + "\":2}";
        EXPECT_EQ(canonical_value(JsonValue(object)), expected) << expected;
        // Already in order, the same text comes out.
        const JsonObject sorted{object[1], object[0]};
        EXPECT_EQ(canonical_value(JsonValue(sorted)), expected) << expected;
    }
}

TEST(CanonicalJsonOrder, NestedObjectsSortedWithinEachArraysKeepOrder) {
    // Array elements stay as 3, 1, object, while the object inside the array still has its own
    // members sorted.
    EXPECT_EQ(canonical(R"({"b":{"z":[3,1,{"y":1,"x":2}],"a":null},"a":[{},[]]})"),
              R"({"a":[{},[]],"b":{"a":null,"z":[3,1,{"x":2,"y":1}]}})");
    EXPECT_EQ(canonical("{ }"), "{}");
    EXPECT_EQ(canonical("[ ]"), "[]");
    EXPECT_EQ(canonical("[[],[[]],{}]"), "[[],[[]],{}]");
}

TEST(CanonicalJsonOrder, RepeatedNameKeepsTheFirstMember) {
    // The repeats are interleaved, so equal names are not neighbours until the members are sorted.
    // The member that came first in the original order must survive: true for b and 1 for a.
    const JsonObject object{{"b", JsonValue(true)},
                            {"a", JsonValue(std::uint64_t{1})},
                            {"b", JsonValue(false)},
                            {"a", JsonValue(std::uint64_t{2})}};
    EXPECT_EQ(canonical_value(JsonValue(object)), R"({"a":1,"b":true})");
    // So a document with a repeated name never equals its canonical form.
    EXPECT_EQ(canonical(R"({"a":1,"a":1})"), R"({"a":1})");
}

TEST(CanonicalJsonStrings, EscapesOnlyQuoteBackslashAndControlBytes) {
    struct Case {
        std::string raw;
        std::string_view text;
    };
    const Case cases[] = {
        {std::string("\0", 1), R"("\u0000")"},
        {"\x01", R"("\u0001")"},
        {"\x1f", R"("\u001f")"},
        {"\x0b", R"("\u000b")"},
        {"\x1a", R"("\u001a")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {"\"\\", R"("\"\\")"},
        {"/\x7f", "\"/\x7f\""},
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
        {"a\x01"
         "b\"c",
         R"("a\u0001b\"c")"},
        {"", R"("")"},
    };
    for (const auto& c : cases) EXPECT_EQ(canonical_value(JsonValue(c.raw)), c.text) << c.text;
}

TEST(CanonicalJsonStrings, EveryControlByteReadsBackUnchanged) {
    std::string all;
    for (int b = 0; b < 0x20; ++b) all.push_back(static_cast<char>(b));
    const std::string text = canonical_value(JsonValue(all));
    const auto back = core::parse_json(text);
    // Must stop the test here, since the next line dereferences the result.
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(back->as_string(), all);
    // Used as a member name, the same text must read back to sort.
    EXPECT_EQ(canonical_value(JsonValue(JsonObject{{all, JsonValue(nullptr)}})),
              "{" + text + ":null}");
}

TEST(CanonicalJsonStrings, TextThatIsNotUtf8IsRefused) {
    // 0xff cannot occur in UTF-8, and a final 0xc3 announces a continuation byte that never comes.
    const std::string bad[] = {"\xff", "a\xc3", "\xed\xa0\x80" /* a surrogate */,
                               "\xc0\xaf" /* overlong */};
    // Each text is tried as a member name and as a string value, since a name also passes through
    // sorting while a value does not.
    for (const auto& b : bad) {
        EXPECT_EQ(write_canonical_json(JsonValue(JsonObject{{b, JsonValue(nullptr)}})).error(),
                  bad_name);
        EXPECT_EQ(write_canonical_json(JsonValue(b)).error(), bad_name);
    }
}

TEST(CanonicalJsonDocuments, TopLevelScalarIsTheTokenAlone) {
    // Blanks around the value belong to the document, not to the token, and are dropped.
    EXPECT_EQ(canonical(" \"x\" "), "\"x\"");
    EXPECT_EQ(canonical("12"), "12");
    EXPECT_EQ(canonical("true"), "true");
    EXPECT_EQ(canonical("false"), "false");
    EXPECT_EQ(canonical("null\n"), "null");
}

TEST(CanonicalJsonDocuments, OnlyTheCanonicalRenderingEqualsItself) {
    // These texts are fixed points: parsing and writing them again changes nothing. This is what
    // makes a byte comparison enough to decide whether a text is canonical.
    constexpr std::string_view canonical_texts[] = {
        R"({"a":[1,"\u0001",null,true],"b":{"c":-1.5e-7}})",
        R"([])",
        "\"\xc3\xa9/\"",
    };
    for (const auto text : canonical_texts) EXPECT_EQ(canonical(text), text);

    constexpr std::string_view other_renderings[] = {
        R"({"a":1} )", "{\"a\":1}\n", R"({"a": 1})", R"({"b":1,"a":2})",
        R"("\/")",     R"("\u00e9")", R"("\u0041")", R"("\u001F")",
        R"(1.0)",      R"(1E3)",      R"([1,2 ])",   R"({"a":1,"a":1})",
    };
    for (const auto text : other_renderings) EXPECT_NE(canonical(text), text);
}

TEST(CanonicalJsonDocuments, LargeNestedValuesKeepEveryByteInPlace) {
    // Member values of hundreds of kilobytes, nested and arriving out of order, so that texts
    // span many buffers and move between levels.
    JsonObject top;
    std::string expected_members;
    // Descending order, so the top-level members arrive fully reversed and each one has to move,
    // except the middle one.
    for (const char name : {'c', 'b', 'a'}) {
        JsonArray list;
        std::string list_text;
        // Each list comes to 208,889 bytes of text: five fixed characters and the digits of i for
        // each element, plus the commas between them.
        for (int i = 0; i < 20000; ++i) {
            const std::string element = std::string(1, name) + std::to_string(i) + "\n";
            list.emplace_back(element);
            // The element ends in a real newline, so the expected text drops that last character
            // and puts the two-character escape in its place.
            list_text +=
                (i == 0 ? "" : ",") + ("\"" + element.substr(0, element.size() - 1) + "\\n\"");
        }
        // The lengths differ by one byte from name to name (100000 for a, 100002 for c), so the
        // members do not all have the same size.
        const std::string long_text(100000 + (name - 'a'), name);
        // "y" is added before "x", so the inner objects need sorting as well as the outer one.
        top.push_back({std::string(1, name), JsonValue(JsonObject{{"y", JsonValue(std::move(list))},
                                                                  {"x", JsonValue(long_text)}})});
        const std::string member_text = "\"" + std::string(1, name) + "\":{\"x\":\"" + long_text +
                                        "\",\"y\":[" + list_text + "]}";
        // Prepending turns the order c, b, a of the loop into the sorted order a, b, c.
        expected_members = member_text + (expected_members.empty() ? "" : ",") + expected_members;
    }
    const std::string written = canonical_value(JsonValue(std::move(top)));
    const std::string expected = "{" + expected_members + "}";
    ASSERT_EQ(written.size(), expected.size());
    // A plain truth check keeps close to a megabyte of text out of the failure report; the size
    // check before it gives a first hint.
    EXPECT_TRUE(written == expected);
}

TEST(CanonicalJsonComparison, AgreesWithTheWrittenFormAcrossPieceBoundaries) {
    // About 700 KiB of canonical text, so that the comparison runs over many pieces; the changes
    // below fall in the first piece, on the far side of a boundary, and in the last byte.
    JsonArray entries;
    for (int i = 0; i < 20000; ++i) {
        entries.emplace_back(JsonArray{JsonValue("file/" + std::to_string(i)),
                                       JsonValue(std::uint64_t(i)),
                                       JsonValue(std::string(8, 'd'))});
    }
    const JsonValue tree(JsonObject{{"b", JsonValue(true)}, {"a", JsonValue(std::move(entries))}});
    const std::string text = canonical_value(tree);
    // Guards the premise of the test: with fewer or shorter entries the text would no longer
    // stretch over as many pieces.
    ASSERT_GT(text.size(), 600u * 1024);

    // Swaps one byte and keeps the length. A 9 becomes 8 and anything else becomes 9, so the copy
    // is certain to differ at that position.
    const auto changed_at = [&](std::size_t at) {
        std::string other = text;
        other[at] = other[at] == '9' ? '8' : '9';
        return other;
    };
    // The last three rows differ in length instead. One byte more and one byte less agree with the
    // written form as far as the shorter text goes, so only noticing where each ends can tell them
    // apart.
    const std::pair<const char*, std::string> differing[] = {
        {"first byte", changed_at(0)},
        {"inside the first piece", changed_at(1000)},
        {"just past a piece", changed_at(64 * 1024 + 3)},
        {"last byte", changed_at(text.size() - 1)},
        {"one byte more", text + " "},
        {"one byte less", text.substr(0, text.size() - 1)},
        {"empty", ""},
    };
    const auto same = is_canonical_json(tree, text);
    ASSERT_TRUE(same.has_value()) << same.error().message;
    EXPECT_TRUE(*same);
    for (const auto& [name, other] : differing) {
        const auto result = is_canonical_json(tree, other);
        // A mismatch is a successful answer of false; an error is kept for trees that cannot be
        // written.
        ASSERT_TRUE(result.has_value()) << name;
        EXPECT_FALSE(*result) << name;
    }
}

TEST(CanonicalJsonComparison, AValueThatCannotBeWrittenIsAnErrorEvenAfterADifference) {
    // The text differs from the first byte, yet the refusal further on decides, as it does for
    // write_canonical_json.
    const JsonValue bad_string(JsonArray{JsonValue("a"), JsonValue(std::string("\xC3\x28"))});
    const JsonValue bad_number(JsonArray{JsonValue("a"), JsonValue(std::nan(""))});
    // The last text repeats the bytes of bad_string exactly, so even a byte-for-byte match must
    // not hide the refusal. The string is invalid because 0xC3 needs a byte from 0x80 to 0xBF
    // after it, and 0x28 is not one.
    for (const std::string_view text : {"[\"b\",\"c\"]", "", "[\"a\",\"\xC3\x28\"]"}) {
        const auto string_result = is_canonical_json(bad_string, text);
        ASSERT_FALSE(string_result.has_value()) << text;
        EXPECT_EQ(string_result.error(), write_canonical_json(bad_string).error());
        const auto number_result = is_canonical_json(bad_number, text);
        ASSERT_FALSE(number_result.has_value()) << text;
        EXPECT_EQ(number_result.error(), not_finite);
    }
}

TEST(CanonicalJsonDocuments, ReferenceFiles) {
    // Pairs of input and expected output; values.json is the RFC 8785 section 3.2.2 sample.
    const std::filesystem::path root = testing::source_path("tests/manifest/testdata/jcs");
    for (const char* name : {"arrays.json", "french.json", "structures.json", "unicode.json",
                             "values.json", "weird.json"}) {
        const std::string input = testing::read_file(root / "input" / name);
        const std::string expected = testing::read_file(root / "output" / name);
        EXPECT_EQ(canonical(input), expected) << name;
        // The expected output is run through as input too, which shows that writing it a second
        // time changes nothing.
        EXPECT_EQ(canonical(expected), expected) << name;
    }
}

}  // namespace
}  // namespace tamsel::manifest
