#include "shell/bridge.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/dispatcher.hpp"
#include "core/json_reader.hpp"
#include "shell/permissions.hpp"

namespace tamsel::shell {
namespace {

using commands::CommandAnswer;
using core::JsonValue;

JsonValue json(std::string_view text) {
    auto value = core::parse_json(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value ? std::move(*value) : JsonValue();
}

TEST(BridgeMessage, ReadsCommandAndArguments) {
    auto full =
        parse_bridge_message(R"({"cmd":"save_settings","args":{"request":{"ramMb":4096}}})");
    ASSERT_TRUE(full.has_value()) << full.error();
    EXPECT_EQ(full->cmd, "save_settings");
    EXPECT_EQ(full->args, json(R"({"request":{"ramMb":4096}})"));

    auto bare = parse_bridge_message(R"({"cmd":"poll_game"})");
    ASSERT_TRUE(bare.has_value()) << bare.error();
    EXPECT_EQ(bare->cmd, "poll_game");
    EXPECT_EQ(bare->args, JsonValue(core::JsonObject{})) << "missing args means no arguments";
}

TEST(BridgeMessage, RefusesEverythingButOneCommandObject) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", "not JSON"},
        {"{\"cmd\":\"poll_game\"", "not JSON"},
        {"\xEF\xBB\xBF{\"cmd\":\"poll_game\"}", "not JSON"},
        {R"("poll_game")", "not an object"},
        {R"(["poll_game"])", "not an object"},
        {R"({})", "no cmd"},
        {R"({"args":{}})", "no cmd"},
        {R"({"cmd":7})", "cmd is not a string"},
        {R"({"cmd":null})", "cmd is not a string"},
        {R"({"cmd":"poll_game","args":null})", "args is not an object"},
        {R"({"cmd":"poll_game","args":[1]})", "args is not an object"},
        {R"({"cmd":"poll_game","args":"x"})", "args is not an object"},
        {R"({"cmd":"poll_game","cmd":"launch_game"})", "repeated key cmd"},
        {R"({"cmd":"poll_game","args":{},"args":{}})", "repeated key args"},
        {R"({"cmd":"poll_game","window":"other"})", "unknown key"},
    };
    for (const auto& [text, reason] : cases) {
        auto message = parse_bridge_message(text);
        ASSERT_FALSE(message.has_value()) << text;
        EXPECT_EQ(message.error(), "invalid bridge message: " + std::string(reason)) << text;
    }
}

TEST(BridgeReplyEnvelope, CarriesTheResultOrThePlainText) {
    const auto value = json(R"({"os":"linux","totalMemoryMb":16384,"dirs":["Тамсел",null,true]})");
    EXPECT_EQ(json(reply_envelope(value)), JsonValue(core::JsonObject{{"ok", value}}));
    EXPECT_EQ(reply_envelope(JsonValue(nullptr)), R"({"ok":null})");
    EXPECT_EQ(reply_envelope(std::unexpected(std::string("TMS-NATIVE-0004: settings are invalid"))),
              R"({"err":"TMS-NATIVE-0004: settings are invalid"})");
}

TEST(BridgeReplyEnvelope, IsValidJsonWhateverTheAnswerHolds) {
    // An error text with a broken byte still reaches the page, in its lossy form.
    const auto lossy = json(reply_envelope(std::unexpected(std::string("bad \xFF byte"))));
    EXPECT_EQ(lossy, JsonValue(core::JsonObject{{"err", JsonValue("bad \xEF\xBF\xBD byte")}}));

    // A result JSON cannot hold becomes a refusal rather than a text no reader accepts.
    for (const JsonValue& unwritable : {JsonValue(std::numeric_limits<double>::quiet_NaN()),
                                        JsonValue(std::string("\xC0\x80"))}) {
        const auto answer = json(reply_envelope(unwritable));
        ASSERT_TRUE(answer.find("err") != nullptr);
        EXPECT_TRUE(answer.find("err")->is_string());
        EXPECT_EQ(answer.find("ok"), nullptr);
    }
}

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
    EXPECT_EQ(*text, "{\"text\":\"a\\u2028b\\u2029c\xE2\x80\xAA\"}");
    // Still the same JSON value.
    EXPECT_EQ(json(*text), payload);

