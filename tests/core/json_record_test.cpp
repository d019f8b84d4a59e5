/*
 * Checks the mapping between JSON and C++ structs in both directions. The types declared first are
 * tied to JSON by specializations of JsonEnum, JsonCodec and JsonRecord, which the tests then use
 * through three calls: read_record parses a text and maps it, from_json maps a tree that exists
 * already, and to_json builds one. The tests compare whole messages, with the path that starts at
 * "$", because a reader of a broken document finds the faulty value by it. Others look at a tree
 * after it was given up, to see that buffers moved out and list elements were dropped.
 */
#include "core/json_record.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

// A record shaped like the launcher's settings: every rule of the mapping has a field here.
enum class CloseBehavior { KeepOpen, Minimize, Close };
// With a single value, this shows that the list of expected names in a message works for one entry
// too.
enum class Language { Ru };

// The integer fields have three different widths, so the accepted range has to come from the type
// of each member and not from a common integer type.
struct Settings {
    // The one optional member: it may be absent or null, while leaving out any of the others is an
    // error.
    std::optional<std::string> gameDirectory;
    std::uint64_t ramMb = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool fullscreen = false;
    CloseBehavior closeBehavior = CloseBehavior::KeepOpen;
    Language language = Language::Ru;
    std::uint8_t downloadConcurrency = 0;

    // Lets a test compare whole records, so a value stored in the wrong member fails even where no
    // message is expected.
    friend bool operator==(const Settings&, const Settings&) = default;
};

// A type with its own JSON form: lower-case text only.
struct Tag {
    std::string text;
    friend bool operator==(const Tag&, const Tag&) = default;
};

struct Song {
    // Has integer, floating-point and codec members beside a string, so one list element passes
    // through several kinds of conversion.
    std::string id;
    std::int32_t plays = 0;
    double rating = 0;
    Tag tag;
    friend bool operator==(const Song&, const Song&) = default;
};

// A secret-like type: its codec takes the string's buffer over when the tree is given up.
struct Token {
    std::string text;
    // Set by the overload of read that ran, as a probe for the tests. It is not part of the JSON
    // form and is lost when written.
    bool adopted = false;
};

// Puts a plain string beside a Token, so that one tree shows buffers handed over both by the
// built-in string mapping and by a custom codec.
struct Login {
    std::string username;
    Token password;
};

// One enumeration, strict in one field and taking the object form in the others.
struct Choices {
    CloseBehavior strict = CloseBehavior::KeepOpen;
    CloseBehavior either = CloseBehavior::KeepOpen;
    std::optional<CloseBehavior> maybe;
    std::vector<CloseBehavior> list;
    std::vector<CloseBehavior> strictList;
    friend bool operator==(const Choices&, const Choices&) = default;
};

// Nests records in a list and in an optional, which gives error paths more than one step to name.
struct Library {
    std::vector<Song> songs;
    std::optional<Song> featured;
    // Takes any JSON as it stands, null included, but the member itself must be present.
    tamsel::core::JsonValue extra;
    friend bool operator==(const Library&, const Library&) = default;
};

}  // namespace

