#include "game_launch/launch_plan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/sha256.hpp"
#include "platform/fs.hpp"
#include "support/held_program.hpp"
#include "support/held_root.hpp"
#include "support/links.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::game_launch {
namespace {

namespace fs = std::filesystem;
using manifest::FileCategory;
using Strings = std::vector<std::string>;
using tamsel::testing::TempDir;

const core::Uuid player_uuid(core::Uuid::Bytes{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x0f,
                                               0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78});
constexpr const char* player_uuid_text = "0123456789abcdef0f1e2d3c4b5a6978";

// What differs per system: the Java program the game starts with, where the pure cases' game
// directories lie, and how a path list is separated.
#ifdef _WIN32
constexpr std::string_view java_program = "bin/javaw.exe";
constexpr std::string_view games = "C:\\games";
constexpr char list_separator = ';';
#else
constexpr std::string_view java_program = "bin/java";
constexpr std::string_view games = "/games";
constexpr char list_separator = ':';
#endif

// A path as the plan writes it.
std::string text_of(const fs::path& path) {
    const auto utf8 = path.u8string();
    return std::string(utf8.begin(), utf8.end());
}

// `folder` and then each part of `relative` ("a/b"), joined with this system's separator.
std::string below(std::string_view folder, std::string_view relative) {
    std::string joined(folder);
    for (const char c : "/" + std::string(relative)) {
        joined += c == '/' ? static_cast<char>(fs::path::preferred_separator) : c;
    }
    return joined;
}

// The whole list for a game directory `g`, written out as the game reads it.
Strings expected_arguments(const std::string& g, const std::string& class_path,
                           const std::string& xms, const std::string& xmx,
                           const std::string& server, bool fullscreen,
                           const std::string& username = "Player_1") {
    Strings arguments = {"-Xms" + xms,
                         "-Xmx" + xmx,
                         "-Djava.library.path=" + below(g, "natives"),
                         "-cp",
                         class_path,
                         "net.fabricmc.loader.impl.launch.knot.KnotClient",
                         "--username",
                         username,
                         "--version",
                         "Tamsel 1.21.1",
                         "--gameDir",
                         g,
                         "--assetsDir",
                         below(g, "assets"),
                         "--assetIndex",
                         "17",
                         "--uuid",
                         player_uuid_text,
                         "--accessToken",
                         "tamsel",
                         "--userType",
                         "legacy",
                         "--versionType",
                         "release",
                         "--quickPlayMultiplayer",
                         server,
                         "--width",
                         "1280",
                         "--height",
                         "720"};
    if (fullscreen) arguments.push_back("--fullscreen");
    return arguments;
}

const std::string pure_game = below(games, "tamsel");
const std::string pure_class_path =
    below(pure_game, "a.jar") + list_separator + below(pure_game, "b.jar");

LaunchArgumentInputs inputs_with(std::uint64_t ram_mb, bool fullscreen, bool mirror) {
    return LaunchArgumentInputs{
        .game_directory = pure_game,
        .class_path = pure_class_path,
        .asset_index = "17",
        .username = "Player_1",
        .minecraft_uuid = player_uuid,
        .ram_mb = ram_mb,
        .width = 1280,
        .height = 720,
        .fullscreen = fullscreen,
        .mirror = mirror,
    };
}

TEST(LaunchArguments, TheWholeListForEachSetting) {
    const std::string primary(GameServerHost::primary);
    const std::string second(GameServerHost::second_region);
    struct Row {
        std::uint64_t ram_mb;
        bool fullscreen;
        bool mirror;
        const char* xms;
        const char* xmx;
        const std::string& server;
    };
    const Row rows[] = {
        {4096, false, false, "512M", "4096M", primary},
        {300, false, false, "300M", "300M", primary},
        {511, false, false, "511M", "511M", primary},
        {512, false, false, "512M", "512M", primary},
        {513, false, false, "512M", "513M", primary},
        {2048, true, false, "512M", "2048M", primary},
        {16384, false, true, "512M", "16384M", second},
        {8192, true, true, "512M", "8192M", second},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.ram_mb << " MiB, fullscreen " << row.fullscreen
                                          << ", mirror " << row.mirror);
        const auto arguments =
            compose_launch_arguments(inputs_with(row.ram_mb, row.fullscreen, row.mirror));
        ASSERT_TRUE(arguments);
        EXPECT_EQ(*arguments, expected_arguments(pure_game, pure_class_path, row.xms, row.xmx,
                                                 row.server, row.fullscreen));
        EXPECT_EQ(arguments->size(), row.fullscreen ? 31u : 30u);
    }
    EXPECT_EQ(GameServerHost::primary.size(), 20u);
    EXPECT_EQ(GameServerHost::second_region.size(), 23u);
}

