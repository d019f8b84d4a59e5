/*
 * Drives the commands that load settings, save settings and report the environment against a
 * temporary data folder, checking both the answer and what is left on disk. Most tests send JSON
 * by command name through call(), with a context built from the fixture's shell and states. The
 * last two call save_settings and load_settings as C++ functions, because only there can a step
 * that throws be passed in. A refused command must leave the folder tree or the settings file as
 * it was, so many tests record that state before the call and compare it afterwards.
 */
#include "commands/settings_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "command_harness.hpp"
#include "commands/host_platform.hpp"
#include "core/json_record.hpp"
#include "core/json_writer.hpp"
#include "settings/launcher_settings.hpp"
#include "settings/settings_file.hpp"
#include "support/temp_dir.hpp"
#include "support/user_data_environment.hpp"

namespace tamsel::commands {
namespace {

namespace stdfs = std::filesystem;
using settings::LauncherSettings;
using testing::call;
using testing::ScratchShell;

// Expected for two different causes: a request whose game directory is refused, and a settings
// file that does not hold a valid record.
const std::string settings_invalid = "TMS-NATIVE-0004: settings are invalid";

// Every entry below a folder, for "nothing was created" checks.
std::set<stdfs::path> tree(const stdfs::path& root) {
    // The root itself is not listed, and a missing root throws. Paths keep the root as prefix, so
    // they compare directly with the fixture's absolute paths.
    std::set<stdfs::path> entries;
    for (const auto& entry : stdfs::recursive_directory_iterator(root))
        entries.insert(entry.path());
    return entries;
}

// Both parameters are pasted in as raw JSON. A directory therefore has to arrive as null or
// already quoted (see json_string), and ram as plain digits.
std::string request_args(std::string_view game_directory_json, std::string_view ram = "4096") {
    return R"({"request": {"gameDirectory": )" + std::string(game_directory_json) +
           R"(, "ramMb": )" + std::string(ram) +
           R"(, "width": 1280, "height": 720, "fullscreen": false, "closeBehavior": "keep-open",
                "language": "ru", "downloadConcurrency": 4}})";
}

// Adds quotes but escapes nothing, so the path must contain no quote, backslash or control
// character.
std::string json_string(const stdfs::path& path) {
    return "\"" + path.string() + "\"";
}

// Uses EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a
// function that returns a record. After a failure the caller gets a default record and carries on.
LauncherSettings settings_of(const CommandAnswer& answer) {
    EXPECT_TRUE(answer.has_value()) << answer.error();
    if (!answer) return {};
    auto record = core::from_json<LauncherSettings>(*answer);
    EXPECT_TRUE(record.has_value()) << record.error().message;
    return record.value_or(LauncherSettings{});
}

// GoogleTest builds a new fixture for each test, so no file or job carries over. Members are
// initialised in the order they are declared and each path is built from the one above it, so the
// order must stay. The paths are only computed here; no data folder exists until a test or a
// command creates it.
class SettingsCommands : public ::testing::Test {
protected:
    tamsel::testing::TempDir dir;
    stdfs::path data_home = dir / "data";
    stdfs::path app_data = testing::app_data_below(data_home);
    stdfs::path settings_path = app_data / "settings.json";
    ScratchShell shell{data_home};
    ManagedStates states;
    CommandContext context{shell, states};

    // The folders come first, as a fresh fixture has none. dir.write gets a name relative to the
    // temporary folder, so that prefix is taken off the absolute settings path.
    void write_settings(std::string_view content) {
        stdfs::create_directories(app_data);
        dir.write((settings_path.lexically_relative(dir.path())).string(), content);
    }
};

