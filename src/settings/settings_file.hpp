// settings.json in the application-data folder: where it lives, reading it (always normalised),
// writing it whole, the game-directory rule and the machine's memory size that the normalisation
// needs. There is no cached copy: every reader reads the file afresh.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>

#include "settings/app_data.hpp"
#include "settings/launcher_settings.hpp"
#include "settings/settings_error.hpp"

namespace tamsel::settings {

inline constexpr std::string_view settings_file_name = "settings.json";
// A settings file is a few hundred bytes; a larger one is refused unread.
inline constexpr std::uint64_t settings_file_limit = 1024 * 1024;

// The machine's total physical memory in whole MiB (bytes >> 20), asked afresh; 0 when the system
// does not report it.
std::uint64_t total_memory_mib();

// <application-data folder>/settings.json; AppDataUnavailable when that folder cannot be named.
// Nothing is created.
std::expected<std::filesystem::path, SettingsError> settings_file_path(
    const AppDataEnvironment& environment);
std::expected<std::filesystem::path, SettingsError> settings_file_path();

// The normalised record stored at `path`, for a machine of `total_memory_mib`.
// - Nothing there (the name or a folder on its way does not exist, or a component on the way is
//   not a folder): the defaults; nothing is written.
// - Anything else that keeps the file from being read: its attributes cannot be queried, it is not
//   a regular file (a folder, a link, a FIFO or a device, never opened blocking), it holds more
//   than 1 MiB, or reading fails: Unreadable.
// - Not exactly one LauncherSettings (object or array form, strict mapping, only JSON white space
//   around it, no byte-order mark): Invalid.
// The file itself is never rewritten or repaired here.
std::expected<LauncherSettings, SettingsError> load_settings_file(const std::filesystem::path& path,
                                                                  std::uint64_t total_memory_mib);

// Replaces the file at `path` with `settings` in the two-space file form, as given (normalising is
// the caller's duty). The containing folder is created with its missing parents; the content goes
// through an AtomicFileWriter (written whole, forced to disk, renamed over the old file). A path
// without a containing folder is AppDataUnavailable; any other failure NotSaved, with the previous
// file untouched.
std::expected<void, SettingsError> write_settings_file(const std::filesystem::path& path,
                                                       const LauncherSettings& settings);

// The game directory: the stored gameDirectory exactly as saved (not checked, canonicalised or
// created), else <application-data folder>/game. Reads settings.json on every call, so its
// failures (AppDataUnavailable, Unreadable, Invalid) are this rule's failures.
std::expected<std::filesystem::path, SettingsError> managed_game_directory(
    const AppDataEnvironment& environment);
std::expected<std::filesystem::path, SettingsError> managed_game_directory();

}  // namespace tamsel::settings
