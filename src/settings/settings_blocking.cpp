/*
 * Loads the settings file, supplying this machine's total memory in MiB.
 */
#include "settings/settings_blocking.hpp"

namespace tamsel::settings {

std::expected<LauncherSettings, SettingsError> load_settings_blocking(
    const std::filesystem::path& path) {
    return load_settings_file(path, total_memory_mib());
}

}  // namespace tamsel::settings