TEST_F(SettingsCommands, WithoutAFileAnswerTheDefaultsAndCreateNothing) {
    const auto loaded = settings_of(call(context, "load_settings"));
    // The defaults depend on memory, so the expected record is computed from this machine's total
    // and not written out as fixed numbers.
    EXPECT_EQ(loaded, settings::default_launcher_settings(settings::total_memory_mib()));

    const auto snapshot = call(context, "get_environment_snapshot");
    ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
    const auto read = core::from_json<EnvironmentSnapshot>(*snapshot);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->os, "linux");
    EXPECT_EQ(read->os, host_os());
    EXPECT_EQ(read->arch, host_arch());
    EXPECT_TRUE(read->arch == "x86_64" || read->arch == "aarch64") << read->arch;
    EXPECT_EQ(read->totalMemoryMb, settings::total_memory_mib());
    EXPECT_EQ(read->managedGameDirectory, (app_data / "game").string());
    EXPECT_TRUE(read->native);

    // Key order is part of the answer.
    std::vector<std::string> keys;
    // Read from the raw JSON object, since the decoded record above would be equal whatever order
    // the keys came in.
    for (const auto& member : snapshot->as_object()) keys.push_back(member.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"os", "arch", "totalMemoryMb", "managedGameDirectory",
                                              "native"}));
    EXPECT_FALSE(stdfs::exists(data_home));
}

TEST_F(SettingsCommands, SaveStoresTheNormalisedRecordAndLoadReadsItBack) {
    // 5000 is sent to show that the answer is the normalised record and not an echo of the
    // request.
    const auto saved = settings_of(call(context, "save_settings", request_args("null", "5000")));
    // Apart from ramMb, the expected values come from the defaults, so request_args has to keep
    // sending values that normalise to the same record.
    LauncherSettings expected = settings::default_launcher_settings(16384);
    expected.ramMb = 5000;
    expected = settings::normalize_launcher_settings(expected, settings::total_memory_mib());
    EXPECT_EQ(saved, expected);
    // On a machine with less memory the ceiling can force a lower value, so the literal is checked
    // only where 5000 itself fits. There 5000 is lowered to 4608.
    if (settings::memory_ceiling_mib(settings::total_memory_mib()) >= 5000) {
        EXPECT_EQ(saved.ramMb, 4608u);
    }

    // Read once through the command and once straight from the file, so the record must really
    // have reached the disk.
    EXPECT_EQ(settings_of(call(context, "load_settings")), saved);
    EXPECT_EQ(settings::load_settings_file(settings_path, settings::total_memory_mib()), saved);
    EXPECT_FALSE(stdfs::exists(app_data / "game")) << "a null gameDirectory creates no folder";

    // With a null directory and ram 4096, the first "1280" in the text is the width. A width of
    // 100 is raised to 854 and the save succeeds; it is not refused.
    auto narrow = request_args("null");
    narrow.replace(narrow.find("1280"), 4, "100");
    EXPECT_EQ(settings_of(call(context, "save_settings", narrow)).width, 854u);
}

TEST_F(SettingsCommands, SaveRefusesWhileAnInstallationRuns) {
    // The values stand in the same order as the keys in request_args, but without names. They
    // differ from what request_args sends, so a save that got through would change the file's
    // bytes.
    write_settings("[null, 3072, 1280, 720, true, \"close\", \"ru\", 2]\n");
    const std::string before = tamsel::testing::read_file(settings_path);

    *states.installation.job.lock() = std::make_shared<InstallJob>();
    // A job in the slot is enough to count as a running installation. The guard taken above lasts
    // only for that statement, so the command can take the same lock here.
    EXPECT_EQ(call(context, "save_settings", request_args("null")),
              CommandAnswer(std::unexpected(
                  std::string("TMS-INSTALL-0002: installation is already running"))));
    EXPECT_EQ(tamsel::testing::read_file(settings_path), before);
    // Exactly the two folders and the file: the refused save leaves no temporary file behind.
    EXPECT_EQ(tree(dir.path()), (std::set<stdfs::path>{data_home, app_data, settings_path}));

    // The same request succeeds once the slot is empty, which shows that the job alone caused the
    // refusal.
    states.installation.job.lock()->reset();
    EXPECT_TRUE(call(context, "save_settings", request_args("null")).has_value());
    EXPECT_NE(tamsel::testing::read_file(settings_path), before);
}

