/*
 * Checks the bridge between the page and the native side along the path of a call: a posted
 * message is parsed and its secret compared, the command is routed by permission to the launcher's
 * dispatcher or to a plug-in, and the answer is wrapped in a JSON envelope. Events travel the
 * other way, as a script text that calls a handler in the page. The routing tests share a fixture
 * that puts recorders in place of the dispatcher and the plug-ins, so they can tell where a
 * message went and who replied. Many expectations are exact error texts, so a deliberate change of
 * wording has to be made here as well.
 */
#include "shell/bridge.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/command_error.hpp"
#include "commands/dispatcher.hpp"
#include "core/hex.hpp"
#include "core/json_reader.hpp"
#include "core/json_writer.hpp"
#include "shell/permissions.hpp"
#include "support/repeated_keys.hpp"

namespace tamsel::shell {
namespace {

using commands::CommandAnswer;
using core::JsonValue;

// Ill-formed text fails the test but lets it go on with a default value. The fatal ASSERT macros
// are not an option here because they need a function that returns void.
JsonValue json(std::string_view text) {
    auto value = core::parse_json(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value ? std::move(*value) : JsonValue();
}

// A message as the injected bridge of the page load `secrets` answers would post it.
std::string signed_message(const BridgeSecrets& secrets, std::string_view members) {
    // `members` is pasted in as raw JSON without outer braces, so "cmd":"x" gives
    // {"secret":"…","cmd":"x"}. That lets a test repeat keys or leave some out. The secret needs
    // no escaping because it consists of hex digits.
    return R"({"secret":")" + secrets.current() + "\"," + std::string(members) + "}";
}

// The arguments come back as the whole "args" object and not as its members. An empty object is a
// valid value, distinct from an absent or null one, which the parser refuses.
TEST(BridgeMessage, ReadsCommandAndArguments) {
    const BridgeSecrets secrets;
    auto full = parse_bridge_message(
        signed_message(secrets, R"("cmd":"save_settings","args":{"request":{"ramMb":4096}})"),
        secrets);
    ASSERT_TRUE(full.has_value()) << full.error().to_string();
    EXPECT_EQ(full->cmd, "save_settings");
    EXPECT_EQ(full->args, json(R"({"request":{"ramMb":4096}})"));

    // The members in any order.
    auto reordered = parse_bridge_message(
        R"({"args":{},"cmd":"poll_game","secret":")" + secrets.current() + "\"}", secrets);
    ASSERT_TRUE(reordered.has_value()) << reordered.error().to_string();
    EXPECT_EQ(reordered->cmd, "poll_game");
    EXPECT_EQ(reordered->args, JsonValue(core::JsonObject{}));
}

// Repeated keys are settled while the message is read, before the secret is compared or a command
// looks at its arguments. All later steps therefore see the same single value.
TEST(BridgeMessage, RepeatedKeysKeepTheirLastValue) {
    const BridgeSecrets secrets;
    for (const auto& c : tamsel::testing::repeated_key_cases) {
        auto message = parse_bridge_message(signed_message(secrets, c.members), secrets);
        ASSERT_TRUE(message.has_value()) << c.members << ": " << message.error().to_string();
        EXPECT_EQ(message->cmd, c.cmd) << c.members;
        // Comparing the written text and not the values also pins down which members are left
        // after merging and the order they are written in.
        EXPECT_EQ(*core::write_json_compact(message->args), c.args) << c.members;
    }
    // The secret too: a wrong one followed by the right one passes, and the reverse does not.
    const std::string right = "\"secret\":\"" + secrets.current() + "\"";
    EXPECT_TRUE(parse_bridge_message(
                    R"({"secret":"0000","cmd":"poll_game","args":{},)" + right + "}", secrets)
                    .has_value());
    EXPECT_FALSE(parse_bridge_message(
                     "{" + right + R"(,"cmd":"poll_game","args":{},"secret":"0000"})", secrets)
                     .has_value());
    // A plug-in's record reads the merged arguments too.
    auto dialog = parse_bridge_message(
        signed_message(secrets, R"("cmd":"plugin:dialog|open","args":{"options":)"
                                R"({"directory":false,"title":"a","directory":true}})"),
        secrets);
    ASSERT_TRUE(dialog.has_value());
    // A false "directory" is refused on its own, so success here proves that the later true
    // replaced it. The title standing between the two has to survive the merge.
    auto options = parse_folder_dialog_args(std::move(dialog->args));
    ASSERT_TRUE(options.has_value()) << options.error().to_string();
    EXPECT_EQ(options->title, std::optional<std::string>("a"));
}

// The expected reasons also show the order of the checks: JSON form first, then the secret, then
// "cmd", then "args". A message without a secret is refused as foreign even when the rest is well
// formed, and one that has a secret and nothing else is told about "cmd" and not about "args".
TEST(BridgeMessage, RefusesEverythingButOneCommandObject) {
    const BridgeSecrets secrets;
    const std::string secret = secrets.current();
    // A byte order mark makes the text unreadable as JSON here, while a bare string or an array is
    // valid JSON and still refused, because the message has to be an object. All of these share
    // one reason.
    const std::pair<std::string, std::string_view> cases[] = {
        {"", "not a JSON object"},
        {"{\"cmd\":\"poll_game\"", "not a JSON object"},
        {"\xEF\xBB\xBF{\"cmd\":\"poll_game\"}", "not a JSON object"},
        {R"("poll_game")", "not a JSON object"},
        {R"(["poll_game"])", "not a JSON object"},
        {R"({"cmd":"poll_game","args":{}})", "not sent by this page's bridge"},
        {R"({"secret":null,"cmd":"poll_game","args":{}})", "not sent by this page's bridge"},
        {R"({"secret":")" + secret + R"("})", "cmd: missing field"},
        {R"({"secret":")" + secret + R"(","args":{}})", "cmd: missing field"},
        {R"({"secret":")" + secret + R"(","cmd":"poll_game"})", "args: missing field"},
        {R"({"secret":")" + secret + R"(","cmd":7,"args":{}})",
         "cmd: invalid type: integer, expected a string"},
        {R"({"secret":")" + secret + R"(","cmd":null,"args":{}})",
         "cmd: invalid type: null, expected a string"},
        {R"({"secret":")" + secret + R"(","cmd":"poll_game","args":null})",
         "args: expected an object"},
        {R"({"secret":")" + secret + R"(","cmd":"poll_game","args":[1]})",
         "args: expected an object"},
        {R"({"secret":")" + secret + R"(","cmd":"poll_game","args":"x"})",
         "args: expected an object"},
        {R"({"secret":")" + secret + R"(","cmd":"poll_game","args":{},"window":"other"})",
         "window: unknown field"},
    };
    for (const auto& [text, reason] : cases) {
        auto message = parse_bridge_message(text, secrets);
        ASSERT_FALSE(message.has_value()) << text;
        // Comparing the full text also shows that no part of the message, the secret included, is
        // repeated in the answer.
        EXPECT_EQ(message.error().to_string(), "invalid bridge message: " + std::string(reason))
            << text;
    }
}

TEST(BridgeMessage, RefusesAMessageOverTheLimitBeforeReadingIt) {
    const BridgeSecrets secrets;
    // A real skin upload (the largest base64 text a skin may have) passes with room to spare.
    const std::string skin =
        signed_message(secrets, R"("cmd":"set_skin","args":{"request":{"pngBase64":")" +
                                    std::string(44000, 'A') + R"(","model":"slim"}})");
    ASSERT_TRUE(parse_bridge_message(skin, secrets).has_value());

    // Exactly at the limit it is read; one byte more and it is refused without being parsed
    // (the text below is no JSON at all past its limit) and without a word of it in the answer.
    const std::string head = signed_message(secrets, R"("cmd":"poll_game","args":{"pad":")");
    // Closes the pad string, the "args" object and the message, in that order, all of which `head`
    // left open.
    const std::string tail = R"("}})";
    // The padding is the limit less the bytes of head and tail, so the whole message is exactly as
    // long as allowed. The assertion below guards this sum against a change in either part.
    const std::string at_limit =
        head + std::string(max_bridge_message_bytes - head.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(at_limit.size(), max_bridge_message_bytes);
    EXPECT_TRUE(parse_bridge_message(at_limit, secrets).has_value());

    // Longer than the limit by the whole length of `head`, and never closed. Had it been parsed,
    // the reason would have been "not a JSON object".
    const std::string over = head + std::string(max_bridge_message_bytes, 'y');
    const auto refused = parse_bridge_message(over, secrets);
    ASSERT_FALSE(refused.has_value());
    // The number is the limit of 1 MiB written out, so changing max_bridge_message_bytes means
    // changing this text too.
    EXPECT_EQ(refused.error().to_string(), "invalid bridge message: longer than 1048576 bytes");
    // The length check also works on a bare byte count, without the text at hand. The limit itself
    // passes and one byte more does not.
    EXPECT_TRUE(check_bridge_message_length(max_bridge_message_bytes).has_value());
    EXPECT_FALSE(check_bridge_message_length(max_bridge_message_bytes + 1).has_value());
}

