/*
 * Sends launcher commands through the real dispatcher and compares the answers word for word,
 * since the page sees these texts as they are. A call's arguments text is parsed, its parameters
 * are read in table order, the window label is checked, and only then does the command's body run;
 * the tests pin that order by breaking one stage at a time. The fixture's shell and managed states
 * are shared by the calls of one test, which lets a test hold a lock or plant a fault that a
 * running command then meets. The command names and the argument table are checked on their own,
 * without a shell.
 */
#include "commands/dispatcher.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "command_harness.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::commands {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;
using testing::call;
using testing::ScratchShell;
using testing::start_call;

// Gives each test a fresh scratch folder, shell and set of states, so a settings file or a held
// lock from one test cannot reach the next.
class Dispatcher : public ::testing::Test {
protected:
    // The order of these members matters: the shell is built from the folder's path and the
    // context from the shell and the states, so each must be declared after what it uses.
    // Destruction runs the other way round, so the folder outlives the shell that points into it.
    tamsel::testing::TempDir dir;
    ScratchShell shell{dir.path()};
    ManagedStates states;
    CommandContext context{shell, states};

    // Follows the same path the shell hands to the commands, so a test can tell whether a command
    // touched the file without asking the command itself.
    std::filesystem::path settings_path() const {
        return testing::app_data_below(dir.path()) / "settings.json";
    }
};

TEST(CommandNames, AreExactlyTheTwentySixLauncherCommands) {
    // Written out by hand rather than taken from the table, so that adding, dropping or renaming a
    // command fails here until this list is changed too.
    const std::set<std::string_view> expected{"get_environment_snapshot",
                                              "load_settings",
                                              "save_settings",
                                              "get_api_connection",
                                              "get_home_snapshot",
                                              "login_local",
                                              "restore_session",
                                              "logout_local",
                                              "install_current_beta",
                                              "cancel_installation",
                                              "launch_game",
                                              "poll_game",
                                              "get_skin",
                                              "set_skin",
                                              "delete_skin",
                                              "open_note_block_studio",
                                              "list_studio_songs",
                                              "list_my_songs",
                                              "list_music_library",
                                              "publish_song",
                                              "withdraw_song",
                                              "request_song_disc",
                                              "get_now_playing",
                                              "open_song_in_studio",
                                              "list_songs_for_review",
                                              "moderate_song"};
    const auto names = launcher_command_names();
    // Comparing as sets ignores order and would also swallow a name listed twice; the size check
    // on the next line is what catches a duplicate.
    EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()), expected);
    EXPECT_EQ(names.size(), 26u);
    // The lookup is tested apart from the list, as a name could be listed and still not be
    // recognised.
    for (const auto name : expected) EXPECT_TRUE(is_launcher_command(name)) << name;
}

// The table the page's drift test is checked against: each command's argument keys, in the order
// they are taken.
TEST(CommandTable, ListsEveryCommandWithItsArgumentKeysInOrder) {
    using Keys = std::vector<std::string_view>;
    // Pairs in a vector, not a map, because both the order of the commands and the order of the
    // keys within one command are part of what is compared.
    const std::vector<std::pair<std::string_view, Keys>> expected{
        {"get_environment_snapshot", {}},
        {"load_settings", {}},
        {"save_settings", {"request"}},
        {"get_api_connection", {}},
        {"get_home_snapshot", {}},
        {"login_local", {"request"}},
        {"restore_session", {}},
        {"logout_local", {}},
        {"install_current_beta", {}},
        {"cancel_installation", {}},
        {"launch_game", {}},
        {"poll_game", {}},
        {"get_skin", {}},
        {"set_skin", {"request"}},
        {"delete_skin", {}},
        {"open_note_block_studio", {}},
        {"list_studio_songs", {}},
        {"list_my_songs", {}},
        {"list_music_library", {"search"}},
        {"publish_song", {"fileName", "title", "description"}},
        {"withdraw_song", {"songId"}},
        {"request_song_disc", {"songId", "amount"}},
        {"get_now_playing", {}},
        {"open_song_in_studio", {"songId", "sha256"}},
        {"list_songs_for_review", {}},
        {"moderate_song", {"songId", "approve"}},
    };
    std::vector<std::pair<std::string_view, Keys>> table;
    for (const auto& entry : launcher_command_table()) {
        // The keys are copied into a vector so that the whole table can be compared with one
        // equality check.
        table.emplace_back(entry.name, Keys(entry.arguments.begin(), entry.arguments.end()));
    }
    EXPECT_EQ(table, expected);

    const auto names = launcher_command_names();
    // Must stop the test on a mismatch, because the loop below indexes both lists with the same
    // counter.
    ASSERT_EQ(names.size(), table.size());
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], table[i].first);
}