namespace tamsel::core {

// The specializations stand in tamsel::core, beside the templates they specialize, which is why
// the unnamed namespace is closed above and opened again below. They must come before the first
// use that would instantiate the mapping for these types. Names are listed in messages in the
// order of this table, which serves reading and writing alike.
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

// The name appears in messages as "struct Settings". Records that declare none, such as Song, are
// called "a record" there.
template <>
struct JsonRecord<Settings> {
    static constexpr std::string_view name = "Settings";
    // The order matters twice: it gives each value its position in the array form, and it is the
    // order of members when written. Swapping two entries of the same type, such as width and
    // height, would still compile and would silently exchange them in documents of the array form.
    static constexpr auto fields = std::make_tuple(
        json_field("gameDirectory", &Settings::gameDirectory),
        json_field("ramMb", &Settings::ramMb), json_field("width", &Settings::width),
        json_field("height", &Settings::height), json_field("fullscreen", &Settings::fullscreen),
        json_field("closeBehavior", &Settings::closeBehavior),
        json_field("language", &Settings::language),
        json_field("downloadConcurrency", &Settings::downloadConcurrency));
};

template <>
struct JsonCodec<Tag> {
    // The messages carry no path. The mapping puts it in front, so a bad tag in the first song is
    // reported as "$.songs[0].tag: expected lower-case text".
    static std::expected<Tag, JsonError> read(const JsonValue& json) {
        if (!json.is_string()) return std::unexpected(JsonError{"expected a tag string"});
        // An empty string passes, since there is no character to object to.
        for (const char c : json.as_string()) {
            if (c < 'a' || c > 'z') return std::unexpected(JsonError{"expected lower-case text"});
        }
        return Tag{json.as_string()};
    }
    static JsonValue write(const Tag& tag) { return JsonValue(tag.text); }
};

template <>
struct JsonCodec<Token> {
    // Used when the tree is only lent: the string is copied and the tree stays as it was.
    static std::expected<Token, JsonError> read(const JsonValue& json) {
        if (!json.is_string()) return std::unexpected(JsonError{"expected a token"});
        return Token{json.as_string(), false};
    }
    // Chosen when the tree is given up. The type is checked before anything is moved, so a value
    // that is no string is refused untouched.
    static std::expected<Token, JsonError> read(JsonValue&& json) {
        if (!json.is_string()) return std::unexpected(JsonError{"expected a token"});
        // Inside the function json is an lvalue despite its type, so the string has to be moved
        // explicitly or it would be copied.
        return Token{std::move(json.as_string()), true};
    }
    static JsonValue write(const Token& token) { return JsonValue(token.text); }
};

template <>
struct JsonRecord<Login> {
    static constexpr auto fields = std::make_tuple(json_field("username", &Login::username),
                                                   json_field("password", &Login::password));
};

template <>
struct JsonRecord<Choices> {
    // The form is set field by field. StringOrObject reaches through the optional and the vector
    // to the enumeration inside, while strict and strictList leave the argument out and take
    // strings only.
    static constexpr auto fields =
        std::make_tuple(json_field("strict", &Choices::strict),
                        json_field("either", &Choices::either, JsonEnumForm::StringOrObject),
                        json_field("maybe", &Choices::maybe, JsonEnumForm::StringOrObject),
                        json_field("list", &Choices::list, JsonEnumForm::StringOrObject),
                        json_field("strictList", &Choices::strictList));
};

template <>
struct JsonRecord<Song> {
    static constexpr auto fields =
        std::make_tuple(json_field("id", &Song::id), json_field("plays", &Song::plays),
                        json_field("rating", &Song::rating), json_field("tag", &Song::tag));
};

template <>
struct JsonRecord<Library> {
    static constexpr std::string_view name = "Library";
    static constexpr auto fields = std::make_tuple(json_field("songs", &Library::songs),
                                                   json_field("featured", &Library::featured),
                                                   json_field("extra", &Library::extra));
};

namespace {

// Holds the same values as the members in settings_with, so the text built there without a change
// must read back equal to this. A change to one needs the same change in the other.
const Settings sample{
    .gameDirectory = "D:\\Games",
    .ramMb = 4096,
    .width = 1280,
    .height = 720,
    .fullscreen = true,
    .closeBehavior = CloseBehavior::Minimize,
    .language = Language::Ru,
    .downloadConcurrency = 4,
};

// The sample with one member replaced (or, with an empty value, left out).
std::string settings_with(std::string_view key, std::string_view value) {
    // Values are raw JSON text, quotes included, which lets a case put in a value of the wrong
    // type. "D:\\Games" is in a raw string, so the two backslashes reach the parser as a JSON
    // escape and decode to one.
    const std::pair<std::string_view, std::string_view> members[] = {
        {"gameDirectory", R"("D:\\Games")"},
        {"ramMb", "4096"},
        {"width", "1280"},
        {"height", "720"},
        {"fullscreen", "true"},
        {"closeBehavior", R"("minimize")"},
        {"language", R"("ru")"},
        {"downloadConcurrency", "4"},
    };
    std::string text = "{";
    for (const auto& [k, v] : members) {
        // An empty key matches no member, so settings_with("", "") gives the whole sample.
        const std::string_view written = k == key ? value : v;
        if (written.empty()) continue;
        // Anything beyond the opening brace means a member was written already. Testing the text
        // and not the position keeps the commas right when the first member is left out.
        if (text.size() > 1) text += ',';
        text += '"';
        text += k;
        text += "\":";
        text += written;
    }
    return text + "}";
}

TEST(JsonRecord, ReadsTheObjectFormInAnyOrderWithOptionalFieldsAbsentOrNull) {
    // The members come in the reverse of the declared order, so they have to be matched by key.
    const auto shuffled = read_record<Settings>(
        R"({"downloadConcurrency":4,"language":"ru","closeBehavior":"minimize","fullscreen":true,
            "height":720,"width":1280,"ramMb":4096,"gameDirectory":"D:\\Games"})");
    ASSERT_TRUE(shuffled.has_value()) << shuffled.error().message;
    EXPECT_EQ(*shuffled, sample);