// Walks through the life of the secrets: renew() starts a load and adds a new secret, and settle()
// marks that the new document exists and drops the old one. Between the two calls both secrets
// pass, so calling settle() too early would cut off the page that is still showing.
TEST(BridgeSecrets, AcceptOnlyTheSecretsOfTheLoadsStillShowing) {
    BridgeSecrets secrets;
    // Kept as a copy, because renew() changes what current() answers and the earlier secret is
    // still tried further down.
    const std::string first = secrets.current();
    EXPECT_TRUE(core::is_lower_hex(first, 64)) << first;
    EXPECT_TRUE(secrets.accepts(first));

    // A load begins: both pages' secrets pass until the new document exists.
    secrets.renew();
    const std::string second = secrets.current();
    EXPECT_NE(second, first);
    EXPECT_TRUE(secrets.accepts(first));
    EXPECT_TRUE(secrets.accepts(second));
    // From here the new document is the one showing, so a message signed with the first secret has
    // come too late.
    secrets.settle();
    EXPECT_FALSE(secrets.accepts(first));
    EXPECT_TRUE(secrets.accepts(second));

    // Two loads begin before either makes its document: the page still showing keeps posting,
    // and the abandoned load's secret is dropped.
    secrets.renew();
    // Saved between the two renew() calls, since this secret can no longer be asked for after the
    // second one.
    const std::string abandoned = secrets.current();
    secrets.renew();
    const std::string third = secrets.current();
    EXPECT_TRUE(secrets.accepts(second));
    EXPECT_FALSE(secrets.accepts(abandoned));
    EXPECT_TRUE(secrets.accepts(third));
    secrets.settle();
    EXPECT_FALSE(secrets.accepts(second));
    EXPECT_TRUE(secrets.accepts(third));
    // Settling again with no load under way must keep the current secret, or the page showing
    // would lose its bridge.
    secrets.settle();
    EXPECT_TRUE(secrets.accepts(third));

    // Nothing near the secret passes: not a prefix, a longer text, another case, nor nothing.
    std::string upper = third;
    // std::toupper is defined for unsigned char values, hence the cast. Digits stay as they are
    // and the letters a to f change case.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string flipped = third;
    // Turns a final "0" into "1" and any other digit into "0". The text therefore always differs
    // from the secret in exactly one place while staying 64 hex digits long.
    flipped.back() = flipped.back() == '0' ? '1' : '0';
    // The wrong lengths are 0, 63 and 65 characters. The remaining texts have the full 64 and
    // differ in content alone, so a check of the length would not be enough to refuse them.
    for (const std::string& near :
         {std::string(), third.substr(0, 63), third + "0", upper, flipped, std::string(64, '0')}) {
        EXPECT_FALSE(secrets.accepts(near)) << near;
    }
    // Each window's secrets are its own.
    EXPECT_FALSE(BridgeSecrets().accepts(third));
}

