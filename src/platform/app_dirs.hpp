// The per-user folder under which applications keep their data, as the system's conventions
// name it from the process environment (on Windows, from the system's register of known folders).
// Nothing is created or checked on disk.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace tamsel::platform {

// The environment variables the folder rules read, by name; an unset variable is absent. Tests
// build one by hand.
struct FolderEnvironment {
    std::map<std::string, std::string, std::less<>> variables;
    // The user's roaming application-data folder as the system's known folders name it
    // (FOLDERID_RoamingAppData); empty where the system names none, and on Linux, whose rules read
    // variables only.
    std::filesystem::path roaming_known_folder;

    // The variables the rules read, and the known folder, as this process has them now.
    static FolderEnvironment from_process();
};

// The user's data folder as `environment` names it; nullopt when it names none (what the rules
// need is unset, empty or not an absolute path: a relative one would make the folder depend on
// the current directory). Linux: $XDG_DATA_HOME, else $HOME/.local/share; Windows: the roaming
// known folder.
std::optional<std::filesystem::path> user_data_folder(const FolderEnvironment& environment);

// The folder that "APPDATA" names, read literally (where Windows programs keep their per-user
// settings, and where a program ported from there looks for them on every system); nullopt when
// it is unset, empty or not an absolute path. No other variable stands in for it.
std::optional<std::filesystem::path> roaming_app_data_folder(const FolderEnvironment& environment);

}  // namespace tamsel::platform
