#include "settings/settings_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "build_config.hpp"
#include "support/temp_dir.hpp"
#include "support/user_data_environment.hpp"

namespace tamsel::settings {
namespace {

using tamsel::testing::names_in;

using testing::TempDir;
namespace stdfs = std::filesystem;

constexpr std::uint64_t sixteen_gib = 16384;
constexpr SettingsError invalid_text = SettingsError::Invalid;
constexpr SettingsError unreadable_text = SettingsError::Unreadable;
constexpr SettingsError not_saved_text = SettingsError::NotSaved;

struct Field {
    std::string_view key;
    std::string_view value;
};

constexpr std::array<Field, 8> base_fields = {{
    {"gameDirectory", "null"},
    {"ramMb", "4096"},
    {"width", "1280"},
    {"height", "720"},
    {"fullscreen", "false"},
    {"closeBehavior", "\"keep-open\""},
    {"language", "\"ru\""},
    {"downloadConcurrency", "4"},
}};

// The valid compact object with one field's value replaced (an empty value drops the key).
std::string with(std::string_view key = {}, std::string_view value = "-") {
    std::string text = "{";
    for (const auto& field : base_fields) {
        const bool replaced = field.key == key;
        if (replaced && value.empty()) continue;
        if (text.size() > 1) text += ',';
        text += '"';
        text += field.key;
        text += "\":";
        text += replaced ? value : field.value;
    }
    return text + "}";
}

std::string without(std::string_view key) {
    return with(key, "");
}

LauncherSettings sample_settings() {
    return LauncherSettings{
        .gameDirectory = "D:\\Игры\\Tamsel \"beta\"",
        .ramMb = 6144,
        .width = 1920,
        .height = 1080,
        .fullscreen = true,
        .closeBehavior = CloseBehavior::Close,
        .language = Language::Ru,
        .downloadConcurrency = 8,
    };
}

class SettingsFile : public ::testing::Test {
protected:
    TempDir dir;
    stdfs::path path = dir / "settings.json";

