/*
 * Checks which calls from a page the permission authority lets through. PermissionsTest builds one
 * authority per test and sends window, origin, command and arguments to check_command through
 * check(), which yields a permit or the refusal text. granted_commands is the shared expectation:
 * it is compared with the authority's table and then looped over for accepted and refused callers.
 * The opener command alone carries a URL scope, so args_for() gives it a permitted link and the
 * rest an empty object. Two smaller suites test url_in_scope and parse_plugin_command without an
 * authority.
 */
#include "shell/permissions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell_config.hpp"

namespace tamsel::shell {
namespace {

using core::JsonMember;
using core::JsonObject;
using core::JsonValue;

// The commands the page may call, in the authority's (byte-sorted) order.
const std::vector<std::string> granted_commands = {
    "cancel_installation",
    "delete_skin",
    "get_api_connection",
    "get_environment_snapshot",
    "get_home_snapshot",
    "get_now_playing",
    "get_skin",
    "install_current_beta",
    "launch_game",
    "list_music_library",
    "list_my_songs",
    "list_songs_for_review",
    "list_studio_songs",
    "load_settings",
    "login_local",
    "logout_local",
    "moderate_song",
    "open_note_block_studio",
    "open_song_in_studio",
    "plugin:dialog|open",
    "plugin:event|listen",
    "plugin:opener|open_url",
    "plugin:process|restart",
    "plugin:updater|check",
    "plugin:updater|download",
    "plugin:updater|download_and_install",
    "plugin:updater|install",
    "poll_game",
    "publish_song",
    "request_song_disc",
    "restore_session",
    "save_settings",
    "set_skin",
    "withdraw_song",
};

JsonValue url_args(std::string_view url) {
    return JsonObject{JsonMember{"url", JsonValue(url)}};
}

// The opener command is refused without a link in its scope, so an empty object would make the
// grant loops fail for it. With a permitted link, a refusal in those loops can come only from the
// window, the origin or the grant.
JsonValue args_for(std::string_view command) {
    return command == "plugin:opener|open_url" ? url_args(author_link_velmora)
                                               : JsonValue(JsonObject{});
}

class PermissionsTest : public ::testing::Test {
protected:
    const PermissionAuthority authority = build_permission_authority();

