#include "settings/app_data.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "build_config.hpp"
#include "settings/settings_file.hpp"
#include "support/user_data_environment.hpp"

namespace tamsel::settings {
namespace {

const std::string id(build::application_identifier);

// Which variables name the user's data folder is the platform's rule; here: the identifier is
// joined to whatever folder it names, and no folder is the launcher's own error.
TEST(ApplicationDataDirectory, TheIdentifierBelowTheUserDataFolder) {
    const auto data = testing::absolute_example("srv/data");
    const auto given = testing::user_data_at(data);
    EXPECT_EQ(application_data_directory(given), data / id);
    EXPECT_EQ(settings_file_path(given), data / id / "settings.json");

    // Without an environment given, the process's own.
    const auto base = platform::user_data_folder(AppDataEnvironment::from_process());
    const auto folder = application_data_directory();
    ASSERT_EQ(folder.has_value(), base.has_value());
    if (base) {
        EXPECT_EQ(*folder, *base / id);
    }

    const AppDataEnvironment none{};
    ASSERT_FALSE(platform::user_data_folder(none).has_value());
    const auto missing = application_data_directory(none);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), SettingsError::AppDataUnavailable);
    const auto settings = settings_file_path(none);
    ASSERT_FALSE(settings.has_value());
    EXPECT_EQ(settings.error(), missing.error());
}

}  // namespace
}  // namespace tamsel::settings