    Settings unset = sample;
    unset.gameDirectory.reset();
    // The empty value drops the member and "null" writes it as null; both must leave the optional
    // empty.
    for (const std::string_view value : {"", "null"}) {
        const auto read = read_record<Settings>(settings_with("gameDirectory", value));
        ASSERT_TRUE(read.has_value()) << value << ": " << read.error().message;
        EXPECT_EQ(*read, unset) << value;
    }
}

TEST(JsonRecord, ReadsTheArrayFormOfExactlyAsManyValuesAsFields) {
    const auto read =
        read_record<Settings>(R"(["D:\\Games",4096,1280,720,true,"minimize","ru",4])");
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(*read, sample);

    // Optional fields still take their place in the array form.
    EXPECT_TRUE(read_record<Settings>(R"([null,4096,1280,720,true,"minimize","ru",4])"));

    // The count is exact in both directions: seven values are refused even though the one left out
    // is optional, since without keys the rest would shift by one place. A wrong value is still
    // named by its field, "$.fullscreen", and not by its index.
    const std::pair<const char*, const char*> refused[] = {
        {R"([4096,1280,720,true,"minimize","ru",4])",
         "$: invalid length 7, expected struct Settings as an array of 8 values"},
        {R"([null,4096,1280,720,true,"minimize","ru",4,4])",
         "$: invalid length 9, expected struct Settings as an array of 8 values"},
        {R"([null,4096,1280,720,1,"minimize","ru",4])",
         "$.fullscreen: invalid type: integer, expected a boolean"},
    };
    for (const auto& [text, message] : refused) {
        const auto result = read_record<Settings>(text);
        ASSERT_FALSE(result.has_value()) << text;
        EXPECT_EQ(result.error().message, message) << text;
    }
}

TEST(JsonRecord, RefusesMalformedRecordsNamingTheField) {
    // Several cases break two rules and so fix which is reported: the text with gameDirectory
    // twice also lacks most fields, yet the repeat is named, and the unknown "bad key" wins over
    // the missing ones. Whole numbers written 4096.0 or 4e3 are refused for an integer because of
    // their form, and -0 because it is Signed. A key that is no plain name is quoted in the path
    // with its line feed escaped, which keeps the message on one line.
    const std::pair<std::string, const char*> cases[] = {
        {R"({"gameDirectory":null,"ramMb":4096,"width":1280,"height":720,"fullscreen":true,
            "closeBehavior":"close","language":"ru","downloadConcurrency":4,"theme":"dark"})",
         "$.theme: unknown field"},
        {R"({"ramMb":1,"ramMb":4096,"width":1280,"height":720,"fullscreen":true,
            "closeBehavior":"close","language":"ru","downloadConcurrency":4})",
         "$.ramMb: repeated field"},
        {R"({"gameDirectory":null,"gameDirectory":null,"ramMb":4096})",
         "$.gameDirectory: repeated field"},
        {settings_with("fullscreen", ""), "$.fullscreen: missing field"},
        {settings_with("downloadConcurrency", ""), "$.downloadConcurrency: missing field"},
        {settings_with("fullscreen", "null"),
         "$.fullscreen: invalid type: null, expected a boolean"},
        {settings_with("fullscreen", R"("true")"),
         "$.fullscreen: invalid type: string, expected a boolean"},
        {settings_with("gameDirectory", "7"),
         "$.gameDirectory: invalid type: integer, expected a string"},
        {settings_with("ramMb", "4096.0"),
         "$.ramMb: invalid type: floating-point number, expected an integer from 0 to "
         "18446744073709551615"},
        {settings_with("ramMb", "4e3"),
         "$.ramMb: invalid type: floating-point number, expected an integer from 0 to "
         "18446744073709551615"},
        {settings_with("ramMb", "-1"),
         "$.ramMb: integer -1 out of range, expected an integer from 0 to 18446744073709551615"},
        {settings_with("ramMb", "-0"),
         "$.ramMb: integer -0 out of range, expected an integer from 0 to 18446744073709551615"},
        {settings_with("width", "4294967296"),
         "$.width: integer 4294967296 out of range, expected an integer from 0 to 4294967295"},
        {settings_with("downloadConcurrency", "256"),
         "$.downloadConcurrency: integer 256 out of range, expected an integer from 0 to 255"},
        {settings_with("closeBehavior", R"("Close")"),
         R"($.closeBehavior: unknown value, expected one of "keep-open", "minimize", "close")"},
        {settings_with("closeBehavior", R"({"close":null,"minimize":null})"),
         R"($.closeBehavior: invalid type: object, expected one of "keep-open", "minimize", "close")"},
        {settings_with("closeBehavior", R"({"close":{}})"),
         R"($.closeBehavior: invalid type: object, expected one of "keep-open", "minimize", "close")"},
        {settings_with("language", R"("en")"),
         R"($.language: unknown value, expected one of "ru")"},
        {R"("settings")", "$: invalid type: string, expected struct Settings"},
        {R"({"bad key\n":1})", R"($["bad key\u000a"]: unknown field)"},
    };
    for (const auto& [text, message] : cases) {
        const auto result = read_record<Settings>(text);
        ASSERT_FALSE(result.has_value()) << text;
        // The full text is compared, so rewording a message or reordering an enumeration table has
        // to be followed here.
        EXPECT_EQ(result.error().message, message) << text;
    }
}

