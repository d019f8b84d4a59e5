// The blocking work of the load and save settings commands. The commands run these on the
// blocking pool after their window and installation checks; nothing here knows the shell.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>
#include <utility>
#include <variant>

#include "settings/launcher_settings.hpp"
#include "settings/settings_error.hpp"
#include "settings/settings_file.hpp"

namespace tamsel::settings {

// Checks and lays out a chosen game directory before it is stored (game_folder's preparation,
// handed in by the command layer so settings does not depend on it). Its failure is carried
// through unchanged.
template <typename PrepareError>
using PrepareGameDirectory = std::function<std::expected<void, PrepareError>(std::string_view)>;

// A failed save: the settings file's own failure, or the preparation's.
template <typename PrepareError>
using SaveFailure = std::variant<SettingsError, PrepareError>;

// load_settings_file(path, total_memory_mib()).
std::expected<LauncherSettings, SettingsError> load_settings_blocking(
    const std::filesystem::path& path);

// Normalises `request` for a machine of `total_memory_mib`, prepares its gameDirectory when one
// is set (a failure ends the work with prepare's error and the file untouched), writes the file,
// and answers the record as stored. A null gameDirectory prepares and creates nothing. An empty
// `prepare` with a gameDirectory set is NotSaved and writes nothing.
template <typename PrepareError>
std::expected<LauncherSettings, SaveFailure<PrepareError>> save_settings_blocking(
    const std::filesystem::path& path, LauncherSettings request, std::uint64_t total_memory_mib,
    const PrepareGameDirectory<PrepareError>& prepare) {
    using Failure = SaveFailure<PrepareError>;
    LauncherSettings settings = normalize_launcher_settings(std::move(request), total_memory_mib);
    if (settings.gameDirectory) {
        if (!prepare) {
            return std::unexpected(Failure(std::in_place_index<0>, SettingsError::NotSaved));
        }
        // The stored text stays as the player sent it; the preparation resolves its own copy.
        if (auto prepared = prepare(*settings.gameDirectory); !prepared) {
            return std::unexpected(Failure(std::in_place_index<1>, std::move(prepared.error())));
        }
    }
    if (auto written = write_settings_file(path, settings); !written) {
        return std::unexpected(Failure(std::in_place_index<0>, written.error()));
    }
    return settings;
}

// The same for this machine's memory size.
template <typename PrepareError>
std::expected<LauncherSettings, SaveFailure<PrepareError>> save_settings_blocking(
    const std::filesystem::path& path, LauncherSettings request,
    const PrepareGameDirectory<PrepareError>& prepare) {
    return save_settings_blocking(path, std::move(request), total_memory_mib(), prepare);
}

}  // namespace tamsel::settings
