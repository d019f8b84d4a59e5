#include "settings/app_data.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "build_config.hpp"
#include "settings/settings_file.hpp"

namespace tamsel::settings {
namespace {

namespace stdfs = std::filesystem;

const std::string id(build::application_identifier);

TEST(ApplicationDataDirectory, ChosenFromXdgDataHomeThenHome) {
    const struct {
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        std::optional<std::string> expected;  // nullopt: unavailable
    } cases[] = {
        {"/srv/data", "/home/player", "/srv/data/" + id},
        {"/srv/data/", "/home/player", "/srv/data/" + id},
        {"/srv/data", std::nullopt, "/srv/data/" + id},
        {"", "/home/player", "/home/player/.local/share/" + id},
        {std::nullopt, "/home/player", "/home/player/.local/share/" + id},
        // A relative XDG_DATA_HOME is ignored, as the XDG rules say.
        {"data", "/home/player", "/home/player/.local/share/" + id},
        {std::nullopt, std::nullopt, std::nullopt},
        {"", "", std::nullopt},
        {"relative", std::nullopt, std::nullopt},
        {std::nullopt, "home/player", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xdg.value_or("<unset>") + " | " + c.home.value_or("<unset>"));
        const AppDataEnvironment environment{.xdg_data_home = c.xdg, .home = c.home};
        const auto folder = application_data_directory(environment);
        const auto settings = settings_file_path(environment);
        if (c.expected) {
            ASSERT_TRUE(folder.has_value());
            EXPECT_EQ(folder->string(), *c.expected);
            ASSERT_TRUE(settings.has_value());
            EXPECT_EQ(settings->string(), *c.expected + "/settings.json");
        } else {
            ASSERT_FALSE(folder.has_value());
            EXPECT_EQ(folder.error().display(),
                      "TMS-NATIVE-0002: application data directory is unavailable");
            ASSERT_FALSE(settings.has_value());
            EXPECT_EQ(settings.error(), folder.error());
        }
    }
}

TEST(ApplicationDataDirectory, ProcessEnvironmentIsRead) {
    const auto environment = AppDataEnvironment::from_process();
    const char* home = std::getenv("HOME");
    EXPECT_EQ(environment.home, home ? std::optional<std::string>(home) : std::nullopt);
    const auto direct = application_data_directory();
    const auto given = application_data_directory(environment);
    EXPECT_EQ(direct.has_value(), given.has_value());
    if (direct && given) {
        EXPECT_EQ(*direct, *given);
    }
}

}  // namespace
}  // namespace tamsel::settings