// The exported keys are the ones a call is read with: with none given, each command that takes
// parameters refuses for the first key its entry lists.
TEST_F(Dispatcher, ReadsTheArgumentKeysItsTableLists) {
    // Only the first key can be checked this way, since reading stops at the first one missing.
    // For request_song_disc the refusal names `songId` and says nothing of `amount`.
    for (const auto& entry : launcher_command_table()) {
        if (entry.arguments.empty()) continue;
        const std::string name(entry.name);
        const std::string key(entry.arguments.front());
        const auto answer = call(context, name, "{}");
        // Has to be an assertion that ends the test: asking for the error of an answer that holds
        // a value is undefined behaviour.
        ASSERT_FALSE(answer.has_value()) << name;
        EXPECT_EQ(answer.error(), "invalid args `" + key + "` for command `" + name +
                                      "`: command " + name + " missing required key " + key);
    }
}

TEST(CommandNames, NearMissesAreNotCommands) {
    // The sv suffix is needed for the name with a trailing NUL. It keeps all 14 characters, while
    // a plain C string would end after 13 and be the real command load_settings.
    for (const auto name :
         {"Load_settings"sv, "LOAD_SETTINGS"sv, "load_settings "sv, " load_settings"sv,
          "loadSettings"sv, "load_setting"sv, "load_settingss"sv, "load_settings\0"sv,
          "getEnvironmentSnapshot"sv, ""sv, "plugin:event|listen"sv, "plugin:dialog|open"sv,
          "plugin:process|restart"sv, "plugin:load_settings"sv}) {
        EXPECT_FALSE(is_launcher_command(name)) << name;
    }
}

// Pins the contract start_call relies on: when invoke_handler returns false it has not taken the
// call, although the call was passed with std::move. The caller may then still read the name and
// use the reply.
TEST_F(Dispatcher, LeavesAnUnknownCallToTheShell) {
    bool answered = false;
    CommandCall call{.name = "loadSettings",
                     .arguments = core::JsonObject{},
                     .window = "main",
                     .reply = [&](CommandAnswer) { answered = true; }};
    // If the handler consumed the call before looking the name up, the reply would be lost here
    // and the page would wait for an answer that never comes.
    EXPECT_FALSE(invoke_handler(std::move(call), context));
    // Untouched: the shell still holds the reply it must answer through.
    EXPECT_EQ(call.name, "loadSettings");
    // Calling an empty std::function throws, so the test stops here with a clear failure if the
    // reply was moved away.
    ASSERT_TRUE(call.reply);
    call.reply(std::unexpected(command_not_found_text(call.name)));
    EXPECT_TRUE(answered);
    EXPECT_EQ(command_not_found_text("loadSettings"), "Command loadSettings not found");
}