    EXPECT_FALSE(
        event_payload_text(JsonValue(std::numeric_limits<double>::infinity())).has_value());
}

TEST(BridgeEventNames, AcceptOnlyPlainNames) {
    const std::string longest(128, 'e');
    const std::string too_long(129, 'e');
    for (const std::string_view name :
         std::initializer_list<std::string_view>{"installation-progress", "a", "tamsel://progress",
                                                 "x_y/z:1", std::string_view(longest)}) {
        EXPECT_TRUE(is_valid_event_name(name)) << name;
    }
    for (const std::string_view name : std::initializer_list<std::string_view>{
             "", "with space", "quote\"", "back\\slash", "line\nbreak", "Тамсел",
             std::string_view(too_long)}) {
        EXPECT_FALSE(is_valid_event_name(name)) << name;
    }
}

TEST(BridgeFolderDialog, ReadsOneFolderOptions) {
    auto full = parse_folder_dialog_args(json(
        R"({"options":{"directory":true,"multiple":false,"defaultPath":"/home/игрок/game","title":"Выберите папку"}})"));
    ASSERT_TRUE(full.has_value()) << full.error();
    EXPECT_EQ(full->default_path, std::optional<std::string>("/home/игрок/game"));
    EXPECT_EQ(full->title, std::optional<std::string>("Выберите папку"));

    auto minimal =
        parse_folder_dialog_args(json(R"({"options":{"directory":true,"defaultPath":null}})"));
    ASSERT_TRUE(minimal.has_value()) << minimal.error();
    EXPECT_EQ(minimal->default_path, std::nullopt);
    EXPECT_EQ(minimal->title, std::nullopt);
}

TEST(BridgeFolderDialog, RefusesAnyOtherDialog) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({})", "options"},
        {R"({"options":null})", "args"},
        {R"({"options":{}})", "directory"},
        {R"({"options":{"directory":false}})", "directory"},
        {R"({"options":{"directory":"yes"}})", "directory"},
        {R"({"options":{"directory":true,"multiple":true}})", "multiple"},
        {R"({"options":{"directory":true,"multiple":null}})", "multiple"},
        {R"({"options":{"directory":true,"defaultPath":5}})", "defaultPath"},
        {R"({"options":{"directory":true,"title":["t"]}})", "title"},
        {R"({"options":{"directory":true,"filters":[]}})", "filters"},
        {R"({"options":{"directory":true,"directory":true}})", "directory"},
        {R"({"options":{"directory":true},"extra":1})", "extra"},
    };
    for (const auto& [args, key] : cases) {
        auto options = parse_folder_dialog_args(json(args));
        ASSERT_FALSE(options.has_value()) << args;
        EXPECT_TRUE(options.error().starts_with("invalid args `" + std::string(key) +
                                                "` for command `plugin:dialog|open`: "))
            << args << " → " << options.error();
    }
}

TEST(BridgeFolderDialog, AnswersThePathNullOrARefusal) {
    EXPECT_EQ(folder_dialog_answer(std::nullopt), CommandAnswer(JsonValue(nullptr)));
    EXPECT_EQ(folder_dialog_answer(std::string("/home/игрок/Моя игра")),
              CommandAnswer(JsonValue("/home/игрок/Моя игра")));
    // A lossy conversion would answer a folder that does not exist (or another one).
    EXPECT_EQ(
        folder_dialog_answer(std::string("/home/\xFF\xFEgame")),
        CommandAnswer(std::unexpected(std::string("the chosen folder's path is not valid UTF-8"))));
}

