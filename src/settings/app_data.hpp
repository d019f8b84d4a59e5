// The launcher's application-data folder: the user's data folder (as the platform names it)
// joined with the application identifier. Nothing is created or checked on disk.
#pragma once

#include <expected>
#include <filesystem>

#include "errors/command_error.hpp"
#include "platform/app_dirs.hpp"

namespace tamsel::settings {

using errors::CommandError;

// What the folder is named from (the variables the platform reads).
using AppDataEnvironment = platform::FolderEnvironment;

// The folder, or "TMS-NATIVE-0002: application data directory is unavailable" when the
// environment names no user data folder.
std::expected<std::filesystem::path, CommandError> application_data_directory(
    const AppDataEnvironment& environment);

// The same, from the process environment.
std::expected<std::filesystem::path, CommandError> application_data_directory();

}  // namespace tamsel::settings