TEST(LaunchArguments, OnlyAPlainNameBecomesTheUsername) {
    struct Row {
        std::string username;
        bool accepted;
    };
    const Row rows[] = {
        {"abc", true},
        {"A_b9", true},
        {"_x_", true},
        {std::string(16, 'z'), true},
        {"ab", false},
        {std::string(17, 'z'), false},
        {"", false},
        {"-Xmx1G", false},
        {"--demo", false},
        {"a-b", false},
        {"a b", false},
        {"ab\n", false},
        {std::string("ab\0c", 4), false},
        {"\xD0\xB8\xD0\xB3\xD1\x80\xD0\xBE\xD0\xBA", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.username);
        auto inputs = inputs_with(4096, false, false);
        inputs.username = row.username;
        const auto arguments = compose_launch_arguments(inputs);
        if (row.accepted) {
            ASSERT_TRUE(arguments);
            EXPECT_EQ((*arguments)[7], row.username);
        } else {
            EXPECT_EQ(arguments, std::unexpected(LaunchError::invalid()));
        }
    }
}

TEST(LaunchArguments, TheLibraryPathFollowsThePathListRule) {
    auto inputs = inputs_with(4096, false, false);
    inputs.game_directory = below(games, "a;b");
    const auto windows = compose_launch_arguments(inputs, windows_launch_profile);
    ASSERT_TRUE(windows);
    EXPECT_EQ((*windows)[2], "-Djava.library.path=\"" + below(games, "a;b/natives") + "\"");

    inputs.game_directory = "/games/a:b";
    EXPECT_EQ(compose_launch_arguments(inputs, linux_launch_profile),
              std::unexpected(LaunchError::invalid()));
}

std::string sha256_of(std::string_view content) {
    return core::sha256_hex(content).value();
}

std::string descriptor_text(const Strings& classpath, const Strings& natives,
                            const std::string& extra_members = "") {
    auto list = [](const Strings& entries) {
        std::string text = "[";
        for (const auto& entry : entries) {
            if (text.size() > 1) text += ",";
            text += "\"" + entry + "\"";
        }
        return text + "]";
    };
    return R"({"schema":"tamsel-fabric-launch/v1","minecraftVersion":"1.21.1",)"
           R"("fabricLoaderVersion":"0.16.9","mainClass":)"
           R"("net.fabricmc.loader.impl.launch.knot.KnotClient","assetIndex":"17",)"
           R"("classpath":)" +
           list(classpath) + R"(,"natives":)" + list(natives) + extra_members + "}";
}

const Strings default_classpath = {"libraries/loader.jar", "libraries/net/x/x.jar", "client.jar"};
const Strings default_natives = {"natives/lwjgl.so", "natives/sub/openal.so"};

// Where the runtime store keeps the Java program, below the game directory.
const std::string runtime_in_game = ".tamsel/java/runtimes/runtime-1";

// Where the Java program lies: in a folder of its own beside the game directory, or below the game
// directory as the runtime store keeps it.
enum class JavaAt : std::uint8_t { Elsewhere, InGame };

// A game directory as an installation leaves it, with the manifest that describes it.
class InstalledGame {
public:
    explicit InstalledGame(std::string_view folder_name = "game",
                           JavaAt java_at = JavaAt::Elsewhere)
        : folder_name_(folder_name), game_(dir_ / folder_name) {
        for (const auto& entry : default_classpath) add(entry, "class bytes of " + entry);
        for (const auto& entry : default_natives) add(entry, "native bytes of " + entry);
        add("tamsel-launch.json", descriptor_text(default_classpath, default_natives));
        fs::create_directories(game_ / "assets/indexes");
        const std::string java_relative =
            (java_at == JavaAt::InGame ? folder_name_ + "/" + runtime_in_game : "runtime") + "/" +
            std::string(java_program);
        java_ = dir_.write(java_relative, "a Java program").make_preferred();
    }