TEST(JsonRecord, ParserRefusalsPassThrough) {
    // Text after the value and a byte-order mark fail in the parser, before any mapping.
    for (const std::string& text :
         {settings_with("", "") + " {}", "\xEF\xBB\xBF" + settings_with("", "")}) {
        const auto result = read_record<Settings>(text);
        ASSERT_FALSE(result.has_value()) << text;
        // Messages of the mapping start with the path "$", so its absence shows that the parser
        // refused the text.
        EXPECT_FALSE(result.error().message.starts_with('$')) << result.error().message;
    }
    // White space after the value is no second value and must not be refused with it.
    EXPECT_TRUE(read_record<Settings>(settings_with("", "") + " \r\n\t"));
}

TEST(JsonRecord, EnumerationsTakeTheObjectFormOnlyInFieldsThatAllowIt) {
    // Builds a complete document with one member replaced, so a refusal can come only from the
    // value under test.
    const auto choices = [](std::string_view key, std::string_view value) {
        const std::pair<std::string_view, std::string_view> members[] = {
            {"strict", R"("close")"}, {"either", R"("close")"}, {"maybe", "null"},
            {"list", "[]"},           {"strictList", "[]"},
        };
        std::string text = "{";
        for (const auto& [k, v] : members) {
            if (text.size() > 1) text += ',';
            text += '"' + std::string(k) + "\":" + std::string(k == key ? value : v);
        }
        return text + "}";
    };
    // The counterpart of the text builder: a record equal to its unchanged members, with one
    // change applied. Both sides start strict and either at Close, which is not the default of the
    // struct, so a member that was not read would show.
    const auto with = [](auto change) {
        Choices c;
        c.strict = CloseBehavior::Close;
        c.either = CloseBehavior::Close;
        change(c);
        return c;
    };
    const std::string expected_names = R"(one of "keep-open", "minimize", "close")";
    struct Case {
        std::string text;
        std::optional<Choices> read;  // nullopt: refused with `message`
        std::string message;
    };
    // The strict fields refuse {"minimize":null} for its type, however valid the name inside is.
    // Where the object form is allowed, its shape is judged before its name: {"close":{}} is an
    // invalid type, while {"Close":null} has the right shape and fails as an unknown value. List
    // elements add their index to the path.
    const Case cases[] = {
        {choices("strict", R"("minimize")"),
         with([](Choices& c) { c.strict = CloseBehavior::Minimize; }), ""},
        {choices("strict", R"({"minimize":null})"), std::nullopt,
         "$.strict: invalid type: object, expected " + expected_names},
        {choices("strictList", R"(["close",{"close":null}])"), std::nullopt,
         "$.strictList[1]: invalid type: object, expected " + expected_names},
        {choices("either", R"({"keep-open":null})"),
         with([](Choices& c) { c.either = CloseBehavior::KeepOpen; }), ""},
        {choices("either", R"("minimize")"),
         with([](Choices& c) { c.either = CloseBehavior::Minimize; }), ""},
        {choices("maybe", R"({"minimize":null})"),
         with([](Choices& c) { c.maybe = CloseBehavior::Minimize; }), ""},
        {choices("list", R"([{"close":null},"minimize"])"), with([](Choices& c) {
             c.list = {CloseBehavior::Close, CloseBehavior::Minimize};
         }),
         ""},
        // Where the object form is allowed it is exactly one member whose value is null.
        {choices("either", R"({"close":null,"minimize":null})"), std::nullopt,
         "$.either: invalid type: object, expected " + expected_names},
        {choices("either", R"({"close":{}})"), std::nullopt,
         "$.either: invalid type: object, expected " + expected_names},
        {choices("either", R"({"close":false})"), std::nullopt,
         "$.either: invalid type: object, expected " + expected_names},
        {choices("either", "{}"), std::nullopt,
         "$.either: invalid type: object, expected " + expected_names},
        {choices("either", R"({"Close":null})"), std::nullopt,
         "$.either: unknown value, expected " + expected_names},
        {choices("list", R"([{"close":null},{"shut":null}])"), std::nullopt,
         "$.list[1]: unknown value, expected " + expected_names},
    };
    for (const auto& c : cases) {
        const auto read = read_record<Choices>(c.text);
        // The optional decides which half applies: a record means the text must be accepted and
        // equal it, nullopt that it must fail with the given message.
        if (c.read) {
            ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error().message;
            EXPECT_EQ(*read, *c.read) << c.text;
        } else {
            ASSERT_FALSE(read.has_value()) << c.text;
            EXPECT_EQ(read.error().message, c.message) << c.text;
        }
    }
    // An enumeration read on its own, outside any field, takes its string only.
    EXPECT_EQ(read_record<CloseBehavior>(R"("close")"), CloseBehavior::Close);
    // The object form is a property of a field, and here there is no field to allow it, so the
    // type alone decides.
    EXPECT_EQ(read_record<CloseBehavior>(R"({"close":null})").error().message,
              "$: invalid type: object, expected " + expected_names);
    // Written, every form is the string.
    EXPECT_EQ(to_json(with([](Choices& c) { c.list = {CloseBehavior::KeepOpen}; })),
              *parse_json(R"({"strict":"close","either":"close","maybe":null,"list":["keep-open"],)"
                          R"("strictList":[]})"));
    // A value missing from the table cannot be written as a valid member.
    EXPECT_EQ(to_json(static_cast<CloseBehavior>(9)), JsonValue(nullptr));
}