TEST_F(SettingsCommands, SaveRefusesGameDirectoriesThatAreNotPlainAbsoluteFolders) {
    const auto existing_file = dir.write("a-file", "x");
    // The path operator / joins without resolving "..", so those segments reach the command as
    // written. The last entry would resolve to the existing temporary folder and is still refused.
    for (const std::string& directory :
         {std::string(""), std::string("games/tamsel"), std::string("./games"),
          (dir / "a" / ".." / "b").string(), existing_file.string(), std::string("/"),
          (dir / "games" / "..").string()}) {
        // Taken anew for each directory, so a folder created by one failing case is not blamed on
        // the next.
        const auto before = tree(dir.path());
        EXPECT_EQ(call(context, "save_settings", request_args(json_string(directory))),
                  CommandAnswer(std::unexpected(settings_invalid)))
            << directory;
        EXPECT_EQ(tree(dir.path()), before) << directory << ": nothing may be created";
    }
}

TEST_F(SettingsCommands, SavePreparesANewGameDirectoryAndStoresItAsSent) {
    const stdfs::path games = dir / "games" / "tamsel client";
    const auto saved =
        settings_of(call(context, "save_settings", request_args(json_string(games))));
    EXPECT_EQ(saved.gameDirectory, games.string());
    // symlink_status does not follow links, so a link to a folder would fail this check.
    for (const auto& folder : {games, games / ".tamsel", games / ".tamsel" / "artifacts",
                               games / ".tamsel" / "staging"}) {
        EXPECT_TRUE(stdfs::is_directory(stdfs::symlink_status(folder))) << folder;
    }
    // Once a directory is saved, the snapshot reports it in place of the default "game" folder
    // below the application data.
    const auto snapshot = call(context, "get_environment_snapshot");
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(*snapshot->find("managedGameDirectory"), core::JsonValue(games.string()));
}

TEST_F(SettingsCommands, SaveRefusesALinkedGameDirectory) {
    // The target is an ordinary empty folder, so the link is the only reason to refuse. The error
    // is not settings_invalid, unlike that for the malformed paths above.
    stdfs::create_directories(dir / "real");
    stdfs::create_directory_symlink(dir / "real", dir / "link");
    EXPECT_EQ(call(context, "save_settings", request_args(json_string(dir / "link"))),
              CommandAnswer(std::unexpected(std::string(
                  "TMS-INSTALL-0101: managed game directory or filesystem is unsafe"))));
    EXPECT_FALSE(stdfs::exists(settings_path));
    // Nothing was prepared through the link either.
    EXPECT_TRUE(stdfs::is_empty(dir / "real"));
}

TEST_F(SettingsCommands, AnInvalidFileFailsLoadAndSnapshotUntilASaveReplacesIt) {
    // An object with only ramMb is refused as a whole; the absent keys are not filled from the
    // defaults.
    write_settings(R"({"ramMb": 4096})");
    EXPECT_EQ(call(context, "load_settings"), CommandAnswer(std::unexpected(settings_invalid)));
    EXPECT_EQ(call(context, "get_environment_snapshot"),
              CommandAnswer(std::unexpected(settings_invalid)));

    // Saving does not depend on the old file being readable, so a save is the way out of this
    // state.
    ASSERT_TRUE(call(context, "save_settings", request_args("null")).has_value());
    EXPECT_TRUE(call(context, "load_settings").has_value());
    EXPECT_TRUE(call(context, "get_environment_snapshot").has_value());
}

TEST_F(SettingsCommands, WithoutAnApplicationDataFolderAllThreeFail) {
    // An empty environment gives no place for the data folder. The save request is otherwise
    // valid, so its error can only come from that.
    shell.set_environment(settings::AppDataEnvironment{});
    const CommandAnswer unavailable =
        std::unexpected(std::string("TMS-NATIVE-0002: application data directory is unavailable"));
    EXPECT_EQ(call(context, "load_settings"), unavailable);
    EXPECT_EQ(call(context, "get_environment_snapshot"), unavailable);
    EXPECT_EQ(call(context, "save_settings", request_args("null")), unavailable);
}

