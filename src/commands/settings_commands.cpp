/*
 * Describes the host to the page and loads and saves the launcher's settings. Each command derives
 * its path from the shell's app data environment and stops if that fails. Loading and saving then
 * run their blocking work on the calling thread inside catch_fault(), so their results have two
 * layers: the outer for a throw, the inner for an error the work returned. The work and the folder
 * preparation are parameters, which the shorter overloads fill with the launcher's own functions.
 */
#include "commands/settings_commands.hpp"

#include <cstddef>
#include <utility>
#include <variant>

#include "commands/error_conversions.hpp"
#include "commands/host_platform.hpp"
#include "concurrency/command_runner.hpp"
#include "core/utf8.hpp"
#include "platform/path_text.hpp"
#include "settings/settings_file.hpp"

namespace tamsel::commands {

using settings::LauncherSettings;

namespace {

// std::get throws if the variant holds another type, so it is reached only after SettingsError is
// ruled out; a further alternative in SaveFailure would need its own branch here.
CommandError from_save_failure(settings::SaveFailure<game_folder::GameDirectoryError>&& failure) {
    if (auto* own = std::get_if<settings::SettingsError>(&failure)) return to_command_error(*own);
    return to_command_error(std::get<game_folder::GameDirectoryError>(std::move(failure)));
}

}  // namespace

std::expected<EnvironmentSnapshot, CommandError> get_environment_snapshot(
    const ShellHandle& shell) {
    auto directory = settings::managed_game_directory(shell.app_data_environment());
    if (!directory) return std::unexpected(to_command_error(directory.error()));
    // The directory is converted lossily, so it is text for the page and may not lead back to the
    // same path.
    return EnvironmentSnapshot{
        .os = std::string(host_os()),
        .arch = std::string(host_arch()),
        .totalMemoryMb = settings::total_memory_mib(),
        .managedGameDirectory = core::utf8_lossy(platform::utf8_of(*directory)),
        .native = true,
    };
}

std::expected<LauncherSettings, CommandError> load_settings(const ShellHandle& shell,
                                                            const LoadSettingsWork& work) {
    auto path = settings::settings_file_path(shell.app_data_environment());
    if (!path) return std::unexpected(to_command_error(path.error()));
    // The call has a thread of its own already, so the blocking work runs here; what it throws
    // is its own failure, not the command's.
    auto loaded = concurrency::catch_fault([&] { return work(*path); });
    // A throw leaves no error value to convert, so it gets one fixed error; an error the work
    // returned keeps its own meaning through to_command_error().
    if (!loaded) return std::unexpected(CommandError::settings_unreadable());
    if (!*loaded) return std::unexpected(to_command_error(loaded->error()));
    return std::move(**loaded);
}

std::expected<LauncherSettings, CommandError> load_settings(const ShellHandle& shell) {
    return load_settings(shell, LoadSettingsWork(&settings::load_settings_blocking));
}

std::expected<LauncherSettings, CommandError> save_settings(
    const ShellHandle& shell, InstallationState& installation, LauncherSettings request,
    const settings::PrepareGameDirectory<game_folder::GameDirectoryError>& prepare) {
    {
        // Only this test holds the slot: an installation that starts right after it runs beside
        // the save and reads either file whole.
        auto job = installation.job.lock();
        // A non-null pointer is the job of a running installation. The lock ends with this block,
        // so neither cancelling nor starting an installation waits for the file work below.
        if (*job) return std::unexpected(CommandError::installation_running());
    }
    auto path = settings::settings_file_path(shell.app_data_environment());
    if (!path) return std::unexpected(to_command_error(path.error()));
    // The lambda moves `request` away, so it must run no more than once.
    auto saved = concurrency::catch_fault(
        [&] { return settings::save_settings_blocking(*path, std::move(request), prepare); });
    if (!saved) return std::unexpected(CommandError::settings_not_saved());
    if (!*saved) return std::unexpected(from_save_failure(std::move(saved->error())));
    // Returns the settings the save handed back, as `request` has been moved from by now.
    return std::move(**saved);
}

std::expected<LauncherSettings, CommandError> save_settings(const ShellHandle& shell,
                                                            InstallationState& installation,
                                                            LauncherSettings request) {
    return save_settings(shell, installation, std::move(request),
                         settings::PrepareGameDirectory<game_folder::GameDirectoryError>(
                             &game_folder::prepare_game_directory_layout));
}

}  // namespace tamsel::commands