// Reduces a read to taken or refused, which is all that the table below records; the values at the
// limits are compared separately.
template <class T>
bool accepts(std::string_view text) {
    return read_record<T>(text).has_value();
}

TEST(JsonRecord, IntegersMustFitTheirTypeExactly) {
    struct Case {
        const char* text;
        bool u8, u16, u32, u64, i8, i32, i64, dbl;
    };
    // Rows sit at or just past the limits of the types: 255 fits u8 and 256 does not, and
    // 2147483648 is one too many for i32. "-0" is refused by the unsigned types although its value
    // is zero, since it is read as Signed. A double takes any number in the table, but neither a
    // boolean nor a number in quotes; 1.0 and 1e2 go to a double alone.
    const Case cases[] = {
        // text                       u8     u16    u32    u64    i8     i32    i64    double
        {"0", true, true, true, true, true, true, true, true},
        {"-0", false, false, false, false, true, true, true, true},
        {"255", true, true, true, true, false, true, true, true},
        {"256", false, true, true, true, false, true, true, true},
        {"65536", false, false, true, true, false, true, true, true},
        {"-128", false, false, false, false, true, true, true, true},
        {"-129", false, false, false, false, false, true, true, true},
        {"2147483647", false, false, true, true, false, true, true, true},
        {"2147483648", false, false, true, true, false, false, true, true},
        {"-2147483649", false, false, false, false, false, false, true, true},
        {"4294967296", false, false, false, true, false, false, true, true},
        {"9223372036854775808", false, false, false, true, false, false, false, true},
        {"18446744073709551615", false, false, false, true, false, false, false, true},
        {"18446744073709551616", false, false, false, false, false, false, false, true},
        {"-9223372036854775808", false, false, false, false, false, false, true, true},
        {"1.0", false, false, false, false, false, false, false, true},
        {"1e2", false, false, false, false, false, false, false, true},
        {"true", false, false, false, false, false, false, false, false},
        {"\"1\"", false, false, false, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(accepts<std::uint8_t>(c.text), c.u8) << c.text << " u8";
        EXPECT_EQ(accepts<std::uint16_t>(c.text), c.u16) << c.text << " u16";
        EXPECT_EQ(accepts<std::uint32_t>(c.text), c.u32) << c.text << " u32";
        EXPECT_EQ(accepts<std::uint64_t>(c.text), c.u64) << c.text << " u64";
        EXPECT_EQ(accepts<std::int8_t>(c.text), c.i8) << c.text << " i8";
        EXPECT_EQ(accepts<std::int32_t>(c.text), c.i32) << c.text << " i32";
        EXPECT_EQ(accepts<std::int64_t>(c.text), c.i64) << c.text << " i64";
        EXPECT_EQ(accepts<double>(c.text), c.dbl) << c.text << " double";
    }
    // Being accepted is not enough at the extremes: a conversion by way of double could not hold
    // 2^64 - 1 exactly.
    EXPECT_EQ(*read_record<std::int64_t>("-9223372036854775808"),
              std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(*read_record<std::uint64_t>("18446744073709551615"),
              std::numeric_limits<std::uint64_t>::max());
    // An integer in the text is fine for a floating-point field and becomes its value.
    EXPECT_EQ(*read_record<double>("-3"), -3.0);
}

TEST(JsonRecord, NestedRecordsListsAndCodecsReportTheFullPath) {
    // The two songs use the object form and the array form within one list, so the form is chosen
    // for each record anew. The second also gives its rating as the integer 5.
    const auto good = read_record<Library>(
        R"({"songs":[{"id":"a","plays":-3,"rating":4.5,"tag":"x"},["b",7,5,"y"]],
            "featured":null,"extra":{"k":1,"k":[true]}})");
    ASSERT_TRUE(good.has_value()) << good.error().message;
    ASSERT_EQ(good->songs.size(), 2u);
    EXPECT_EQ(good->songs[0], (Song{"a", -3, 4.5, Tag{"x"}}));
    EXPECT_EQ(good->songs[1], (Song{"b", 7, 5.0, Tag{"y"}}));
    EXPECT_FALSE(good->featured.has_value());
    // A JsonValue field keeps what it was given, repeated keys included.
    ASSERT_TRUE(good->extra.is_object());
    // Two members although both are named "k": repeats are refused among the fields of a record,
    // not inside a raw value.
    EXPECT_EQ(good->extra.as_object().size(), 2u);

    // Paths grow from the root inwards, a dot and a name for a field, brackets for a list element.
    // An optional adds no step of its own, hence "$.featured.plays". The number 7 in place of a
    // song shows the wording for a record without a declared name.
    const std::pair<const char*, const char*> refused[] = {
        {R"({"songs":[{"id":"a","plays":1,"rating":1,"tag":"x"},{"id":"b","plays":1,"rating":1,
             "tag":"x","bogus":1}],"featured":null,"extra":null})",
         "$.songs[1].bogus: unknown field"},
        {R"({"songs":[],"featured":{"id":"a","plays":"1","rating":1,"tag":"x"},"extra":null})",
         "$.featured.plays: invalid type: string, expected an integer from -2147483648 to "
         "2147483647"},
        {R"({"songs":[["a",1,1,"Upper"]],"featured":null,"extra":null})",
         "$.songs[0].tag: expected lower-case text"},
        {R"({"songs":{},"featured":null,"extra":null})",
         "$.songs: invalid type: object, expected an array"},
        {R"({"songs":[7],"featured":null,"extra":null})",
         "$.songs[0]: invalid type: integer, expected a record"},
        {R"({"songs":[],"featured":null})", "$.extra: missing field"},
    };
    for (const auto& [text, message] : refused) {
        const auto result = read_record<Library>(text);
        ASSERT_FALSE(result.has_value()) << text;
        EXPECT_EQ(result.error().message, message) << text;
    }
}