TEST(BridgeScripts, TheBridgeHoldsItsLoadsSecretOnce) {
    const BridgeSecrets secrets;
    const std::string script = bridge_script(secrets.current());
    const auto at = script.find(secrets.current());
    ASSERT_NE(at, std::string::npos);
    // The second search starts one character after the first hit, so another copy anywhere later
    // in the script would be found.
    EXPECT_EQ(script.find(secrets.current(), at + 1), std::string::npos);
    // No marker may be left over, which shows that the secret took its place and was not merely
    // added to the script.
    EXPECT_EQ(script.find("@PAGE_SECRET@"), std::string::npos);
    EXPECT_NE(script.find(std::string(bridge_handler_name)), std::string::npos);
    EXPECT_NE(link_opener_script().find("plugin:opener|open_url"), std::string_view::npos);
}

// A success is stored under "ok" and a failure under "err". A null result still gets its "ok"
// member, so the page can tell a command without a result from one that failed.
TEST(BridgeReplyEnvelope, CarriesTheResultOrThePlainText) {
    const auto value = json(R"({"os":"linux","totalMemoryMb":16384,"dirs":["Тамсел",null,true]})");
    // Parsed again before comparing, so this line does not depend on how the writer formats the
    // text. The two lines below fix the exact text.
    EXPECT_EQ(json(reply_envelope(value)), JsonValue(core::JsonObject{{"ok", value}}));
    EXPECT_EQ(reply_envelope(JsonValue(nullptr)), R"({"ok":null})");
    EXPECT_EQ(reply_envelope(std::unexpected(std::string("TMS-NATIVE-0004: settings are invalid"))),
              R"({"err":"TMS-NATIVE-0004: settings are invalid"})");
}