TEST(BridgeListen, ReadsEventTargetAndHandler) {
    auto request = parse_listen_args(
        json(R"({"event":"installation-progress","target":"any","handler":9007199254740991})"));
    ASSERT_TRUE(request.has_value()) << request.error();
    EXPECT_EQ(request->event, "installation-progress");
    EXPECT_EQ(request->handler, max_bridge_id);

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
    };
    for (const auto& [args, key] : refused) {
        auto refusal = parse_listen_args(json(args));
        ASSERT_FALSE(refusal.has_value()) << args;
        EXPECT_TRUE(refusal.error().starts_with("invalid args `" + std::string(key) +
                                                "` for command `plugin:event|listen`: "))
            << args << " → " << refusal.error();
    }
}

// Records what reached which plug-in; answers nothing by itself.
class RecordingPlugins final : public PluginHandlers {
public:
    std::vector<std::string> calls;
    std::optional<FolderDialogOptions> dialog;
    std::optional<ListenRequest> listened;
    JsonValue updater_args;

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

class BridgeRouting : public ::testing::Test {
protected:
    const PermissionAuthority authority = build_permission_authority();
    RecordingPlugins plugins;
    std::vector<commands::CommandCall> dispatched;
    std::vector<CommandAnswer> replies;
    bool dispatcher_knows = true;

    void route(std::string_view cmd, std::string_view args = "{}", std::string_view window = "main",
               std::string_view uri = "tamsel://localhost/index.html") {
        const LauncherDispatch dispatch = [this](commands::CommandCall&& call) {
            if (!dispatcher_knows) return false;
            dispatched.push_back(std::move(call));
            return true;
        };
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
    dispatched[0].reply(JsonValue(true));
    EXPECT_EQ(replies, std::vector<CommandAnswer>{CommandAnswer(JsonValue(true))});
    EXPECT_TRUE(plugins.calls.empty());
}

TEST_F(BridgeRouting, AGrantedNameNobodyHandlesIsNotFound) {
    dispatcher_knows = false;
    route("get_skin");
    EXPECT_EQ(replies, std::vector<CommandAnswer>{refusal("Command get_skin not found")});
}

TEST_F(BridgeRouting, ThePermissionCheckComesBeforeEverything) {
    struct Case {
        std::string_view cmd;
        std::string_view args;
        std::string_view window;
        std::string_view uri;
        std::string refusal;
    };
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
        replies.clear();
        route(c.cmd, c.args, c.window, c.uri);
        EXPECT_EQ(replies, std::vector<CommandAnswer>{refusal(c.refusal)})
            << c.cmd << " from " << c.window << " at " << c.uri;
    }
    EXPECT_TRUE(dispatched.empty());
    EXPECT_TRUE(plugins.calls.empty());
}

TEST_F(BridgeRouting, PluginCommandsReachTheirPlugins) {
    route("plugin:opener|open_url", R"({"url":"https://t.me/quillet","with":null})");
    route("plugin:dialog|open", R"({"options":{"directory":true,"multiple":false,"title":"T"}})");
    route("plugin:process|restart");
    route("plugin:updater|download_and_install", R"({"rid":4})");
    route("plugin:event|listen", R"({"event":"installation-progress","target":"any","handler":2})");

    EXPECT_EQ(plugins.calls,
              (std::vector<std::string>{"open_url https://t.me/quillet", "dialog", "restart",
                                        "updater download_and_install", "listen"}));
    ASSERT_TRUE(plugins.dialog.has_value());
    EXPECT_EQ(plugins.dialog->title, std::optional<std::string>("T"));
    EXPECT_EQ(plugins.updater_args, json(R"({"rid":4})"));
    ASSERT_TRUE(plugins.listened.has_value());
    EXPECT_EQ(plugins.listened->event, "installation-progress");
    EXPECT_EQ(plugins.listened->handler, 2u);
    EXPECT_TRUE(replies.empty()) << "each plug-in answers for itself";
    EXPECT_TRUE(dispatched.empty());
}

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
