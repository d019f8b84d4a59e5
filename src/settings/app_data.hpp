// The launcher's application-data folder: $XDG_DATA_HOME/<identifier>, else
// $HOME/.local/share/<identifier>. Nothing is created or checked on disk.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "errors/command_error.hpp"

namespace tamsel::settings {

using errors::CommandError;

// The two environment variables the folder is named from; nullopt when a variable is unset.
struct AppDataEnvironment {
    std::optional<std::string> xdg_data_home;
    std::optional<std::string> home;

    // The values of XDG_DATA_HOME and HOME in this process now.
    static AppDataEnvironment from_process();
};

// XDG_DATA_HOME counts when it is set, non-empty and absolute (the XDG rules say to ignore a
// relative one); HOME then must be set, non-empty and absolute. Otherwise
// "TMS-NATIVE-0002: application data directory is unavailable".
std::expected<std::filesystem::path, CommandError> application_data_directory(
    const AppDataEnvironment& environment);

// The same, from the process environment.
std::expected<std::filesystem::path, CommandError> application_data_directory();

}  // namespace tamsel::settings