TEST(BridgeReplyEnvelope, IsValidJsonWhateverTheAnswerHolds) {
    // An error text with a broken byte still reaches the page, in its lossy form.
    const auto lossy = json(reply_envelope(std::unexpected(std::string("bad \xFF byte"))));
    // The single byte FF becomes U+FFFD, which is EF BF BD in UTF-8, and the text around it is
    // unchanged.
    EXPECT_EQ(lossy, JsonValue(core::JsonObject{{"err", JsonValue("bad \xEF\xBF\xBD byte")}}));

    // A result JSON cannot hold becomes a refusal rather than a text no reader accepts.
    for (const JsonValue& unwritable : {JsonValue(std::numeric_limits<double>::quiet_NaN()),
                                        JsonValue(std::string("\xC0\x80"))}) {
        // NaN has no JSON form, and C0 80 is not well-formed UTF-8. Error texts are repaired, but
        // a result is refused, because repairing it would hand the page a value the command never
        // gave. The json() helper also fails the test if the envelope is not valid JSON.
        const auto answer = json(reply_envelope(unwritable));
        // Must be a fatal check, because the next line uses the pointer.
        ASSERT_TRUE(answer.find("err") != nullptr);
        EXPECT_TRUE(answer.find("err")->is_string());
        // With both members present, the page could take the refusal for a success.
        EXPECT_EQ(answer.find("ok"), nullptr);
    }
}

TEST(BridgeReplyEnvelope, CarriesALauncherErrorsTextAsThePageReadsIt) {
    using commands::CommandError;
    // A detail comes unchanged from a server, a file name or a tool, so the envelope alone makes
    // it JSON: the escapes of core's writer, and each maximal ill-formed part as one U+FFFD. The
    // reply reaches the page as a string value, not as script source, so U+2028 and U+2029 stay.
    const struct {
        CommandError error;
        // Some literals are split after a hex escape because the escape takes in every hex digit
        // that follows: a "b" written directly after \xA8 would be read as part of the number.
        std::string_view reply;
    } cases[] = {
        {CommandError::transport_failed("dir\\file \"q\"", "h\x01st",
                                        "line\nbreak\ttab\r\b\f\x1f\x7f"),
         "{\"err\":\"TMS-INSTALL-0104: artifact download transport failed (path=dir\\\\file "
         "\\\"q\\\", host=h\\u0001st, reason=line\\nbreak\\ttab\\r\\b\\f\\u001f\x7f)\"}"},
        {CommandError::java_runtime_failed("\xD0\xBF\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0"),
         "{\"err\":\"TMS-INSTALL-0108: Java runtime preparation failed "
         "(\xD0\xBF\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0)\"}"},
        {CommandError::java_runtime_failed("\xF0\x9F\x8E\xB5 a\xE2\x80\xA8"
                                           "b\xE2\x80\xA9"),
         "{\"err\":\"TMS-INSTALL-0108: Java runtime preparation failed (\xF0\x9F\x8E\xB5 "
         "a\xE2\x80\xA8"
         "b\xE2\x80\xA9)\"}"},
        {CommandError::java_runtime_failed("\xFF"),
         "{\"err\":\"TMS-INSTALL-0108: Java runtime preparation failed (\xEF\xBF\xBD)\"}"},
        // An overlong "/", a surrogate, a value above U+10FFFF: no byte begins a sequence.
        {CommandError::java_runtime_failed("\xC0\xAF|\xED\xA0\x80|\xF4\x90\x80\x80"),
         "{\"err\":\"TMS-INSTALL-0108: Java runtime preparation failed (\xEF\xBF\xBD\xEF\xBF\xBD|"
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD|"
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD)\"}"},
        // A sequence cut short, by ASCII or by the end of the detail: one U+FFFD for the part.
        {CommandError::java_runtime_failed("\xE2\x82"
                                           "A x\xE2\x82"),
         "{\"err\":\"TMS-INSTALL-0108: Java runtime preparation failed (\xEF\xBF\xBD"
         "A x\xEF\xBF\xBD)\"}"},
    };
    for (const auto& c : cases) {
        const std::string reply = reply_envelope(std::unexpected(c.error.to_string()));
        EXPECT_EQ(reply, c.reply);
        EXPECT_TRUE(core::parse_json(reply).has_value()) << reply;
    }
}

// The handler number 7 becomes the first argument of run(), and 3 becomes the "id" inside the
// event object. The payload text is pasted into the script as it stands, so it has to come from
// event_payload_text, which escapes what a script could misread.
TEST(BridgeEventDelivery, CallsTheHandlerWithEventIdAndPayload) {
    const auto payload = json(R"({"stage":"downloading","progress":45,"currentPath":"a/b.jar"})");
    auto text = event_payload_text(payload);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(event_delivery_script(7, "installation-progress", 3, *text),
              R"(window.__TAMSEL_SHELL__.run(7, {"event":"installation-progress","id":3,)"
              R"("payload":{"stage":"downloading","progress":45,"currentPath":"a/b.jar"}});)");
}