    // Puts these entries in the class path in place of the default ones, each file written and
    // recorded, and the descriptor written and recorded anew.
    void use_classpath(const Strings& classpath) {
        for (const auto& entry : classpath) {
            if (std::ranges::find(default_classpath, entry) == default_classpath.end()) {
                add(entry, "class bytes of " + entry);
            }
        }
        forget("tamsel-launch.json");
        add("tamsel-launch.json", descriptor_text(classpath, default_natives));
    }
    void use_java(fs::path java) { java_ = std::move(java); }

    // Writes a file of the game directory and records it in the manifest.
    void add(const std::string& relative, const std::string& content,
             FileCategory category = FileCategory::Client) {
        write(relative, content);
        manifest_.files.push_back(manifest::ManifestFile{
            .path = relative,
            .size = content.size(),
            .sha256 = sha256_of(content),
            .url = "https://localhost/files/" + sha256_of(content),
            .category = category,
            .executable = false,
        });
    }
    // Writes a file of the game directory without telling the manifest.
    void write(const std::string& relative, const std::string& content) {
        dir_.write(folder_name_ + "/" + relative, content);
    }
    manifest::ManifestFile& record(std::string_view path) {
        for (auto& file : manifest_.files) {
            if (file.path == path) return file;
        }
        throw std::runtime_error("no record");
    }
    void forget(std::string_view path) {
        std::erase_if(manifest_.files, [&](const auto& file) { return file.path == path; });
    }
    // Replaces a file with a link to a copy of itself elsewhere: same bytes, still refused.
    // Why no link can be made here, if none can.
    std::optional<std::string> replace_with_link(const std::string& relative) {
        const auto copy = dir_ / ("elsewhere/" + relative);
        fs::create_directories(copy.parent_path());
        fs::rename(game_ / relative, copy);
        return testing::try_make_link(game_ / relative, copy);
    }

    const fs::path& game() const { return game_; }
    const fs::path& java() const { return java_; }
    const TempDir& dir() const { return dir_; }
    manifest::ClientManifest& manifest() { return manifest_; }

    std::expected<LaunchPlan, LaunchError> plan(
        const settings::LauncherSettings& settings = default_settings(), bool mirror = false,
        std::string_view username = "Player_1",
        const LaunchProfile& profile = host_launch_profile()) const {
        return plan_in(game_, settings, mirror, username, profile);
    }
    // The plan for the game directory as given, its root opened by that path as a command opens
    // it.
    std::expected<LaunchPlan, LaunchError> plan_in(
        const fs::path& game_directory,
        const settings::LauncherSettings& settings = default_settings(), bool mirror = false,
        std::string_view username = "Player_1",
        const LaunchProfile& profile = host_launch_profile()) const {
        return plan_from(held(game_directory), game_directory, settings, mirror, username, profile);
    }
    std::expected<LaunchPlan, LaunchError> plan_from(
        const game_folder::GameFolder& root, const fs::path& game_directory,
        const settings::LauncherSettings& settings = default_settings(), bool mirror = false,
        std::string_view username = "Player_1",
        const LaunchProfile& profile = host_launch_profile()) const {
        return build_launch_plan(root, game_directory, manifest_, held_java(), settings, username,
                                 player_uuid, mirror, profile);
    }
    std::expected<LaunchPlan, LaunchError> plan_with(platform::HeldProgram java) const {
        return build_launch_plan(held(game_), game_, manifest_, std::move(java), default_settings(),
                                 "Player_1", player_uuid, false);
    }
    // The root of `game_directory`, opened as a command opens it and held as long as the case,
    // which the plans made in it point at.
    const game_folder::GameFolder& held(const fs::path& game_directory) const {
        return roots_.emplace_back(tamsel::testing::held_root(game_directory));
    }
    // The Java program as the runtime's proof hands it on: opened through its folder (not open
    // when that fails).
    platform::HeldProgram held_java() const { return testing::held_program(java_); }

    static settings::LauncherSettings default_settings() {
        settings::LauncherSettings settings;
        settings.ramMb = 4096;
        settings.width = 1280;
        settings.height = 720;
        settings.fullscreen = false;
        return settings;
    }