// Page parameters are refused with the shell's texts; accepted ones reach the window guard and
// then the body (here: one this build does not have yet).
TEST_F(Dispatcher, TakesAndRefusesPageParameters) {
    struct Case {
        std::string_view command;
        std::string_view arguments;
        std::string expected;
    };
    // Builds the common frame of a parameter refusal, so that a row states only the command, the
    // key and the reason.
    const auto refused = [](std::string_view command, std::string_view key,
                            std::string_view reason) {
        return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
               "`: " + std::string(reason);
    };
    // The command's name appears twice in this text, once in the frame and once in the reason.
    const auto missing = [&](std::string_view command, std::string_view key) {
        return refused(
            command, key,
            "command " + std::string(command) + " missing required key " + std::string(key));
    };
    // The rows also fix boundaries and order. Amounts 0 and 255 get the body's TMS-MUSIC-0004
    // rather than the range text, so both ends are accepted as parameters, while -1 and 256 are
    // not. The number 1.0 is refused for its form even though its value is whole. With `{"amount":
    // 300}` the missing songId is reported, not the bad amount, because keys are read in table
    // order. The line breaks inside the raw strings fall between JSON tokens and change nothing.
    const std::vector<Case> cases{
        {"list_music_library", "{}",
         "invalid args `search` for command `list_music_library`: command list_music_library "
         "missing required key search"},
        {"list_music_library", R"({"search": null})",
         refused("list_music_library", "search", "invalid type: null, expected a string")},
        {"list_music_library", R"({"search": 5})",
         refused("list_music_library", "search", "invalid type: integer, expected a string")},
        // Taken (an unknown key ignored), then refused by the body's own rules before any lock
        // or request.
        {"list_music_library", R"({"search": "0123456789012345678901234567890123456789012345678",
             "page": 2})",
         "TMS-MUSIC-0004: song request is invalid"},
        {"request_song_disc", R"({"songId": "s", "amount": 256})",
         refused("request_song_disc", "amount",
                 "integer 256 out of range, expected an integer from 0 to 255")},
        {"request_song_disc", R"({"songId": "s", "amount": -1})",
         refused("request_song_disc", "amount",
                 "integer -1 out of range, expected an integer from 0 to 255")},
        {"request_song_disc", R"({"songId": "s", "amount": 1.5})",
         refused("request_song_disc", "amount",
                 "invalid type: floating-point number, expected an integer from 0 to 255")},
        {"request_song_disc", R"({"songId": "s", "amount": 1.0})",
         refused("request_song_disc", "amount",
                 "invalid type: floating-point number, expected an integer from 0 to 255")},
        {"request_song_disc", R"({"songId": "s", "amount": "1"})",
         refused("request_song_disc", "amount",
                 "invalid type: string, expected an integer from 0 to 255")},
        {"request_song_disc", R"({"songId": "s"})", missing("request_song_disc", "amount")},
        {"request_song_disc", R"({"amount": 300})", missing("request_song_disc", "songId")},
        {"request_song_disc", R"({"songId": "S", "amount": 0})",
         "TMS-MUSIC-0004: song request is invalid"},
        {"request_song_disc", R"({"songId": "", "amount": 255})",
         "TMS-MUSIC-0004: song request is invalid"},
        {"moderate_song", R"({"songId": "s", "approve": "true"})",
         refused("moderate_song", "approve", "invalid type: string, expected a boolean")},
        {"moderate_song", R"({"songId": "s", "approve": 1})",
         refused("moderate_song", "approve", "invalid type: integer, expected a boolean")},
        {"moderate_song", R"({"songId": "s_1", "approve": false})",
         "TMS-MUSIC-0004: song request is invalid"},
        {"publish_song", R"({"description": ""})", missing("publish_song", "fileName")},
        {"publish_song", R"({"fileName": "a.nbs", "description": ""})",
         missing("publish_song", "title")},
        {"open_song_in_studio", R"({"songId": "s", "sha256": null})",
         refused("open_song_in_studio", "sha256", "invalid type: null, expected a string")},
        {"open_song_in_studio", R"({"songId": "s", "sha256": "x"})",
         "TMS-MUSIC-0004: song request is invalid"},
        {"login_local", "{}", missing("login_local", "request")},
        {"login_local", R"({"request": "me"})",
         refused("login_local", "request",
                 "invalid type: string, expected struct LoginLocalRequest")},
        // Taken, then refused by the body's own input check before any lock or request.
        {"login_local", R"({"request": {"username": "x", "password": "y"}})",
         "TMS-AUTH-0004: local login request is invalid"},
        {"set_skin", R"({"request": null})",
         refused("set_skin", "request", "invalid type: null, expected struct SetSkinRequest")},
        {"save_settings", "{}", missing("save_settings", "request")},
        {"save_settings",
         R"({"request": {"ramMb": 4096, "width": 1280, "height": 720, "fullscreen": false,
             "closeBehavior": "keep-open", "language": "en", "downloadConcurrency": 4}})",
         refused("save_settings", "request", R"(language: unknown value, expected one of "ru")")},
        {"save_settings",
         R"({"request": {"ramMb": 4096, "width": 1280, "height": 720, "fullscreen": false,
             "closeBehavior": "keep-open", "language": "ru", "downloadConcurrency": 4,
             "theme": "dark"}})",
         refused("save_settings", "request", "theme: unknown field")},
        // Unknown keys are ignored; with no installed client there is no studio.
        {"open_note_block_studio", R"({"anything": [1, 2]})",
         "TMS-STUDIO-0001: Note Block Studio is not part of the installed client"},
    };
    // The rows share one shell and one set of states, so they depend on refusals leaving nothing
    // behind.
    for (const auto& c : cases) {
        const auto answer = call(context, std::string(c.command), c.arguments);
        ASSERT_FALSE(answer.has_value()) << c.command << " " << c.arguments;
        EXPECT_EQ(answer.error(), c.expected) << c.command << " " << c.arguments;
    }
    // Checked once after the loop, which covers each save_settings row above.
    EXPECT_FALSE(std::filesystem::exists(settings_path())) << "a refused save writes nothing";
}