TEST(BridgeEventDelivery, EscapesLineAndParagraphSeparators) {
    // Raw U+2028/U+2029 are valid JSON but ended a string literal in older script engines.
    const JsonValue payload(core::JsonObject{{"text", JsonValue("a\xE2\x80\xA8"
                                                                "b\xE2\x80\xA9"
                                                                "c\xE2\x80\xAA")}});
    auto text = event_payload_text(payload);
    ASSERT_TRUE(text.has_value());
    // U+202A follows directly after the two separators in number and stays as raw bytes, which
    // shows that the escaping stops at U+2029.
    EXPECT_EQ(*text, "{\"text\":\"a\\u2028b\\u2029c\xE2\x80\xAA\"}");
    // Still the same JSON value.
    EXPECT_EQ(json(*text), payload);

    // Infinity cannot be written as JSON, so there is no text and thus nothing to deliver.
    EXPECT_FALSE(
        event_payload_text(JsonValue(std::numeric_limits<double>::infinity())).has_value());
}

TEST(BridgeEventNames, AcceptOnlyPlainNames) {
    // The longest accepted name has 128 bytes, and one more is refused.
    const std::string longest(128, 'e');
    const std::string too_long(129, 'e');
    // Beyond letters these names use digits, "-", "_", "/" and ":", which is enough for names in
    // the form of a URI.
    for (const std::string_view name :
         std::initializer_list<std::string_view>{"installation-progress", "a", "tamsel://progress",
                                                 "x_y/z:1", std::string_view(longest)}) {
        EXPECT_TRUE(is_valid_event_name(name)) << name;
    }
    // Quotes, backslashes and line breaks would need escaping inside the delivery script. Letters
    // outside ASCII are refused as well, so the rule is narrower than valid UTF-8.
    for (const std::string_view name : std::initializer_list<std::string_view>{
             "", "with space", "quote\"", "back\\slash", "line\nbreak", "Тамсел",
             std::string_view(too_long)}) {
        EXPECT_FALSE(is_valid_event_name(name)) << name;
    }
}

TEST(BridgeFolderDialog, ReadsOneFolderOptions) {
    // Non-ASCII paths and titles come back unchanged. The "multiple" member is accepted as false
    // but leaves no trace in the result, since one folder is the single choice offered.
    auto full = parse_folder_dialog_args(json(
        R"({"options":{"directory":true,"multiple":false,"defaultPath":"/home/игрок/game","title":"Выберите папку"}})"));
    ASSERT_TRUE(full.has_value()) << full.error().to_string();
    EXPECT_EQ(full->default_path, std::optional<std::string>("/home/игрок/game"));
    EXPECT_EQ(full->title, std::optional<std::string>("Выберите папку"));

    // A null optional member counts as absent, as everywhere in the record rules.
    for (const std::string_view args :
         {R"({"options":{"directory":true,"defaultPath":null}})",
          R"({"options":{"directory":true,"multiple":null,"title":null}})"}) {
        auto minimal = parse_folder_dialog_args(json(args));
        ASSERT_TRUE(minimal.has_value()) << args << ": " << minimal.error().to_string();
        // Absent and null both end as nullopt, so code using the options has one case to handle
        // and not two.
        EXPECT_EQ(minimal->default_path, std::nullopt);
        EXPECT_EQ(minimal->title, std::nullopt);
    }
}

// Anything outside the choice of one folder is an error and is not ignored: a member that was
// silently dropped could open a dialog other than the one the page asked for.
TEST(BridgeFolderDialog, RefusesAnyOtherDialog) {
    // Each text names the argument at fault and, inside "options", the member as well. A missing
    // "options" and a null one get different reasons, unlike the optional members, where null
    // counts as absent. An array in place of the argument object is measured by its length, hence
    // "invalid length 0".
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({})",
         "`options` for command `plugin:dialog|open`: command plugin:dialog|open missing "
         "required key options"},
        {R"({"options":null})",
         "`options` for command `plugin:dialog|open`: invalid type: null, expected struct "
         "DialogOptions"},
        {R"({"options":{}})",
         "`options` for command `plugin:dialog|open`: directory: missing field"},
        {R"({"options":{"directory":false}})",
         "`options` for command `plugin:dialog|open`: directory: only folder dialogs are offered "
         "(directory true)"},
        {R"({"options":{"directory":"yes"}})",
         "`options` for command `plugin:dialog|open`: directory: invalid type: string, expected a "
         "boolean"},
        {R"({"options":{"directory":true,"multiple":true}})",
         "`options` for command `plugin:dialog|open`: multiple: only one folder can be chosen "
         "(multiple false)"},
        {R"({"options":{"directory":true,"defaultPath":5}})",
         "`options` for command `plugin:dialog|open`: defaultPath: invalid type: integer, "
         "expected a string"},
        {R"({"options":{"directory":true,"title":["t"]}})",
         "`options` for command `plugin:dialog|open`: title: invalid type: array, expected a "
         "string"},
        {R"({"options":{"directory":true,"filters":[]}})",
         "`options` for command `plugin:dialog|open`: filters: unknown field"},
        {R"({"options":{"directory":true},"extra":1})",
         "`extra` for command `plugin:dialog|open`: unknown field"},
        {R"([])",
         "`args` for command `plugin:dialog|open`: invalid length 0, expected struct "
         "DialogOpenArgs as an array of 1 values"},
    };
    for (const auto& [args, text] : cases) {
        auto options = parse_folder_dialog_args(json(args));
        ASSERT_FALSE(options.has_value()) << args;
        // The kind is checked apart from the text, because calling code can branch on it without
        // comparing words.
        EXPECT_EQ(options.error().kind, BridgeError::Kind::InvalidArguments) << args;
        EXPECT_EQ(options.error().to_string(), "invalid args " + std::string(text)) << args;
    }
}