    std::expected<LauncherSettings, SettingsError> load(std::string_view content) {
        dir.write("settings.json", content);
        return load_settings_file(path, sixteen_gib);
    }
};

TEST_F(SettingsFile, AcceptedFormsReadAsTheirNormalisedRecord) {
    const LauncherSettings defaults = default_launcher_settings(sixteen_gib);
    const auto changed = [&](auto edit) {
        LauncherSettings settings = defaults;
        edit(settings);
        return settings;
    };
    const struct {
        std::string text;
        LauncherSettings expected;
    } cases[] = {
        {with(), defaults},
        {without("gameDirectory"), defaults},
        {"[null,4096,1280,720,false,\"keep-open\",\"ru\",4]", defaults},
        {with("closeBehavior", R"({"minimize":null})"),
         changed([](auto& s) { s.closeBehavior = CloseBehavior::Minimize; })},
        {with("language", R"({"ru":null})"), defaults},
        {with("closeBehavior", "\"close\""),
         changed([](auto& s) { s.closeBehavior = CloseBehavior::Close; })},
        {" \t\r\n" + with() + " \n\n\t\r\n  ", defaults},
        {R"({"downloadConcurrency":4,"language":"ru","closeBehavior":"keep-open",)"
         R"("fullscreen":false,"height":720,"width":1280,"ramMb":4096})",
         defaults},
        {with("gameDirectory", R"("C:\\Games\\Tamsel")"),
         changed([](auto& s) { s.gameDirectory = "C:\\Games\\Tamsel"; })},
        {with("gameDirectory", R"("")"), changed([](auto& s) { s.gameDirectory = ""; })},
        // Out-of-range values are corrected on every read, not refused.
        {with("ramMb", "100000"), changed([](auto& s) { s.ramMb = 12288; })},
        {with("ramMb", "3000"), changed([](auto& s) { s.ramMb = 2560; })},
        {with("ramMb", "0"), changed([](auto& s) { s.ramMb = 2048; })},
        {with("ramMb", "18446744073709551615"), changed([](auto& s) { s.ramMb = 12288; })},
        {with("width", "0"), changed([](auto& s) { s.width = 854; })},
        {with("width", "4294967295"), changed([](auto& s) { s.width = 7680; })},
        {with("height", "100000"), changed([](auto& s) { s.height = 4320; })},
        {with("downloadConcurrency", "0"), changed([](auto& s) { s.downloadConcurrency = 1; })},
        {with("downloadConcurrency", "9"), changed([](auto& s) { s.downloadConcurrency = 8; })},
        {with("downloadConcurrency", "255"), changed([](auto& s) { s.downloadConcurrency = 8; })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto read = load(c.text);
        ASSERT_TRUE(read.has_value()) << to_string(read.error());
        EXPECT_EQ(*read, c.expected);
        EXPECT_EQ(dir.read("settings.json"), c.text) << "a read never rewrites the file";
    }
}

TEST_F(SettingsFile, RefusedContentIsInvalid) {
    const std::string refused[] = {
        "",
        " \n",
        "null",
        "\"settings\"",
        "[null,4096,1280,720,false,\"keep-open\",\"ru\"]",
        "[null,4096,1280,720,false,\"keep-open\",\"ru\",4,4]",
        "[]",
        with("language", "\"en\""),
        with("language", "\"RU\""),
        with("closeBehavior", "\"Keep-Open\""),
        with("closeBehavior", "\"KEEP-OPEN\""),
        with("closeBehavior", "\"minimise\""),
        with("closeBehavior", R"({"minimize":0})"),
        with("closeBehavior", R"({"minimize":null,"close":null})"),
        with("closeBehavior", "0"),
        with("downloadConcurrency", R"(4,"theme":"dark")"),
        with("width", "1280,\"width\":1280"),
        with("gameDirectory", "null,\"gameDirectory\":null"),
        without("fullscreen"),
        without("ramMb"),
        without("downloadConcurrency"),
        with() + " {}",
        with() + with(),
        with() + ",",
        with() + "\f",
        with() + std::string(1, '\0'),
        "\xEF\xBB\xBF" + with(),
        with("ramMb", "4096.0"),
        with("ramMb", "4e3"),
        with("ramMb", "4096E0"),
        with("ramMb", "-1"),
        with("ramMb", "-0"),
        with("ramMb", "18446744073709551616"),
        with("ramMb", "\"4096\""),
        with("width", "4294967296"),
        with("height", "-720"),
        with("downloadConcurrency", "256"),
        with("fullscreen", "0"),
        with("fullscreen", "\"false\""),
        with("gameDirectory", "42"),
        with("gameDirectory", "[\"C:\\\\Games\"]"),
        with("gameDirectory", "\"\xC3\x28\""),
        "{\"gameDirectory\":null,\"ramMb\":4096",
    };
    for (const auto& text : refused) {
        SCOPED_TRACE(text);
        const auto read = load(text);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error(), invalid_text);
    }
}

TEST_F(SettingsFile, MissingFileGivesTheDefaultsAndCreatesNothing) {
    const auto read = load_settings_file(path, sixteen_gib);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, default_launcher_settings(sixteen_gib));
    EXPECT_EQ(read->ramMb, 4096u);
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(path)));
    EXPECT_TRUE(names_in(dir.path()).empty());

    const auto unknown_memory = load_settings_file(path, 0);
    ASSERT_TRUE(unknown_memory.has_value());
    EXPECT_EQ(unknown_memory->ramMb, 2048u);

    // A folder on the way that does not exist either.
    const auto deeper = load_settings_file(dir / "absent" / "tamsel" / "settings.json", 6000);
    ASSERT_TRUE(deeper.has_value());
    EXPECT_EQ(deeper->ramMb, 3584u);
}

TEST_F(SettingsFile, ParentThatIsAFileCountsAsMissing) {
    dir.write("blocker", "not a folder");
    const auto read = load_settings_file(dir / "blocker" / "settings.json", sixteen_gib);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, default_launcher_settings(sixteen_gib));
    EXPECT_EQ(dir.read("blocker"), "not a folder");
}

TEST_F(SettingsFile, FolderInTheFilesPlaceIsUnreadable) {
    stdfs::create_directory(dir / "folder");
    stdfs::create_directory(dir / "folder" / "settings.json");
    const auto read = load_settings_file(dir / "folder" / "settings.json", sixteen_gib);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), unreadable_text);
    EXPECT_TRUE(stdfs::is_directory(dir / "folder" / "settings.json"));
}