TEST(JsonRecord, AGivenUpTreeHandsItsStringBuffersOver) {
    const std::string long_name(64, 'n');  // beyond any small-string buffer
    const std::string text = R"({"username":")" + long_name + R"(","password":"hunter2hunter2"})";

    auto tree = parse_json(text);
    ASSERT_TRUE(tree.has_value());
    // The tree is passed as an lvalue, so the mapping may only copy from it and must leave it
    // whole for the second read below.
    const auto copied = from_json<Login>(*tree);
    ASSERT_TRUE(copied.has_value()) << copied.error().message;
    EXPECT_FALSE(copied->password.adopted);

    // The address has to be noted before the tree is given up, because afterwards the string there
    // no longer owns the buffer.
    const char* buffer = tree->find("username")->as_string().data();
    const auto taken = from_json<Login>(std::move(*tree));
    ASSERT_TRUE(taken.has_value()) << taken.error().message;
    // Equal addresses prove that the buffer itself moved. This needs the long name: a short string
    // is kept inside the object on common libraries, and moving it copies the characters to a new
    // address.
    EXPECT_EQ(taken->username.data(), buffer);
    EXPECT_EQ(taken->username, long_name);
    EXPECT_TRUE(taken->password.adopted);
    EXPECT_EQ(taken->password.text, "hunter2hunter2");

    // read_record owns its tree, so it always takes.
    const auto read = read_record<Login>(text);
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_TRUE(read->password.adopted);
    // The array form suits Login too, and the codec's message gets the field's name in its path
    // although the text has no keys.
    EXPECT_EQ(read_record<Login>(R"(["u",1])").error().message, "$.password: expected a token");
}