// Shows the order of the two checks by sending good and bad arguments from the same wrong window:
// good ones get the window's refusal, bad ones get the argument's.
TEST_F(Dispatcher, GuardsTheWindowAfterTheParameters) {
    const std::string rejected = "TMS-NATIVE-0001: command rejected for this window";
    for (const auto window : {"Main"sv, "main "sv, "settings"sv, ""sv, "main\0"sv}) {
        // Built from the string_view so that the label with an embedded NUL keeps its fifth
        // character; cut short, it would be "main" and be let through.
        const std::string label(window);
        auto answer = call(context, "list_music_library", R"({"search": ""})", label);
        EXPECT_EQ(answer, CommandAnswer(std::unexpected(rejected))) << label;
        // Same window, but the required key is left out. The argument error wins, so parameters
        // are read before the label is looked at.
        answer = call(context, "list_music_library", "{}", label);
        ASSERT_FALSE(answer.has_value());
        EXPECT_TRUE(answer.error().starts_with("invalid args `search`")) << label;
    }

    // Before anything is read or written: an invalid settings file is not even looked at, and a
    // valid save stores nothing.
    dir.write(std::string(build::application_identifier) + "/settings.json", "not json");
    // Arranged so that a guard placed too late would show: had the command gone on to read the
    // planted file, the answer would be about the settings and not about the window.
    EXPECT_EQ(call(context, "load_settings", "{}", "other"),
              CommandAnswer(std::unexpected(rejected)));
    EXPECT_EQ(call(context, "get_environment_snapshot", "{}", "other"),
              CommandAnswer(std::unexpected(rejected)));
    // The request may also be given as an array, its fields matched by position. After the leading
    // null come 4096, 1280, 720, false, "close", "ru" and 4, in the order ramMb to
    // downloadConcurrency of the object form. It has to be a valid request, or the argument check
    // would answer before the window guard.
    EXPECT_EQ(call(context, "save_settings",
                   R"({"request": [null, 4096, 1280, 720, false, "close", "ru", 4]})", "other"),
              CommandAnswer(std::unexpected(rejected)));
    // The planted text still being there proves that the refused save did not replace the file.
    EXPECT_EQ(tamsel::testing::read_file(settings_path()), "not json");
}

