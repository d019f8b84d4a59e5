/*
 * Gives each settings failure a fixed text; the returned views point at string literals, so they
 * never dangle.
 */
#include "settings/settings_error.hpp"

namespace tamsel::settings {

std::string_view to_string(SettingsError error) {
    switch (error) {
        case SettingsError::AppDataUnavailable:
            return "application data directory is unavailable";
        case SettingsError::Unreadable:
            return "settings could not be read";
        case SettingsError::Invalid:
            return "settings are invalid";
        case SettingsError::NotSaved:
            return "settings could not be saved";
    }
    // Reached only for a value outside the cases above.
    return "settings operation failed";
}

}  // namespace tamsel::settings