TEST(BridgeFolderDialog, AnswersThePathNullOrARefusal) {
    // No chosen folder is a success holding null, not an error, so the page can tell it from a
    // refusal.
    EXPECT_EQ(folder_dialog_answer(std::nullopt), CommandAnswer(JsonValue(nullptr)));
    EXPECT_EQ(folder_dialog_answer(std::string("/home/игрок/Моя игра")),
              CommandAnswer(JsonValue("/home/игрок/Моя игра")));
    // A lossy conversion would answer a folder that does not exist (or another one).
    EXPECT_EQ(
        folder_dialog_answer(std::string("/home/\xFF\xFEgame")),
        CommandAnswer(std::unexpected(std::string("the chosen folder's path is not valid UTF-8"))));
}

// The handler number has to be an integer from a range that ends at 9007199254740991, which is
// 2^53 - 1. Up to there a JavaScript number holds each integer exactly; 2^53 is refused below
// because its neighbour 2^53 + 1 would round to the same value.
TEST(BridgeListen, ReadsEventTargetAndHandler) {
    auto request = parse_listen_args(
        json(R"({"event":"installation-progress","target":"any","handler":9007199254740991})"));
    ASSERT_TRUE(request.has_value()) << request.error().to_string();
    EXPECT_EQ(request->event, "installation-progress");
    EXPECT_EQ(request->handler, max_bridge_id);

    // Each row spoils one member, and the second column is the name the refusal has to give. The
    // target is accepted just as the plain string "any", not as an object, and the event has to
    // pass as a plain name, so "bad name" with its space fails.
    const std::pair<std::string_view, std::string_view> refused[] = {
        {R"({"target":"any","handler":1})", "event"},
        {R"({"event":"bad name","target":"any","handler":1})", "event"},
        {R"({"event":"e","handler":1})", "target"},
        {R"({"event":"e","target":{"kind":"Any"},"handler":1})", "target"},
        {R"({"event":"e","target":"window","handler":1})", "target"},
        {R"({"event":"e","target":"any"})", "handler"},
        {R"({"event":"e","target":"any","handler":-1})", "handler"},
        {R"({"event":"e","target":"any","handler":1.5})", "handler"},
        {R"({"event":"e","target":"any","handler":"1"})", "handler"},
        {R"({"event":"e","target":"any","handler":9007199254740992})", "handler"},
        {R"({"event":"e","target":"any","handler":1,"once":true})", "once"},
        {R"("e")", "args"},
    };
    for (const auto& [args, key] : refused) {
        auto refusal = parse_listen_args(json(args));
        ASSERT_FALSE(refusal.has_value()) << args;
        // Compares the beginning alone, so the wording after the colon can change without touching
        // this table.
        EXPECT_TRUE(refusal.error().to_string().starts_with(
            "invalid args `" + std::string(key) + "` for command `plugin:event|listen`: "))
            << args << " → " << refusal.error().to_string();
    }
}

// Records what reached which plug-in; answers nothing by itself.
class RecordingPlugins final : public PluginHandlers {
public:
    // One entry per call in order of arrival, so a test can check the sequence and also that
    // nothing else was called.
    std::vector<std::string> calls;
    // Stays empty until a dialog is asked for, which tells "not called" from "called with default
    // options". The listen request below works the same way.
    std::optional<FolderDialogOptions> dialog;
    std::optional<ListenRequest> listened;
    JsonValue updater_args;

    // The reply callback is dropped unused here and in the other handlers. Any answer a test sees
    // for a plug-in command must therefore come from the router.
    void open_url(std::string url, BridgeReply) override { calls.push_back("open_url " + url); }
    void open_folder_dialog(FolderDialogOptions options, BridgeReply) override {
        calls.push_back("dialog");
        dialog = std::move(options);
    }
    void restart(BridgeReply) override { calls.push_back("restart"); }
    void updater(std::string command, JsonValue args, BridgeReply) override {
        calls.push_back("updater " + command);
        updater_args = std::move(args);
    }
    void listen(ListenRequest request, BridgeReply) override {
        calls.push_back("listen");
        listened = std::move(request);
    }
};