    // Window and origin move to the end so that they can default to the accepted pair. Note that
    // check_command takes them first: both are string views, as is the command, so swapped
    // arguments would still compile.
    std::expected<CommandPermit, std::string> check(std::string_view command, const JsonValue& args,
                                                    std::string_view window = "main",
                                                    std::string_view origin = app_origin) const {
        return authority.check_command(window, origin, command, args);
    }
};

// Pairs are addressed by position: command i owns entry 2i for allow and 2i + 1 for deny. For the
// last of the 26 commands, i = 25, that gives entries 50 and 51.
TEST_F(PermissionsTest, LauncherSetHoldsAnAllowAndADenyPerCommand) {
    const auto commands = app_command_names();
    ASSERT_EQ(commands.size(), 26u);
    EXPECT_TRUE(std::ranges::is_sorted(commands));

    const auto permissions = app_permissions();
    ASSERT_EQ(permissions.size(), 52u);
    std::set<std::string> identifiers;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const AppPermission& allow = permissions[2 * i];
        const AppPermission& deny = permissions[2 * i + 1];
        EXPECT_EQ(allow.command, commands[i]);
        EXPECT_EQ(deny.command, commands[i]);
        EXPECT_TRUE(allow.allow);
        EXPECT_FALSE(deny.allow);
        identifiers.insert(allow.identifier);
        identifiers.insert(deny.identifier);
    }
    // The set drops repeats, so 52 entries mean that no two permissions share an identifier. A
    // repeated command name would pass is_sorted but be caught here.
    EXPECT_EQ(identifiers.size(), 52u);
    EXPECT_EQ(permissions[0].identifier, "allow-cancel-installation");
    EXPECT_EQ(permissions[1].identifier, "deny-cancel-installation");
    EXPECT_EQ(app_permission_identifier(true, "get_environment_snapshot"),
              "allow-get-environment-snapshot");
    EXPECT_EQ(app_permission_identifier(false, "open_note_block_studio"),
              "deny-open-note-block-studio");
    EXPECT_EQ(permissions[51].identifier, "deny-withdraw-song");
}

TEST_F(PermissionsTest, CapabilityMainGrantsExactlyThePagesCommands) {
    const Capability& capability = main_capability();
    EXPECT_EQ(capability.identifier, "main");
    EXPECT_EQ(capability.windows, std::vector<std::string>{"main"});
    EXPECT_TRUE(capability.local);

    // The names are collected in the table's own order and compared as a whole list, so a missing,
    // extra or misplaced command fails the test. Adding a grant to the main capability therefore
    // means adding it to granted_commands at its sorted place.
    std::vector<std::string> allowed;
    for (const auto& [name, grants] : authority.allowed()) {
        allowed.push_back(name);
        ASSERT_EQ(grants.size(), 1u) << name;
        EXPECT_EQ(grants[0].windows, std::vector<std::string>{"main"}) << name;
        EXPECT_EQ(grants[0].content, ContentKind::Local) << name;
        EXPECT_EQ(grants[0].scope.has_value(), name == "plugin:opener|open_url") << name;
    }
    EXPECT_EQ(allowed, granted_commands);
    EXPECT_TRUE(authority.denied().empty());
    ASSERT_EQ(authority.scopes().size(), 1u);
    const UrlScope& scope = authority.scopes().at(opener_scope_id);
    EXPECT_EQ(scope.allow,
              (std::vector<std::string>{"https://t.me/velmora", "https://t.me/quillet"}));
    EXPECT_TRUE(scope.deny.empty());
}

TEST_F(PermissionsTest, MainWindowOnTheAppOriginReachesEveryGrantedCommand) {
    for (const auto& command : granted_commands) {
        const auto permit = check(command, args_for(command));
        ASSERT_TRUE(permit.has_value()) << command << ": " << permit.error();
        // For commands without a URL scope the permit's pointer stays null, so code that uses it
        // must test it first.
        EXPECT_EQ(permit->scope != nullptr, command == "plugin:opener|open_url") << command;
    }
    // The app's pages share one origin whatever the path.
    EXPECT_EQ(page_origin("tamsel://localhost/"), app_origin);
    EXPECT_EQ(page_origin("tamsel://localhost/index.html?x#y"), app_origin);
    EXPECT_TRUE(check("load_settings", JsonObject{}, "main", page_origin("tamsel://localhost/")));
}

// Each case runs with all 34 granted commands, 11 * 34 = 374 refusals, so no single command may
// skip the window or origin test. The arguments are valid throughout, which leaves the caller as
// the sole reason for refusal.
TEST_F(PermissionsTest, OtherWindowsAndOriginsAreRefused) {
    struct Case {
        std::string_view window;
        std::string_view origin;
    };
    // The first four cases vary the window and the rest the origin, so one wrong half is enough.
    // Matching is on exact text: a different case, a trailing blank, a port or the slash at the
    // end of a page address is enough to be refused.
    const Case cases[] = {
        {"Main", app_origin},
        {"main ", app_origin},
        {"", app_origin},
        {"settings", app_origin},
        {"main", "https://tamsel.dev"},
        {"main", "http://localhost:1420"},
        {"main", "tamsel://localhost/"},
        {"main", "TAMSEL://localhost"},
        {"main", "tamsel://localhost:1"},
        {"main", "null"},
        {"main", ""},
    };
    for (const auto& c : cases) {
        for (const auto& command : granted_commands) {
            const auto permit = check(command, args_for(command), c.window, c.origin);
            ASSERT_FALSE(permit.has_value()) << command << " " << c.window << " " << c.origin;
            EXPECT_EQ(permit.error(), "Command " + command + " not allowed by ACL");
        }
    }
    // Origins as the web view reports them for pages that are not the app's.
    for (const std::string_view uri :
         {"tamsel://localhost.evil/", "tamsel://localhost@evil/", "tamsel://localhostx/",
          "https://localhost/", "http://localhost:1420/", "file:///index.html", "about:blank",
          "tamsel://other/"}) {
        EXPECT_NE(page_origin(uri), app_origin) << uri;
        EXPECT_FALSE(check("load_settings", JsonObject{}, "main", page_origin(uri))) << uri;
    }
    // Host case, the default HTTPS port, path and query drop out of the origin, so later
    // comparisons can work on plain text.
    EXPECT_EQ(page_origin("https://Tamsel.dev:443/a?b"), "https://tamsel.dev");
}

#if TAMSEL_DEVELOPMENT_SERVER
// In development mode the development server's page is the app's own page: granted exactly what
// the embedded page is, and nothing more. Without development mode its origin is a stranger.
TEST_F(PermissionsTest, TheDevelopmentServerCountsAsLocalInDevelopmentModeOnly) {
    const PermissionAuthority development = build_development_permission_authority();
    const std::string dev_page = page_origin("http://127.0.0.1:1420/");
    ASSERT_EQ(dev_page, development_origin);

    struct Case {
        std::string_view origin;
        bool local_normally;
        bool local_in_development;
    };
    // Apart from "null", the rows refused by both authorities differ from the development origin
    // in one part: port, host name, scheme or loopback number. The numeric address and localhost
    // are different origins even where both reach the same machine.
    const Case cases[] = {
        {app_origin, true, true},
        {development_origin, false, true},
        {"http://127.0.0.1:1421", false, false},
        {"http://localhost:1420", false, false},
        {"https://127.0.0.1:1420", false, false},
        {"http://127.0.0.2:1420", false, false},
        {"ws://127.0.0.1:1420", false, false},
        {"null", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(authority.is_local_origin(c.origin), c.local_normally) << c.origin;
        EXPECT_EQ(development.is_local_origin(c.origin), c.local_in_development) << c.origin;
        for (const auto& command : granted_commands) {
            EXPECT_EQ(check(command, args_for(command), "main", c.origin).has_value(),
                      c.local_normally)
                << command << " " << c.origin;
            EXPECT_EQ(
                development.check_command("main", c.origin, command, args_for(command)).has_value(),
                c.local_in_development)
                << command << " " << c.origin;
        }
    }
    // The same grants otherwise: other windows, other commands and other links stay refused.
    EXPECT_EQ(development.allowed().size(), authority.allowed().size());
    EXPECT_FALSE(
        development.check_command("settings", development_origin, "load_settings", JsonObject{}));
    EXPECT_FALSE(
        development.check_command("main", development_origin, "plugin:process|exit", JsonObject{}));
    // The slash after the link makes it differ from the scope entry. The refusal is the URL text
    // and not the ACL text, because window, origin and command have already passed.
    EXPECT_EQ(development
                  .check_command("main", development_origin, "plugin:opener|open_url",
                                 url_args("https://t.me/velmora/"))
                  .error(),
              url_not_allowed_text());
}
#endif

// The names include close neighbours of granted ones: event|listen is granted and event|unlisten
// is not. Having no entry among the allowed commands is enough for refusal, as the table of denied
// commands is empty.
TEST_F(PermissionsTest, CommandsNotGrantedAreRefusedBeforeAnyHandler) {
    for (const std::string_view command :
         {"plugin:event|unlisten",   "plugin:event|emit",
          "plugin:process|exit",     "plugin:window|close",
          "plugin:window|set_size",  "plugin:window|set_position",
          "plugin:window|minimize",  "plugin:webview|create_webview",
          "plugin:dialog|message",   "plugin:dialog|ask",
          "plugin:dialog|confirm",   "plugin:dialog|save",
          "plugin:opener|open_path", "plugin:opener|reveal_item_in_dir",
          "plugin:nothing|open",     "plugin:",
          "plugin:opener|",          "Load_settings",
          "load_settings ",          "loadSettings",
          "unknown_command",         ""}) {
        // A malformed name, such as an empty one or a bare "plugin:", gets the same message as an
        // unknown command, with the name repeated unchanged.
        const auto permit = check(command, JsonObject{});
        ASSERT_FALSE(permit.has_value()) << command;
        EXPECT_EQ(permit.error(), "Command " + std::string(command) + " not allowed by ACL");
    }
}

TEST_F(PermissionsTest, OpenerOpensOnlyTheTwoAuthorLinks) {
    EXPECT_TRUE(check("plugin:opener|open_url", url_args("https://t.me/velmora")));
    EXPECT_TRUE(check("plugin:opener|open_url", url_args("https://t.me/quillet")));
    // An explicit null for "with" is accepted; a text value there, tested further down, is refused
    // even beside a permitted link.
    JsonValue with_null = url_args("https://t.me/quillet");
    with_null.as_object().push_back({"with", nullptr});
    EXPECT_TRUE(check("plugin:opener|open_url", with_null));

    // Scope entries are compared by exact text with no URL normalisation. Several of these, such
    // as the one with the explicit default port or the dot segment, would name the same page after
    // normalising and are still refused.
    const std::string_view near_misses[] = {
        "https://t.me/Velmora",
        "HTTPS://t.me/velmora",
        "https://T.ME/velmora",
        "https://t.me/velmora/",
        "https://t.me/velmora?",
        "https://t.me/velmora?x=1",
        "https://t.me/velmora#",
        "https://t.me/velmora#top",
        "https://user@t.me/velmora",
        "https://user:pw@t.me/velmora",
        "http://t.me/velmora",
        "https://t.me:443/velmora",
        "https://t.me:8443/velmora",
        "https://t.me./velmora",
        "https://t.me/./velmora",
        "https://t.me/velmora/../velmora",
        " https://t.me/velmora",
        "https://t.me/vel\tmora",
        "https://t.me/velmora2",
        "https://t.me/",
        "https://evil.example/https://t.me/velmora",
        "",
        "t.me/velmora",
    };
    for (const auto url : near_misses) {
        const auto permit = check("plugin:opener|open_url", url_args(url));
        ASSERT_FALSE(permit.has_value()) << url;
        EXPECT_EQ(permit.error(), url_not_allowed_text()) << url;
    }

    // Arguments that do not name one URL as text.
    JsonValue twice = url_args("https://t.me/velmora");
    // The first "url" is permitted and the second is not. Accepting this would let a reader that
    // takes the last member open a link that the check never compared.
    twice.as_object().push_back({"url", "https://evil.example/"});
    JsonValue with_program = url_args("https://t.me/velmora");
    with_program.as_object().push_back({"with", "/bin/sh"});
    for (const JsonValue& args :
         {JsonValue(JsonObject{}), JsonValue(nullptr), JsonValue("https://t.me/velmora"),
          JsonValue(JsonObject{JsonMember{"url", nullptr}}),
          JsonValue(JsonObject{JsonMember{"URL", "https://t.me/velmora"}}), twice, with_program}) {
        const auto permit = check("plugin:opener|open_url", args);
        ASSERT_FALSE(permit.has_value());
        EXPECT_EQ(permit.error(), url_not_allowed_text());
    }
    // The window and origin are judged before the URL.
    EXPECT_EQ(check("plugin:opener|open_url", url_args(author_link_velmora), "main", "https://t.me")
                  .error(),
              "Command plugin:opener|open_url not allowed by ACL");
}

// The same URL stands in both lists, so the result shows which list has precedence; the second
// call, with an empty deny list, shows that the allow entry itself matches.
TEST(UrlScopeTest, DeniedEntriesWin) {
    const UrlScope scope{.allow = {"https://a.example/"}, .deny = {"https://a.example/"}};
    EXPECT_FALSE(url_in_scope(scope, "https://a.example/"));
    EXPECT_TRUE(
        url_in_scope(UrlScope{.allow = {"https://a.example/"}, .deny = {}}, "https://a.example/"));
}

// The split is at the first bar after the prefix, so plugin:a|b|c gives plugin a and command b|c.
TEST(PluginCommandTest, SplitsPluginAndCommand) {
    EXPECT_EQ(parse_plugin_command("plugin:updater|download_and_install"),
              (PluginCommand{"updater", "download_and_install"}));
    EXPECT_EQ(parse_plugin_command("plugin:a|b|c"), (PluginCommand{"a", "b|c"}));
    // Both parts must be non-empty and the prefix is matched exactly, case included; an
    // application command such as load_settings yields no value either.
    for (const std::string_view name :
         {"load_settings", "plugin:", "plugin:event", "plugin:|listen", "plugin:event|",
          "Plugin:event|listen", "plugins:event|listen"}) {
        EXPECT_FALSE(parse_plugin_command(name).has_value()) << name;
    }
}

}  // namespace
}  // namespace tamsel::shell
