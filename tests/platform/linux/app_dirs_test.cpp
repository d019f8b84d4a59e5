/*
 * Checks how the per-user data folders are chosen from environment variables. The choice works on
 * a FolderEnvironment, a plain map of variables, so most cases are made by hand without touching
 * the process; one test fills it from the real environment.
 */
#include "platform/app_dirs.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace tamsel::platform {
namespace {

// nullopt leaves the variable out, while an empty string enters it as set but empty. The cases
// need both, since the two could be treated differently.
FolderEnvironment environment(const std::optional<std::string>& xdg,
                              const std::optional<std::string>& home) {
    FolderEnvironment result;
    if (xdg) result.variables.emplace("XDG_DATA_HOME", *xdg);
    if (home) result.variables.emplace("HOME", *home);
    return result;
}

// The first absolute path wins: XDG_DATA_HOME as it stands, trailing slash included, or else HOME
// with "/.local/share" added. An empty or relative value counts as unset, for HOME as well, and
// with neither usable there is no folder.
TEST(UserDataFolder, ChosenFromXdgDataHomeThenHome) {
    const struct {
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        std::optional<std::string> expected;  // nullopt: none
    } cases[] = {
        {"/srv/data", "/home/player", "/srv/data"},
        {"/srv/data/", "/home/player", "/srv/data/"},
        {"/srv/data", std::nullopt, "/srv/data"},
        {"", "/home/player", "/home/player/.local/share"},
        {std::nullopt, "/home/player", "/home/player/.local/share"},
        // A relative XDG_DATA_HOME is ignored, as the XDG rules say.
        {"data", "/home/player", "/home/player/.local/share"},
        {std::nullopt, std::nullopt, std::nullopt},
        {"", "", std::nullopt},
        {"relative", std::nullopt, std::nullopt},
        {std::nullopt, "home/player", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xdg.value_or("<unset>") + " | " + c.home.value_or("<unset>"));
        const auto folder = user_data_folder(environment(c.xdg, c.home));
        if (c.expected) {
            ASSERT_TRUE(folder.has_value());
            EXPECT_EQ(folder->string(), *c.expected);
        } else {
            EXPECT_FALSE(folder.has_value());
        }
    }
}

TEST(RoamingAppDataFolder, OnlyAnAbsoluteAppdataNamesIt) {
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {"/srv/roaming", "/srv/roaming"},
        {"", std::nullopt},
        {"roaming", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [appdata, expected] : cases) {
        // The other two variables are set to usable paths, so falling back on them would show up
        // as a folder where none is expected.
        FolderEnvironment given = environment("/srv/data", "/home/player");
        if (appdata) given.variables.emplace("APPDATA", *appdata);
        const auto folder = roaming_app_data_folder(given);
        EXPECT_EQ(folder ? std::optional(folder->string()) : std::nullopt, expected)
            << appdata.value_or("<unset>");
    }
}

TEST(UserDataFolder, ProcessEnvironmentIsRead) {
    const char* old_xdg = std::getenv("XDG_DATA_HOME");
    // Copied into a string, because setenv may invalidate the pointer that getenv returned.
    const std::optional<std::string> saved =
        old_xdg ? std::optional<std::string>(old_xdg) : std::nullopt;
    ASSERT_EQ(setenv("XDG_DATA_HOME", "/srv/from-process", 1), 0);
    const auto read = FolderEnvironment::from_process();
    // Restored before the first check on the result, so no failure leaves the changed variable to
    // later tests. It also means that the environment read above must hold its own copy of the
    // value.
    if (saved) {
        setenv("XDG_DATA_HOME", saved->c_str(), 1);
    } else {
        unsetenv("XDG_DATA_HOME");
    }

    EXPECT_EQ(user_data_folder(read), std::filesystem::path("/srv/from-process"));
    const char* home = std::getenv("HOME");
    const auto found = read.variables.find("HOME");
    // A HOME that is not set must be missing from the map too; both sides are then nullopt.
    EXPECT_EQ(
        found != read.variables.end() ? std::optional<std::string>(found->second) : std::nullopt,
        home ? std::optional<std::string>(home) : std::nullopt);
}

}  // namespace
}  // namespace tamsel::platform