// GoogleTest makes a new fixture object for each test, so the records start out empty. A test that
// routes several messages in a loop has to clear `replies` itself between them.
class BridgeRouting : public ::testing::Test {
protected:
    const PermissionAuthority authority = build_permission_authority();
    RecordingPlugins plugins;
    std::vector<commands::CommandCall> dispatched;
    std::vector<CommandAnswer> replies;
    // Set to false, this makes the dispatcher decline every call, as it would for a name it has no
    // handler for.
    bool dispatcher_knows = true;

    // The defaults describe a permitted caller: the main window showing the launcher's own page. A
    // test about permissions replaces just the part it wants refused.
    void route(std::string_view cmd, std::string_view args = "{}", std::string_view window = "main",
               std::string_view uri = "tamsel://localhost/index.html") {
        const LauncherDispatch dispatch = [this](commands::CommandCall&& call) {
            // Returns before anything is moved out of `call`. The false tells the router that
            // nobody will reply, and the router then answers by itself.
            if (!dispatcher_knows) return false;
            dispatched.push_back(std::move(call));
            return true;
        };
        // The message is built directly and does not pass through parse_bridge_message, so neither
        // the secret nor the length limit applies. That is what lets a test route a command name
        // of a full mebibyte.
        route_bridge_message(
            authority, BridgeCaller{.window_label = window, .page_uri = uri},
            BridgeMessage{.cmd = std::string(cmd), .args = json(args)}, plugins, dispatch,
            [this](CommandAnswer answer) { replies.push_back(std::move(answer)); });
    }

    CommandAnswer refusal(std::string text) { return std::unexpected(std::move(text)); }
};

TEST_F(BridgeRouting, LauncherCommandsGoToTheDispatcherWithTheirWindow) {
    route("save_settings", R"({"request":{"ramMb":4096}})");
    ASSERT_EQ(dispatched.size(), 1u);
    EXPECT_EQ(dispatched[0].name, "save_settings");
    EXPECT_EQ(dispatched[0].window, "main");
    EXPECT_EQ(dispatched[0].arguments, json(R"({"request":{"ramMb":4096}})"));
    EXPECT_TRUE(replies.empty()) << "the dispatcher answers, not the router";
    ASSERT_TRUE(dispatched[0].reply);
    // Answering through the dispatched call must arrive at the callback given to the router, which
    // shows that the reply was handed on with the call.
    dispatched[0].reply(JsonValue(true));
    EXPECT_EQ(replies, std::vector<CommandAnswer>{CommandAnswer(JsonValue(true))});
    EXPECT_TRUE(plugins.calls.empty());
}

// The name passes the permission check first, otherwise the text would speak of the ACL. The "not
// found" text appears after the dispatcher has declined the call.
TEST_F(BridgeRouting, AGrantedNameNobodyHandlesIsNotFound) {
    dispatcher_knows = false;
    route("get_skin");
    EXPECT_EQ(replies, std::vector<CommandAnswer>{refusal("Command get_skin not found")});
}

// The recorders would accept any call that reached them, so their empty lists at the end prove
// that each message was stopped earlier. Window, page address and command name are all part of the
// decision, and for opening a link the address is too.
TEST_F(BridgeRouting, ThePermissionCheckComesBeforeEverything) {
    struct Case {
        std::string_view cmd;
        std::string_view args;
        std::string_view window;
        std::string_view uri;
        std::string refusal;
    };
    // The first rows keep a permitted command and spoil the caller: another window, a foreign
    // page, an empty address. The next ones keep the caller and ask for something not granted. A
    // refused link has its own text, since there the command is granted but the address is not.
    const Case cases[] = {
        {"poll_game", "{}", "other", "tamsel://localhost/index.html",
         "Command poll_game not allowed by ACL"},
        {"poll_game", "{}", "main", "https://evil.example/index.html",
         "Command poll_game not allowed by ACL"},
        {"poll_game", "{}", "main", "", "Command poll_game not allowed by ACL"},
        {"no_such_command", "{}", "main", "tamsel://localhost/",
         "Command no_such_command not allowed by ACL"},
        {"plugin:event|unlisten", R"({"event":"e","eventId":1})", "main", "tamsel://localhost/",
         "Command plugin:event|unlisten not allowed by ACL"},
        {"plugin:process|exit", R"({"code":0})", "main", "tamsel://localhost/",
         "Command plugin:process|exit not allowed by ACL"},
        {"plugin:dialog|message", R"({"message":"hi"})", "main", "tamsel://localhost/",
         "Command plugin:dialog|message not allowed by ACL"},
        {"plugin:opener|open_url", R"({"url":"https://t.me/velmora/"})", "main",
         "tamsel://localhost/", url_not_allowed_text()},
        {"plugin:opener|open_url", R"({"url":"https://evil.example/"})", "main",
         "tamsel://localhost/", url_not_allowed_text()},
        {"plugin:updater|check", "{}", "main", "https://evil.example/",
         "Command plugin:updater|check not allowed by ACL"},
    };
    for (const auto& c : cases) {
        // Replies pile up across the loop, and the comparison below expects exactly one for each
        // case.
        replies.clear();
        route(c.cmd, c.args, c.window, c.uri);
        EXPECT_EQ(replies, std::vector<CommandAnswer>{refusal(c.refusal)})
            << c.cmd << " from " << c.window << " at " << c.uri;
    }
    EXPECT_TRUE(dispatched.empty());
    EXPECT_TRUE(plugins.calls.empty());
}

