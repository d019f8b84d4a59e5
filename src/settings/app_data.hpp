// The launcher's application-data folder: the user's data folder (as the platform names it)
// joined with the application identifier. Nothing is created or checked on disk.
#pragma once

#include <expected>
#include <filesystem>

#include "platform/app_dirs.hpp"
#include "settings/settings_error.hpp"

namespace tamsel::settings {

// What the folder is named from (the variables the platform reads).
using AppDataEnvironment = platform::FolderEnvironment;

// The folder, or AppDataUnavailable when the
// environment names no user data folder.
std::expected<std::filesystem::path, SettingsError> application_data_directory(
    const AppDataEnvironment& environment);

// The same, from the process environment.
std::expected<std::filesystem::path, SettingsError> application_data_directory();

}  // namespace tamsel::settings