TEST(JsonRecord, AGivenUpTreeLetsEachListElementGoOnceRead) {
    // The tree of a long list is not held beside the values read from it until the end.
    auto tree = parse_json(R"({"songs":[["a",1,1,"x"],["b",2,2,"y"]],"featured":null,"extra":7})");
    ASSERT_TRUE(tree.has_value());
    const auto library = from_json<Library>(std::move(*tree));
    ASSERT_TRUE(library.has_value()) << library.error().message;
    EXPECT_EQ(library->songs, (std::vector<Song>{{"a", 1, 1, Tag{"x"}}, {"b", 2, 2, Tag{"y"}}}));
    // Moving from the tree leaves the expected itself holding a value, so it can still be
    // searched. The list keeps its length, but each element was replaced by null once its song was
    // read, which frees its memory while later ones are still being converted.
    for (const auto& element : tree->find("songs")->as_array()) EXPECT_TRUE(element.is_null());

    // A tree read without giving it up keeps every element.
    const auto kept = parse_json(R"({"songs":[["a",1,1,"x"]],"featured":null,"extra":7})");
    ASSERT_TRUE(kept.has_value());
    ASSERT_TRUE(from_json<Library>(*kept).has_value());
    // The element is still the array it was parsed as, not null.
    EXPECT_TRUE(kept->find("songs")->as_array()[0].is_array());
}