    std::string class_path() const {
        const auto g = text_of(game_);
        return below(g, "libraries/loader.jar") + list_separator +
               below(g, "libraries/net/x/x.jar") + list_separator + below(g, "client.jar");
    }

private:
    TempDir dir_;
    std::string folder_name_;
    fs::path game_;
    fs::path java_;
    manifest::ClientManifest manifest_;
    mutable std::deque<game_folder::GameFolder> roots_;
};

TEST(LaunchPlan, BuildsTheWholePlanFromAnIntactInstallation) {
    const InstalledGame installed;
    const auto plan = installed.plan();
    ASSERT_TRUE(plan) << plan.error().to_string();
    const auto g = text_of(installed.game());
    EXPECT_EQ(plan->program, installed.java());
    EXPECT_EQ(plan->workingDirectory, installed.game());
    EXPECT_EQ(plan->arguments, expected_arguments(g, installed.class_path(), "512M", "4096M",
                                                  std::string(GameServerHost::primary), false));

    auto settings = InstalledGame::default_settings();
    settings.fullscreen = true;
    settings.ramMb = 300;
    settings.width = 854;
    settings.height = 480;
    const auto fullscreen = installed.plan(settings, true);
    ASSERT_TRUE(fullscreen);
    auto expected = expected_arguments(g, installed.class_path(), "300M", "300M",
                                       std::string(GameServerHost::second_region), true);
    expected[27] = "854";
    expected[29] = "480";
    EXPECT_EQ(fullscreen->arguments, expected);
}

// The plan keeps the program the runtime's proof held and the game directory it checked, both
// open, so the game starts as them whatever their names stand for later; and the held program
// must be the very file its path names when the plan is built.
TEST(LaunchPlan, HoldsTheProvenProgramAndTheCheckedFolder) {
    const InstalledGame installed;
    const auto plan = installed.plan();
    ASSERT_TRUE(plan) << plan.error().to_string();
    ASSERT_TRUE(plan->program_file.is_open());
    ASSERT_TRUE(plan->working_folder);
    EXPECT_TRUE(plan->program_file.attributes().value().same_node(
        platform::own_attributes(installed.java()).value()));
    EXPECT_TRUE(plan->working_folder->root().attributes().value().same_node(
        platform::own_attributes(installed.game()).value()));

    // Its path naming another file than the one held (as after a file put in its place since it
    // was proven, which Windows does not even allow while it is held).
    auto held = installed.held_java();
    ASSERT_TRUE(held.file.is_open());
    held.path = installed.dir().write("runtime/other-java", "a Java program");
    EXPECT_EQ(installed.plan_with(std::move(held)), std::unexpected(LaunchError::unsafe()));
    EXPECT_EQ(installed.plan_with(platform::HeldProgram{installed.java(), {}}),
              std::unexpected(LaunchError::unsafe()));
}