TEST_F(SettingsCommands, SnapshotShowsAPathThatIsNotUtf8WithReplacementCharacters) {
    // E9 opens a three-byte sequence in UTF-8, but a slash follows it, so the byte is invalid
    // there and the answer must carry U+FFFD instead.
    shell.set_environment(tamsel::testing::user_data_at(dir / "caf\xE9"));
    const auto snapshot = call(context, "get_environment_snapshot");
    ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
    EXPECT_EQ(*snapshot->find("managedGameDirectory"),
              core::JsonValue((dir / "caf\uFFFD").string() + "/" +
                              std::string(build::application_identifier) + "/game"));
}

TEST_F(SettingsCommands, SaveWorkThatEndsAbnormallyIsNotSaved) {
    write_settings("[null, 3072, 1280, 720, true, \"close\", \"ru\", 2]");
    const std::string before = tamsel::testing::read_file(settings_path);
    auto request = settings::default_launcher_settings(16384);
    // A named directory gives the injected step below something to prepare.
    request.gameDirectory = (dir / "games").string();
    const auto saved = save_settings(
        shell, states.installation, request,
        settings::PrepareGameDirectory<game_folder::GameDirectoryError>([](std::string_view) {
            throw std::runtime_error("broken");
            // Never reached, but it gives the lambda its return type, which would otherwise be
            // deduced as void and not fit the expected signature.
            return std::expected<void, game_folder::GameDirectoryError>{};
        }));
    EXPECT_EQ(saved, (std::expected<LauncherSettings, CommandError>(
                         std::unexpected(CommandError::settings_not_saved()))));
    // The exception became an error answer, and the file written before the call is untouched.
    EXPECT_EQ(tamsel::testing::read_file(settings_path), before);
}

TEST_F(SettingsCommands, LoadWorkThatEndsAbnormallyIsUnreadable) {
    write_settings("[null, 3072, 1280, 720, true, \"close\", \"ru\", 2]");
    const std::string before = tamsel::testing::read_file(settings_path);
    using Loaded = std::expected<LauncherSettings, settings::SettingsError>;
    // An answer as the page would see it: the error's text or the record's JSON.
    const auto shown = [](const std::expected<LauncherSettings, CommandError>& answer) {
        if (!answer) return answer.error().to_string();
        return core::write_json_compact(*answer).value_or("unwritable");
    };
    // Returned by the injected work and not read from the file, whose ramMb is 3072.
    const LauncherSettings record = settings::default_launcher_settings(2048);
    const std::string unreadable = "TMS-NATIVE-0003: settings could not be read";
    // Each row injects the work that load_settings runs. The second throws an int, which a handler
    // for std::exception would miss, so load_settings has to catch everything.
    const struct {
        const char* what;
        LoadSettingsWork work;
        std::string answer;
    } cases[] = {
        {"a throw", [](const stdfs::path&) -> Loaded { throw std::runtime_error("broken"); },
         unreadable},
        {"a throw of no exception type", [](const stdfs::path&) -> Loaded { throw 7; }, unreadable},
        // The work's own answers pass through unchanged.
        {"the work's refusal",
         [](const stdfs::path&) -> Loaded {
             return std::unexpected(settings::SettingsError::Invalid);
         },
         settings_invalid},
        {"the work's record",
         [&](const stdfs::path& path) -> Loaded {
             // Checks that the work is handed the settings path derived from the shell's
             // environment.
             EXPECT_EQ(path, settings_path);
             return record;
         },
         shown(record)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown(load_settings(shell, c.work)), c.answer) << c.what;
    }
    EXPECT_EQ(tamsel::testing::read_file(settings_path), before);
}

}  // namespace
}  // namespace tamsel::commands
