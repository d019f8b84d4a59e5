#include "settings/settings_blocking.hpp"

#include <utility>

#include "settings/settings_file.hpp"

namespace tamsel::settings {

std::expected<LauncherSettings, CommandError> load_settings_blocking(
    const std::filesystem::path& path) {
    return load_settings_file(path, total_memory_mib());
}

std::expected<LauncherSettings, CommandError> save_settings_blocking(
    const std::filesystem::path& path, LauncherSettings request,
    const PrepareGameDirectory& prepare) {
    return save_settings_blocking(path, std::move(request), total_memory_mib(), prepare);
}

std::expected<LauncherSettings, CommandError> save_settings_blocking(
    const std::filesystem::path& path, LauncherSettings request, std::uint64_t total_memory_mib,
    const PrepareGameDirectory& prepare) {
    LauncherSettings settings = normalize_launcher_settings(std::move(request), total_memory_mib);
    if (settings.gameDirectory) {
        if (!prepare) return std::unexpected(CommandError::settings_not_saved());
        // The stored text stays as the player sent it; the preparation resolves its own copy.
        if (auto prepared = prepare(*settings.gameDirectory); !prepared) {
            return std::unexpected(std::move(prepared.error()));
        }
    }
    if (auto written = write_settings_file(path, settings); !written) {
        return std::unexpected(std::move(written.error()));
    }
    return settings;
}

}  // namespace tamsel::settings
