// The failures of the settings module: naming the application-data folder, reading and writing
// settings.json, and the game-directory rule that reads it.
#pragma once

#include <cstdint>
#include <string_view>

namespace tamsel::settings {

enum class SettingsError : std::uint8_t {
    AppDataUnavailable,  // the application-data folder cannot be named
    Unreadable,          // settings.json exists but cannot be read
    Invalid,             // settings.json does not hold one valid record
    NotSaved,            // the folder, the serialisation, the write or the commit failed
};

// "application data directory is unavailable", "settings could not be read", ...
std::string_view to_string(SettingsError error);

}  // namespace tamsel::settings