TEST_F(SettingsFile, ReadsUpToOneMebibyte) {
    // Valid JSON padded with blanks: the size alone decides.
    std::string exactly = with();
    exactly.resize(settings_file_limit, ' ');
    const auto at_limit = load(exactly);
    ASSERT_TRUE(at_limit.has_value()) << to_string(at_limit.error());
    EXPECT_EQ(*at_limit, default_launcher_settings(sixteen_gib));

    const auto over = load(exactly + " ");
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error(), unreadable_text);
}

TEST_F(SettingsFile, FileFormIsByteExact) {
    ASSERT_TRUE(write_settings_file(path, sample_settings()).has_value());
    EXPECT_EQ(dir.read("settings.json"),
              "{\n"
              "  \"gameDirectory\": \"D:\\\\Игры\\\\Tamsel \\\"beta\\\"\",\n"
              "  \"ramMb\": 6144,\n"
              "  \"width\": 1920,\n"
              "  \"height\": 1080,\n"
              "  \"fullscreen\": true,\n"
              "  \"closeBehavior\": \"close\",\n"
              "  \"language\": \"ru\",\n"
              "  \"downloadConcurrency\": 8\n"
              "}");

    ASSERT_TRUE(write_settings_file(path, default_launcher_settings(sixteen_gib)).has_value());
    EXPECT_EQ(dir.read("settings.json"),
              "{\n"
              "  \"gameDirectory\": null,\n"
              "  \"ramMb\": 4096,\n"
              "  \"width\": 1280,\n"
              "  \"height\": 720,\n"
              "  \"fullscreen\": false,\n"
              "  \"closeBehavior\": \"keep-open\",\n"
              "  \"language\": \"ru\",\n"
              "  \"downloadConcurrency\": 4\n"
              "}");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
}

TEST_F(SettingsFile, WrittenRecordReadsBackUnchanged) {
    const LauncherSettings records[] = {
        sample_settings(),
        default_launcher_settings(sixteen_gib),
        [] {
            LauncherSettings s = sample_settings();
            s.gameDirectory =
                "\\\\server\\share\\games\ttab\x01"
                "end";
            s.closeBehavior = CloseBehavior::Minimize;
            return s;
        }(),
    };
    for (const auto& record : records) {
        ASSERT_TRUE(write_settings_file(path, record).has_value());
        const auto read = load_settings_file(path, 65536);
        ASSERT_TRUE(read.has_value()) << to_string(read.error());
        EXPECT_EQ(*read, record);
    }
}

TEST_F(SettingsFile, WriteCreatesTheMissingFolders) {
    const stdfs::path deep = dir / "data" / "tamsel" / "settings.json";
    ASSERT_TRUE(write_settings_file(deep, sample_settings()).has_value());
    const auto read = load_settings_file(deep, sixteen_gib);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, sample_settings());
    EXPECT_EQ(names_in(dir / "data" / "tamsel"), std::vector<std::string>{"settings.json"});
}

TEST_F(SettingsFile, FailedWritesLeaveTheOldFileAsItWas) {
    const std::string old_content = with("width", "7777");
    dir.write("settings.json", old_content);

    // Text that JSON cannot hold fails the serialisation before any file is opened.
    LauncherSettings broken = sample_settings();
    broken.gameDirectory = "C:\\\xFF\xFE";
    const auto refused = write_settings_file(path, broken);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), not_saved_text);
    EXPECT_EQ(dir.read("settings.json"), old_content);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});

    // The settings folder cannot be created where a file stands.
    dir.write("blocker", "not a folder");
    const auto blocked = write_settings_file(dir / "blocker" / "settings.json", sample_settings());
    ASSERT_FALSE(blocked.has_value());
    EXPECT_EQ(blocked.error(), not_saved_text);
    EXPECT_EQ(dir.read("blocker"), "not a folder");
    const auto deeper =
        write_settings_file(dir / "blocker" / "x" / "settings.json", sample_settings());
    ASSERT_FALSE(deeper.has_value());
    EXPECT_EQ(deeper.error(), not_saved_text);

    // A folder in the file's place cannot be replaced by the rename.
    stdfs::create_directory(dir / "taken");
    stdfs::create_directory(dir / "taken" / "settings.json");
    const auto over_folder =
        write_settings_file(dir / "taken" / "settings.json", sample_settings());
    ASSERT_FALSE(over_folder.has_value());
    EXPECT_EQ(over_folder.error(), not_saved_text);
    EXPECT_TRUE(stdfs::is_directory(dir / "taken" / "settings.json"));

    EXPECT_EQ(dir.read("settings.json"), old_content);
}

