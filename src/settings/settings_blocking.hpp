// The blocking work of the load and save settings commands. The commands run these on the
// blocking pool after their window and installation checks; nothing here knows the shell.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>

#include "errors/command_error.hpp"
#include "settings/launcher_settings.hpp"

namespace tamsel::settings {

using errors::CommandError;

// Checks and lays out a chosen game directory before it is stored (the distribution module's
// preparation, handed in by the command layer so settings does not depend on it).
using PrepareGameDirectory = std::function<std::expected<void, CommandError>(std::string_view)>;

// load_settings_file(path, total_memory_mib()).
std::expected<LauncherSettings, CommandError> load_settings_blocking(
    const std::filesystem::path& path);

// Normalises `request` for the machine, prepares its gameDirectory when one is set (a failure
// ends the work with prepare's error and the file untouched), writes the file, and answers the
// record as stored. A null gameDirectory prepares and creates nothing. An empty `prepare` with a
// gameDirectory set is "TMS-NATIVE-0005" and writes nothing.
std::expected<LauncherSettings, CommandError> save_settings_blocking(
    const std::filesystem::path& path, LauncherSettings request,
    const PrepareGameDirectory& prepare);

// The same for a given machine memory size in MiB.
std::expected<LauncherSettings, CommandError> save_settings_blocking(
    const std::filesystem::path& path, LauncherSettings request, std::uint64_t total_memory_mib,
    const PrepareGameDirectory& prepare);

}  // namespace tamsel::settings
