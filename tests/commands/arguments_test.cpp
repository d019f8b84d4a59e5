/*
 * Tests how a command's argument text becomes typed C++ values in two stages.
 * parse_command_arguments turns the text into one JSON object with repeated keys merged, and
 * take_argument then converts a single named member of it. Taking changes the tree, so each test
 * that takes arguments parses its own.
 */
#include "commands/arguments.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_writer.hpp"
#include "settings/launcher_settings.hpp"

namespace tamsel::commands {
namespace {

// Results are compared as text, so the order of keys counts as well as their values.
std::string compact(const core::JsonValue& value) {
    return *core::write_json_compact(value);
}

// A repeated key keeps the place of its first appearance and the value of its last, in every
// object of the tree; nothing else changes.
TEST(ParseCommandArguments, MergesRepeatedKeysAtEveryDepth) {
    struct Case {
        std::string_view text;
        std::string_view merged;
    };
    // In the third case "a" is first seen before "b" and last given as 3, so the result is a:3,
    // then b:2. A repeat may also change the type: 1, null, "x" ends as "x".
    const std::vector<Case> cases{
        {R"({})", R"({})"},
        {R"({"a": 1, "b": 2})", R"({"a":1,"b":2})"},
        {R"({"a": 1, "b": 2, "a": 3})", R"({"a":3,"b":2})"},
        {R"({"a": 1, "a": null, "a": "x"})", R"({"a":"x"})"},
        {R"({"r": {"x": 1, "x": 2, "y": [{"k": 1, "k": 2}]}})", R"({"r":{"x":2,"y":[{"k":2}]}})"},
        // The later object replaces the earlier one whole; they are not combined.
        {R"({"r": {"x": 1}, "r": {"y": 2}})", R"({"r":{"y":2}})"},
        {R"({"r": [[{"a": 1, "a": 2}]]})", R"({"r":[[{"a":2}]]})"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_command_arguments(c.text);
        ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().message;
        EXPECT_EQ(compact(*parsed), c.merged) << c.text;
    }
}

TEST(ParseCommandArguments, RefusesWhatIsNotOneObject) {
    // Besides values of other types, this covers empty text, a second object after the first, an
    // object left open, a leading byte order mark, which is not skipped, and a byte that is not
    // valid UTF-8.
    for (const std::string_view text : {"", "[]", "null", "\"search\"", "{} {}", "{\"a\":1",
                                        "\xEF\xBB\xBF{}", "{\"a\":\"\xFF\"}"}) {
        EXPECT_FALSE(parse_command_arguments(text).has_value()) << text;
    }
}

TEST(TakeArgument, ConvertsToTheDeclaredTypeAndMovesTheValueOut) {
    auto arguments = *parse_command_arguments(
        R"({"songId": "a long enough song id to live on the heap", "amount": 3, "approve": true,
            "request": [null, 4096, 1280, 720, false, "minimize", "ru", 4]})");
    EXPECT_EQ(take_argument<std::string>(arguments, "c", "songId"),
              "a long enough song id to live on the heap");
    // The key stays in the tree with an empty string, so an argument should be taken just once: a
    // second take would find the emptied text.
    EXPECT_EQ(*arguments.find("songId"), core::JsonValue(std::string()))
        << "the text was moved out of the tree, not copied";
    EXPECT_EQ(take_argument<std::uint8_t>(arguments, "c", "amount"), std::uint8_t{3});
    EXPECT_EQ(take_argument<bool>(arguments, "c", "approve"), true);
    // The request is an array here, not an object, so its values are matched to the fields by
    // position: the sixth, "minimize", becomes closeBehavior.
    const auto request = take_argument<settings::LauncherSettings>(arguments, "c", "request");
    ASSERT_TRUE(request.has_value()) << request.error();
    EXPECT_EQ(request->closeBehavior, settings::CloseBehavior::Minimize);
}

TEST(TakeArgument, RepeatedKeysInARequestTakeTheLastValue) {
    // Both levels repeat a key. The second "request" replaces the first, which drops 1 and 6144,
    // and within it 3072 replaces 2048. The four ramMb values differ, so the result shows which
    // one was kept.
    auto arguments = *parse_command_arguments(
        R"({"request": {"ramMb": 1, "width": 1280, "height": 720, "fullscreen": false,
            "closeBehavior": "keep-open", "language": "ru", "downloadConcurrency": 4,
            "ramMb": 6144}, "request": {"ramMb": 2048, "width": 1280, "height": 720,
            "fullscreen": true, "closeBehavior": "close", "language": "ru",
            "downloadConcurrency": 2, "ramMb": 3072}})");
    const auto request = take_argument<settings::LauncherSettings>(arguments, "c", "request");
    ASSERT_TRUE(request.has_value()) << request.error();
    EXPECT_EQ(request->ramMb, 3072u);
    EXPECT_TRUE(request->fullscreen);
}

TEST(TakeArgument, ReasonsNameThePathInsideTheValue) {
    auto arguments = *parse_command_arguments(
        R"({"request": {"ramMb": 4096, "width": -1, "height": 720, "fullscreen": false,
            "closeBehavior": "keep-open", "language": "ru", "downloadConcurrency": 4}})");
    // The command name matters here because it is part of the error text, along with the argument
    // name and the path "width" inside it. Only width is wrong: -1 does not fit an unsigned 32-bit
    // field.
    const auto request =
        take_argument<settings::LauncherSettings>(arguments, "save_settings", "request");
    ASSERT_FALSE(request.has_value());
    EXPECT_EQ(request.error(),
              "invalid args `request` for command `save_settings`: width: integer -1 out of "
              "range, expected an integer from 0 to 4294967295");
}

}  // namespace
}  // namespace tamsel::commands