// One call waits for a lock while another runs to its end beside it.
TEST_F(Dispatcher, RunsCallsAtTheSameTime) {
    // Held by the test's own thread. A dispatcher that ran the body on the calling thread would
    // block in the next statement, waiting for a lock that only this thread can release.
    auto slot = states.installation.job.lock();  // as an installation's short steps would
    auto save = start_call(context, "save_settings",
                           R"({"request": [null, 4096, 1280, 720, false, "close", "ru", 4]})");
    // Waits until the save is really queued on the lock. Without this step the load could finish
    // before the save had started, and the test would pass without the two ever overlapping.
    testing::eventually([&] { return states.installation.job.waiters() == 1; },
                        "save_settings waiting for the installation slot");

    const auto load = call(context, "load_settings");
    ASSERT_TRUE(load.has_value()) << load.error();
    // With the load already answered, the save must still be pending and nothing written, which
    // shows that it takes the slot before it touches the file.
    EXPECT_FALSE(testing::is_ready(save));
    EXPECT_FALSE(std::filesystem::exists(settings_path()));

    // Must come before the await below; with the slot still held, the save could not finish and
    // the wait would run into its limit.
    slot.unlock();
    const auto saved = testing::await(save);
    ASSERT_TRUE(saved.has_value()) << saved.error();
    // The stored value comes back in the answer: the sixth element of the positional request is
    // read as closeBehavior.
    EXPECT_EQ(*saved->find("closeBehavior"), core::JsonValue("close"));
    EXPECT_TRUE(std::filesystem::exists(settings_path()));
}

// The fault is thrown from inside the command's body, where it asks the shell for its folder. The
// answer must name the command and nothing else, so the exception's own message must not show up
// in it.
TEST_F(Dispatcher, AnswersAFaultingBodyWithAPlainText) {
    shell.set_fault([] { throw std::runtime_error("internal detail the page must not see"); });
    EXPECT_EQ(call(context, "load_settings"),
              CommandAnswer(std::unexpected("command load_settings failed unexpectedly"s)));
    EXPECT_EQ(
        call(context, "get_environment_snapshot"),
        CommandAnswer(std::unexpected("command get_environment_snapshot failed unexpectedly"s)));
    // An int does not derive from std::exception, so a handler that caught only that type would
    // let this one escape.
    shell.set_fault([] { throw 42; });
    // The request must be a valid one, otherwise the parameters would be refused before the body
    // reached the fault.
    EXPECT_EQ(call(context, "save_settings",
                   R"({"request": [null, 4096, 1280, 720, false, "close", "ru", 4]})"),
              CommandAnswer(std::unexpected("command save_settings failed unexpectedly"s)));

    // The process and the dispatcher go on.
    shell.set_fault({});
    // An empty function switches the fault off, and the same context is used again. Changing the
    // fault between calls is sound because call waits for the answer before it returns.
    EXPECT_TRUE(call(context, "load_settings").has_value());
}

// Starts 32 calls, 16 of each kind, before waiting for the first, so that they can overlap on the
// shared states and shell.
TEST_F(Dispatcher, ManyCallsAtOnceAllGetTheirAnswers) {
    std::vector<std::future<CommandAnswer>> answers;
    for (int i = 0; i < 32; ++i) {
        // The parity of the index decides the command, and the futures are stored in starting
        // order, so the loop below can tell from the index alone which command an answer belongs
        // to.
        answers.push_back(start_call(context, i % 2 == 0 ? "load_settings" : "poll_game"));
    }
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const auto answer = testing::await(answers[i]);
        // No settings file exists in the fresh folder, yet load_settings must succeed: a missing
        // file is not an error.
        ASSERT_TRUE(answer.has_value()) << answer.error();
        // No game was started: every poll answers null.
        if (i % 2 == 1) {
            EXPECT_TRUE(answer->is_null());
        }
    }
}

}  // namespace
}  // namespace tamsel::commands
