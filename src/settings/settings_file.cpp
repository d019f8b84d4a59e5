#include "settings/settings_file.hpp"

#include <string>
#include <system_error>
#include <utility>

#include "core/json_record.hpp"
#include "core/json_writer.hpp"
#include "platform/atomic_file_writer.hpp"
#include "platform/fs.hpp"
#include "platform/memory.hpp"
#include "platform/path_text.hpp"

namespace tamsel::settings {

namespace {

using platform::IoErrorKind;

// Only "there is nothing at that name" means defaults. Any other failure to look (a permission,
// an I/O error) must not pass for a missing file: the page would show defaults and the next save
// would overwrite the player's real settings.
bool names_nothing(const platform::IoError& error) {
    return error.kind == IoErrorKind::NotFound || error.kind == IoErrorKind::NotADirectory;
}

}  // namespace

std::uint64_t total_memory_mib() {
    return platform::total_memory_bytes().value_or(0) >> 20;
}

std::expected<std::filesystem::path, SettingsError> settings_file_path(
    const AppDataEnvironment& environment) {
    auto folder = application_data_directory(environment);
    if (!folder) return std::unexpected(std::move(folder.error()));
    return *folder / settings_file_name;
}

std::expected<std::filesystem::path, SettingsError> settings_file_path() {
    return settings_file_path(AppDataEnvironment::from_process());
}

std::expected<LauncherSettings, SettingsError> load_settings_file(const std::filesystem::path& path,
                                                                  std::uint64_t total_memory_mib) {
    const auto attributes = platform::own_attributes(path);
    if (!attributes) {
        if (names_nothing(attributes.error())) return default_launcher_settings(total_memory_mib);
        return std::unexpected(SettingsError::Unreadable);
    }
    // Checked before opening as well as after (read_file_limited re-checks the open file), so a
    // FIFO or device is never opened at all.
    if (!attributes->is_regular()) return std::unexpected(SettingsError::Unreadable);

    auto text = platform::read_file_limited(path, settings_file_limit);
    if (!text) return std::unexpected(SettingsError::Unreadable);

    auto settings = core::read_record<LauncherSettings>(*text);
    if (!settings) return std::unexpected(SettingsError::Invalid);
    return normalize_launcher_settings(std::move(*settings), total_memory_mib);
}

std::expected<void, SettingsError> write_settings_file(const std::filesystem::path& path,
                                                       const LauncherSettings& settings) {
    const std::filesystem::path folder = path.parent_path();
    if (folder.empty()) return std::unexpected(SettingsError::AppDataUnavailable);

    // The application-data folder lies in the user's home, where links on the way (a relocated
    // ~/.local/share) are the user's own choice and must be followed; managed game trees use the
    // link-refusing walks of the platform layer instead.
    std::error_code created;
    std::filesystem::create_directories(folder, created);
    if (created) return std::unexpected(SettingsError::NotSaved);

    const auto text = core::write_json_file_form(settings);
    if (!text) return std::unexpected(SettingsError::NotSaved);

    auto writer = platform::AtomicFileWriter::open(path);
    if (!writer) return std::unexpected(SettingsError::NotSaved);
    // A failed write leaves the writer unfinished, and its end deletes the temporary file.
    if (!writer->file().write_all(*text)) return std::unexpected(SettingsError::NotSaved);
    // The commit forces the content to disk before the rename replaces the old file.
    if (!platform::AtomicFileWriter::commit_owned(std::move(*writer))) {
        return std::unexpected(SettingsError::NotSaved);
    }
    return {};
}

std::expected<std::filesystem::path, SettingsError> managed_game_directory(
    const AppDataEnvironment& environment) {
    auto folder = application_data_directory(environment);
    if (!folder) return std::unexpected(std::move(folder.error()));
    auto settings = load_settings_file(*folder / settings_file_name, total_memory_mib());
    if (!settings) return std::unexpected(std::move(settings.error()));
    if (settings->gameDirectory) {
        return platform::path_from_utf8(*settings->gameDirectory);
    }
    return *folder / "game";
}

std::expected<std::filesystem::path, SettingsError> managed_game_directory() {
    return managed_game_directory(AppDataEnvironment::from_process());
}

}  // namespace tamsel::settings