TEST(JsonRecord, WritesObjectsInDeclarationOrderThatReadBackUnchanged) {
    Settings unset = sample;
    unset.gameDirectory.reset();
    const JsonValue written = to_json(unset);
    // An empty optional is written as an explicit null and not left out, so the written object has
    // a member for each declared field. The integers are expected as Unsigned, the class a reader
    // gives them.
    const JsonValue expected(JsonObject{
        {"gameDirectory", JsonValue(nullptr)},
        {"ramMb", JsonValue(std::uint64_t{4096})},
        {"width", JsonValue(std::uint64_t{1280})},
        {"height", JsonValue(std::uint64_t{720})},
        {"fullscreen", JsonValue(true)},
        {"closeBehavior", JsonValue("minimize")},
        {"language", JsonValue("ru")},
        {"downloadConcurrency", JsonValue(std::uint64_t{4})},
    });
    EXPECT_EQ(written, expected);
    EXPECT_EQ(from_json<Settings>(written), unset);

    // The ratings 0.25, -1 and 1e300 can go through a tree without loss, so the comparison at the
    // end may ask for exact equality.
    const Library library{
        .songs = {Song{"a", -3, 0.25, Tag{"x"}}, Song{"b", 3, -1, Tag{"y"}}},
        .featured = Song{"c", 0, 1e300, Tag{"z"}},
        .extra = JsonValue(JsonArray{JsonValue(nullptr)}),
    };
    const JsonValue tree = to_json(library);
    // Signed fields write the classes the reader gives: non-negative values are Unsigned.
    EXPECT_EQ(tree.find("songs")->as_array()[0].find("plays")->type(), JsonValue::Type::Signed);
    // plays is a signed member, yet 3 is written as Unsigned. If it were written as Signed, the
    // tree would not have the classes of the same document after parsing.
    EXPECT_EQ(tree.find("songs")->as_array()[1].find("plays")->type(), JsonValue::Type::Unsigned);
    EXPECT_EQ(from_json<Library>(tree), library);
}

}  // namespace
}  // namespace tamsel::core
