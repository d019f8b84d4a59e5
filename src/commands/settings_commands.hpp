// The settings and environment commands: get_environment_snapshot, load_settings, save_settings.
// The dispatcher takes their page parameters and checks the window before calling them.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>

#include "commands/command_error.hpp"
#include "commands/managed_states.hpp"
#include "commands/shell_handle.hpp"
#include "core/json_record.hpp"
#include "game_folder/managed_layout.hpp"
#include "settings/launcher_settings.hpp"
#include "settings/settings_blocking.hpp"

namespace tamsel::commands {

// What the page learns about the machine at boot; keys in this order.
struct EnvironmentSnapshot {
    std::string os;
    std::string arch;
    // Whole MiB; 0 when the system does not report its memory.
    std::uint64_t totalMemoryMb = 0;
    // The game directory as text; bytes that are not UTF-8 are shown as U+FFFD.
    std::string managedGameDirectory;
    bool native = true;

    friend bool operator==(const EnvironmentSnapshot&, const EnvironmentSnapshot&) = default;
};

// The platform this launcher runs on, its memory, and the game directory (settings.json is read
// on the calling thread; the directory is neither created nor checked). Fails with the
// game-directory rule's errors, "TMS-NATIVE-0002" to "TMS-NATIVE-0004".
std::expected<EnvironmentSnapshot, CommandError> get_environment_snapshot(const ShellHandle& shell);

// The blocking work of load_settings: the record stored at the path, or why it is not there.
using LoadSettingsWork =
    std::function<std::expected<settings::LauncherSettings, settings::SettingsError>(
        const std::filesystem::path&)>;

// The normalised settings read afresh from settings.json by `work` (the defaults when there is
// none; no file is created). Work that ends abnormally is
// "TMS-NATIVE-0003: settings could not be read".
std::expected<settings::LauncherSettings, CommandError> load_settings(const ShellHandle& shell,
                                                                      const LoadSettingsWork& work);

// The same with the settings module's load_settings_blocking.
std::expected<settings::LauncherSettings, CommandError> load_settings(const ShellHandle& shell);

// Stores `request` normalised and answers it as stored. Refuses with
// "TMS-INSTALL-0002: installation is already running" while an installation job exists (the
// installation slot is locked only for that test); a set gameDirectory is prepared with
// `prepare` before the file is written, its text stored as sent. Work that ends abnormally is
// "TMS-NATIVE-0005: settings could not be saved".
std::expected<settings::LauncherSettings, CommandError> save_settings(
    const ShellHandle& shell, InstallationState& installation, settings::LauncherSettings request,
    const settings::PrepareGameDirectory<game_folder::GameDirectoryError>& prepare);

// The same with game_folder's prepare_game_directory_layout.
std::expected<settings::LauncherSettings, CommandError> save_settings(
    const ShellHandle& shell, InstallationState& installation, settings::LauncherSettings request);

}  // namespace tamsel::commands

template <>
struct tamsel::core::JsonRecord<tamsel::commands::EnvironmentSnapshot> {
    using S = tamsel::commands::EnvironmentSnapshot;
    static constexpr std::string_view name = "EnvironmentSnapshot";
    static constexpr auto fields =
        std::make_tuple(json_field("os", &S::os), json_field("arch", &S::arch),
                        json_field("totalMemoryMb", &S::totalMemoryMb),
                        json_field("managedGameDirectory", &S::managedGameDirectory),
                        json_field("native", &S::native));
};