TEST_F(SettingsFile, PathWithoutAFolderHasNoApplicationData) {
    const auto written = write_settings_file("settings.json", sample_settings());
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), SettingsError::AppDataUnavailable);
}

class ManagedGameDirectory : public ::testing::Test {
protected:
    TempDir dir;
    AppDataEnvironment environment = testing::user_data_at(dir.path());
    stdfs::path app_data = dir / build::application_identifier;

    void store(std::optional<std::string> game_directory) {
        LauncherSettings settings = default_launcher_settings(sixteen_gib);
        settings.gameDirectory = std::move(game_directory);
        ASSERT_TRUE(write_settings_file(app_data / "settings.json", settings).has_value());
    }
};

TEST_F(ManagedGameDirectory, DefaultsToTheGameFolderInApplicationData) {
    const auto unset = managed_game_directory(environment);
    ASSERT_TRUE(unset.has_value()) << to_string(unset.error());
    EXPECT_EQ(*unset, app_data / "game");
    EXPECT_FALSE(stdfs::exists(app_data)) << "neither the folder nor the file is created";

    store(std::nullopt);
    const auto stored_null = managed_game_directory(environment);
    ASSERT_TRUE(stored_null.has_value());
    EXPECT_EQ(*stored_null, app_data / "game");
    EXPECT_FALSE(stdfs::exists(app_data / "game"));
}

TEST_F(ManagedGameDirectory, StoredDirectoryIsReturnedExactly) {
    for (const std::string stored :
         {"", "games/tamsel", "./relative/../x", "/opt/games/tamsel/", "C:\\Games\\Тамсель"}) {
        SCOPED_TRACE(stored);
        store(stored);
        const auto resolved = managed_game_directory(environment);
        ASSERT_TRUE(resolved.has_value()) << to_string(resolved.error());
        // As UTF-8 text on every system (GoogleTest here cannot print char8_t strings).
        const std::u8string text = resolved->u8string();
        EXPECT_EQ(std::string(text.begin(), text.end()), stored);
    }
}

// A user folder and a chosen game folder named in Cyrillic: the settings file lies in the one, and
// the stored text names the other on disk, not a look-alike read in another code page.
TEST(ManagedGameDirectoryBeyondAscii, TheStoredTextNamesTheFolderOnDisk) {
    const TempDir dir;
    const stdfs::path user = dir.path() / u8"Игрок";
    const stdfs::path game = dir.path() / u8"Игры" / u8"Тамсел";
    stdfs::create_directories(game);
    const auto environment = testing::user_data_at(user);
    const auto path = settings_file_path(environment);
    ASSERT_TRUE(path.has_value()) << to_string(path.error());
    EXPECT_EQ(*path, user / build::application_identifier / "settings.json");

    LauncherSettings settings = default_launcher_settings(sixteen_gib);
    const std::u8string text = game.u8string();
    settings.gameDirectory = std::string(text.begin(), text.end());
    ASSERT_TRUE(write_settings_file(*path, settings).has_value());
    EXPECT_EQ(names_in(user), std::vector<std::string>{std::string(build::application_identifier)});
    const auto resolved = managed_game_directory(environment);
    ASSERT_TRUE(resolved.has_value()) << to_string(resolved.error());
    EXPECT_EQ(*resolved, game);
    EXPECT_TRUE(stdfs::equivalent(*resolved, game));
}

TEST_F(ManagedGameDirectory, FailuresOfTheSettingsAreItsFailures) {
    stdfs::create_directories(app_data);
    dir.write((stdfs::path(build::application_identifier) / "settings.json").string(), "{}");
    const auto invalid = managed_game_directory(environment);
    ASSERT_FALSE(invalid.has_value());
    EXPECT_EQ(invalid.error(), invalid_text);

    stdfs::remove(app_data / "settings.json");
    stdfs::create_directory(app_data / "settings.json");
    const auto unreadable = managed_game_directory(environment);
    ASSERT_FALSE(unreadable.has_value());
    EXPECT_EQ(unreadable.error(), unreadable_text);

    const auto no_app_data = managed_game_directory(AppDataEnvironment{});
    ASSERT_FALSE(no_app_data.has_value());
    EXPECT_EQ(no_app_data.error(), SettingsError::AppDataUnavailable);
}

}  // namespace
}  // namespace tamsel::settings