TEST(LaunchPlan, ChangedMissingOrUnprovenFilesStopTheLaunch) {
    using Change = std::function<void(InstalledGame&)>;
    const auto unsafe = LaunchError::unsafe();
    const auto invalid = LaunchError::invalid();
    struct Row {
        const char* what;
        Change change;
        LaunchError error;
    };
    const Row rows[] = {
        // The class path.
        {"a class-path file one byte longer",
         [](auto& g) { g.write("client.jar", "class bytes of client.jarX"); }, unsafe},
        {"a class-path file with one byte changed",
         [](auto& g) { g.write("client.jar", "class bytes of client.jaR"); }, unsafe},
        {"a class-path file missing",
         [](auto& g) { fs::remove(g.game() / "libraries/net/x/x.jar"); }, unsafe},
        {"a class-path file that is a folder",
         [](auto& g) {
             fs::remove(g.game() / "client.jar");
             fs::create_directory(g.game() / "client.jar");
         },
         unsafe},
        {"a class-path file the manifest does not list",
         [](auto& g) { g.forget("libraries/net/x/x.jar"); }, invalid},
        {"a class-path file listed in another letter case",
         [](auto& g) { g.record("client.jar").path = "Client.jar"; }, invalid},
        {"a class-path file listed as part of the Java runtime",
         [](auto& g) { g.record("client.jar").category = FileCategory::Java; }, invalid},
        {"a class-path record whose digest is in upper case",
         [](auto& g) {
             auto& sha256 = g.record("client.jar").sha256;
             for (auto& c : sha256) c = static_cast<char>(std::toupper(c));
         },
         unsafe},
        // The natives.
        {"a native file changed",
         [](auto& g) { g.write("natives/sub/openal.so", "native bytes of natives/sub/openaL.so"); },
         unsafe},
        {"a native file missing", [](auto& g) { fs::remove(g.game() / "natives/lwjgl.so"); },
         unsafe},
        {"a native file the manifest does not list", [](auto& g) { g.forget("natives/lwjgl.so"); },
         invalid},
        // The descriptor.
        {"the descriptor changed", [](auto& g) { g.write("tamsel-launch.json", "{}"); }, unsafe},
        {"the descriptor missing", [](auto& g) { fs::remove(g.game() / "tamsel-launch.json"); },
         unsafe},
        {"the descriptor not in the manifest", [](auto& g) { g.forget("tamsel-launch.json"); },
         invalid},
        {"the descriptor listed as part of the Java runtime",
         [](auto& g) { g.record("tamsel-launch.json").category = FileCategory::Java; }, invalid},
        {"a proven descriptor that breaks a rule",
         [](auto& g) {
             g.forget("tamsel-launch.json");
             g.add("tamsel-launch.json",
                   descriptor_text({"client.jar", "tamsel-launch.json"}, default_natives));
         },
         invalid},
        {"a proven descriptor with a key of its own",
         [](auto& g) {
             g.forget("tamsel-launch.json");
             g.add("tamsel-launch.json",
                   descriptor_text(default_classpath, default_natives, R"(,"jvmArgs":[])"));
         },
         invalid},
        {"a proven descriptor of 262,145 bytes",
         [](auto& g) {
             g.forget("tamsel-launch.json");
             auto text = descriptor_text(default_classpath, default_natives);
             g.add("tamsel-launch.json", text + std::string(262'145 - text.size(), ' '));
         },
         invalid},
        {"a descriptor of 262,145 bytes that does not match its record",
         [](auto& g) {
             g.forget("tamsel-launch.json");
             auto text = descriptor_text(default_classpath, default_natives);
             g.add("tamsel-launch.json", text + std::string(262'145 - text.size(), ' '));
             g.write("tamsel-launch.json", text + std::string(262'145 - text.size(), '\n'));
         },
         unsafe},
        // The folders and the program.
        {"no assets folder", [](auto& g) { fs::remove_all(g.game() / "assets"); }, unsafe},
        {"a file named assets",
         [](auto& g) {
             fs::remove_all(g.game() / "assets");
             g.write("assets", "");
         },
         unsafe},
        {"no Java program", [](auto& g) { fs::remove(g.java()); }, unsafe},
        {"a folder in place of the Java program",
         [](auto& g) {
             fs::remove(g.java());
             fs::create_directory(g.java());
         },
         unsafe},
        // The folders on the way to a proven file.
        {"a class-path file's folder missing",
         [](auto& g) { fs::remove_all(g.game() / "libraries/net"); }, unsafe},
        {"a file in place of a class-path file's upper folder",
         [](auto& g) {
             fs::remove_all(g.game() / "libraries/net");
             g.write("libraries/net", "class bytes of libraries/net/x/x.jar");
         },
         unsafe},
        {"a file in place of a native file's folder",
         [](auto& g) {
             fs::remove_all(g.game() / "natives/sub");
             g.write("natives/sub", "");
         },
         unsafe},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        InstalledGame installed;
        row.change(installed);
        EXPECT_EQ(installed.plan(), std::unexpected(row.error));
    }
}

// A link is refused wherever it stands, even one to the very bytes or folder expected.
TEST(LaunchPlan, LinksInTheInstallationStopTheLaunch) {
    // Each gives why no link can be made here, if none can.
    using Change = std::function<std::optional<std::string>(InstalledGame&)>;
    const auto moved_and_linked = [](InstalledGame& g, const fs::path& at, bool folder) {
        const auto elsewhere = g.dir() / ("moved-" + at.filename().string());
        fs::rename(at, elsewhere);
        return testing::try_make_link(at, elsewhere, folder);
    };
    struct Row {
        const char* what;
        Change change;
    };
    const Row rows[] = {
        {"a class-path file that is a link to the same bytes",
         [](auto& g) { return g.replace_with_link("libraries/loader.jar"); }},
        {"a native file that is a link",
         [](auto& g) { return g.replace_with_link("natives/lwjgl.so"); }},
        {"an assets folder that is a link",
         [&](auto& g) { return moved_and_linked(g, g.game() / "assets", true); }},
        {"a natives folder that is a link",
         [&](auto& g) { return moved_and_linked(g, g.game() / "natives", true); }},
        {"a Java program that is a link",
         [&](auto& g) { return moved_and_linked(g, g.java(), false); }},
    };
    std::optional<std::string> not_here;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        InstalledGame installed;
        if (auto none = row.change(installed)) {
            not_here = std::string(row.what) + ": " + *none;
            continue;
        }
        EXPECT_EQ(installed.plan(), std::unexpected(LaunchError::unsafe()));
    }
    if (not_here) GTEST_SKIP() << *not_here;
}

// The class path as an installation of the loader lays it out: files in "mods", in "libraries" at
// several depths and in "versions".
const Strings layered_classpath = {"mods/fabric-api.jar", "libraries/loader.jar",
                                   "libraries/net/x/x.jar", "versions/1.21.1/1.21.1.jar",
                                   "client.jar"};

// A folder of the game directory (or any level above a file in it) replaced by a link to a copy
// of itself outside: every file the plan proves through it is there with the very name and bytes
// expected, so a plan that went through the link would succeed. It must refuse, and the copy is
// left exactly as it was.
TEST(LaunchPlan, ALinkAtAnyLevelAboveAProvenFileStopsTheLaunch) {
    const std::vector<std::string> levels = {
        "mods",     "libraries",       "libraries/net", "libraries/net/x",
        "versions", "versions/1.21.1", "natives",       "natives/sub",
        ".tamsel",  ".tamsel/java",    runtime_in_game, runtime_in_game + "/bin",
    };
    {
        InstalledGame intact("game", JavaAt::InGame);
        intact.use_classpath(layered_classpath);
        const auto plan = intact.plan();
        ASSERT_TRUE(plan) << plan.error().to_string();
    }
    std::optional<std::string> not_here;
    for (const auto& level : levels) {
        SCOPED_TRACE(level);
        InstalledGame installed("game", JavaAt::InGame);
        installed.use_classpath(layered_classpath);
        const auto outside = installed.dir() / "outside";
        fs::copy(installed.game() / testing::utf8_path(level), outside,
                 fs::copy_options::recursive);
        const auto before = testing::tree_snapshot(outside);
        ASSERT_FALSE(before.empty());
        if (auto none = testing::link_folder(installed.game(), level, outside)) {
            not_here = level + ": " + *none;
            continue;
        }
        EXPECT_EQ(installed.plan(), std::unexpected(LaunchError::unsafe()));
        EXPECT_EQ(testing::tree_snapshot(outside), before);
    }
    if (not_here) GTEST_SKIP() << *not_here;
}

// The runtime's paths start from the game directory with its links resolved, so the Java program
// may be named through another path to the same folder than the one the plan is given: it is
// still reached from the held game directory, and a link on its way still stops the launch.
TEST(LaunchPlan, AJavaProgramNamedFromTheResolvedGameDirectoryIsCheckedBelowIt) {
    InstalledGame installed("game", JavaAt::InGame);
    const auto alias = installed.dir() / "alias";
    if (auto none = testing::try_make_link(alias, installed.dir().path(), true)) {
        GTEST_SKIP() << *none;
    }
    const auto given = alias / "game";
    installed.use_java(
        fs::canonical(installed.game()) /
        testing::utf8_path(runtime_in_game + "/" + std::string(java_program)).make_preferred());
    const auto plan = installed.plan_in(given);
    ASSERT_TRUE(plan) << plan.error().to_string();
    EXPECT_EQ(plan->program, installed.java());
    EXPECT_EQ(plan->workingDirectory, given);

    const auto outside = installed.dir() / "outside";
    fs::copy(installed.game() / ".tamsel/java", outside, fs::copy_options::recursive);
    const auto before = testing::tree_snapshot(outside);
    if (auto none = testing::link_folder(installed.game(), ".tamsel/java", outside)) {
        GTEST_SKIP() << *none;
    }
    EXPECT_EQ(installed.plan_in(given), std::unexpected(LaunchError::unsafe()));
    EXPECT_EQ(installed.plan(), std::unexpected(LaunchError::unsafe()));
    EXPECT_EQ(testing::tree_snapshot(outside), before);
}

// The check reads the file relative to the held folder only: a name that is not one plain
// component could reach past it and is refused before anything is opened.
TEST(LaunchFileDigest, OnlyAPlainNameInTheHeldFolderIsProven) {
    TempDir dir;
    const std::string content = "class bytes";
    dir.write("lib/a.jar", content);
    dir.write("a.jar", content);
    const auto folder = platform::Directory::open(dir / "lib").value();
    const auto size = content.size();
    const auto sha256 = sha256_of(content);
    EXPECT_TRUE(verify_file_digest(folder, "a.jar", size, sha256));
    const std::string not_plain[] = {"../a.jar", "lib/a.jar", "..", ".", "", std::string("a\0", 2)};
    for (const auto& name : not_plain) {
        SCOPED_TRACE(name);
        EXPECT_EQ(verify_file_digest(folder, name, size, sha256),
                  std::unexpected(LaunchError::unsafe()));
    }
    EXPECT_EQ(verify_file_digest(folder, "b.jar", size, sha256),
              std::unexpected(LaunchError::unsafe()));
    EXPECT_EQ(verify_file_digest(folder, "a.jar", size + 1, sha256),
              std::unexpected(LaunchError::unsafe()));
}

TEST(LaunchPlan, ADescriptorOfExactlyTheLimitIsRead) {
    InstalledGame installed;
    installed.forget("tamsel-launch.json");
    const auto text = descriptor_text(default_classpath, default_natives);
    installed.add("tamsel-launch.json", text + std::string(262'144 - text.size(), '\n'));
    EXPECT_TRUE(installed.plan());
}

// The game and its working folder are handed the path, so it must be absolute and whole; the root
// itself (missing, or a link) is the command's to open (game_folder's suite holds those).
TEST(LaunchPlan, TheGameDirectoryMustBeAnAbsolutePath) {
    const InstalledGame installed;
    const auto root = tamsel::testing::held_root(installed.game());
    EXPECT_EQ(installed.plan_from(root, installed.game().relative_path()),
              std::unexpected(LaunchError::unsafe()));
    auto with_nul = installed.game().native();
    with_nul += fs::path::value_type('\0');
    with_nul += fs::path::value_type('x');
    EXPECT_EQ(installed.plan_from(root, with_nul), std::unexpected(LaunchError::unsafe()));
    EXPECT_TRUE(installed.plan_from(root, installed.game()));
}

TEST(LaunchPlan, ThePlayersNameIsCheckedBeforeItBecomesAnArgument) {
    const InstalledGame installed;
    EXPECT_EQ(installed.plan(InstalledGame::default_settings(), false, "--server"),
              std::unexpected(LaunchError::invalid()));
    EXPECT_TRUE(installed.plan(InstalledGame::default_settings(), false, "abc"));
}

TEST(LaunchPlan, AGameDirectoryThatCannotStandInAClassPath) {
#ifndef _WIN32
    // Java's class path on Linux has no quoting: the separator cannot be in a path. (No Windows
    // name holds a colon or a double quote.)
    const InstalledGame with_colon("game:1");
    EXPECT_EQ(with_colon.plan(), std::unexpected(LaunchError::invalid()));
    const InstalledGame with_quote("game\"1");
    EXPECT_EQ(with_quote.plan(), std::unexpected(LaunchError::invalid()));
#endif

    // Windows quotes every entry that holds its separator, the library path's included.
    const InstalledGame with_semicolon("game;1");
    const auto plan = with_semicolon.plan(InstalledGame::default_settings(), false, "Player_1",
                                          windows_launch_profile);
    ASSERT_TRUE(plan);
    const auto g = text_of(with_semicolon.game());
    EXPECT_EQ(plan->arguments[2], "-Djava.library.path=\"" + below(g, "natives") + "\"");
    EXPECT_EQ(plan->arguments[4], "\"" + below(g, "libraries/loader.jar") + "\";\"" +
                                      below(g, "libraries/net/x/x.jar") + "\";\"" +
                                      below(g, "client.jar") + "\"");
    EXPECT_EQ(plan->arguments[11], g);
}

}  // namespace
}  // namespace tamsel::game_launch