// The refusal repeats at most 64 bytes of the name and marks a cut with an ellipsis, which is E2
// 80 A6 in UTF-8. A name of exactly 64 bytes is shown whole and without the mark; one of 100 bytes
// is cut after 64.
TEST_F(BridgeRouting, ARefusalShowsOnlyAShortPrefixOfTheName) {
    const std::string ascii(100, 'x');
    std::string euros;
    // Thirty signs make 90 bytes. A cut at 64 would fall inside the 22nd sign and leave ill-formed
    // UTF-8 in the answer, so the prefix ends one byte sooner.
    for (int i = 0; i < 30; ++i) euros += "\xE2\x82\xAC";  // three bytes each
    const std::string huge(max_bridge_message_bytes, 'z');
    const std::pair<std::string, std::string> cases[] = {
        {std::string(64, 'x'), std::string(64, 'x')},
        {ascii, std::string(64, 'x') + "\xE2\x80\xA6"},
        // Cut between characters: 21 whole euro signs are 63 bytes.
        {euros, euros.substr(0, 63) + "\xE2\x80\xA6"},
        {huge, std::string(64, 'z') + "\xE2\x80\xA6"},
    };
    for (const auto& [cmd, shown] : cases) {
        replies.clear();
        route(cmd);
        // The failure message gives the length and not the name, because the last name is a
        // mebibyte long.
        EXPECT_EQ(replies,
                  std::vector<CommandAnswer>{refusal("Command " + shown + " not allowed by ACL")})
            << cmd.size();
    }
    EXPECT_TRUE(dispatched.empty());
}

TEST_F(BridgeRouting, PluginCommandsReachTheirPlugins) {
    // A null "with" is accepted like an absent one. The permission test refuses a link on this
    // same host with a different path, so the grant looks at more than the host.
    route("plugin:opener|open_url", R"({"url":"https://t.me/quillet","with":null})");
    route("plugin:dialog|open", R"({"options":{"directory":true,"multiple":false,"title":"T"}})");
    // No arguments are needed, so the default empty object is sent.
    route("plugin:process|restart");
    // The updater gets the command without its "plugin:updater|" prefix, as the recorded call
    // below shows.
    route("plugin:updater|download_and_install", R"({"rid":4})");
    route("plugin:event|listen", R"({"event":"installation-progress","target":"any","handler":2})");

    EXPECT_EQ(plugins.calls,
              (std::vector<std::string>{"open_url https://t.me/quillet", "dialog", "restart",
                                        "updater download_and_install", "listen"}));
    ASSERT_TRUE(plugins.dialog.has_value());
    EXPECT_EQ(plugins.dialog->title, std::optional<std::string>("T"));
    // The updater receives its arguments as plain JSON, while the dialog and listen handlers get
    // records that the router has already parsed and checked.
    EXPECT_EQ(plugins.updater_args, json(R"({"rid":4})"));
    ASSERT_TRUE(plugins.listened.has_value());
    EXPECT_EQ(plugins.listened->event, "installation-progress");
    EXPECT_EQ(plugins.listened->handler, 2u);
    EXPECT_TRUE(replies.empty()) << "each plug-in answers for itself";
    EXPECT_TRUE(dispatched.empty());
}

// Both commands are granted, so the refusals come from reading their arguments: the first asks for
// something other than a folder, the second lacks its handler number. The router replies itself,
// exactly once for each message, and a plug-in can rely on receiving well-formed requests.
TEST_F(BridgeRouting, IllFormedPluginArgumentsAreAnsweredWithoutThePlugin) {
    route("plugin:dialog|open", R"({"options":{"directory":false}})");
    route("plugin:event|listen", R"({"event":"installation-progress","target":"any"})");
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_FALSE(replies[0].has_value());
    EXPECT_FALSE(replies[1].has_value());
    EXPECT_TRUE(plugins.calls.empty());
}

}  // namespace
}  // namespace tamsel::shell
