/*
 * Builds the launcher's data folder path from the user data folder and the build's identifier; the
 * overload without arguments supplies the process environment.
 */
#include "settings/app_data.hpp"

#include <string_view>

#include "build_config.hpp"
#include "platform/path_text.hpp"

namespace tamsel::settings {

namespace {

constexpr std::string_view identifier = build::application_identifier;
// Checked at build time because joining a name with a leading slash would replace the base folder,
// and ".." would step out of it.
static_assert(!identifier.empty() && identifier.find('/') == std::string_view::npos &&
                  identifier != "." && identifier != "..",
              "the application identifier must be one plain folder name");

}  // namespace

std::expected<std::filesystem::path, SettingsError> application_data_directory(
    const AppDataEnvironment& environment) {
    if (auto base = platform::user_data_folder(environment)) {
        return *base / platform::path_from_utf8(identifier);
    }
    return std::unexpected(SettingsError::AppDataUnavailable);
}

std::expected<std::filesystem::path, SettingsError> application_data_directory() {
    return application_data_directory(AppDataEnvironment::from_process());
}

}  // namespace tamsel::settings
