// The per-user folder under which applications keep their data, as the system's conventions
// name it from the process environment. Nothing is created or checked on disk.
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

    // The variables the rules read, as this process has them now.
    static FolderEnvironment from_process();
};

// The user's data folder as `environment` names it; nullopt when it names none (what the rules
// need is unset, empty or not an absolute path: a relative one would make the folder depend on
// the current directory).
std::optional<std::filesystem::path> user_data_folder(const FolderEnvironment& environment);

// The folder that "APPDATA" names, read literally (where Windows programs keep their per-user
// settings, and where a program ported from there looks for them on every system); nullopt when
// it is unset, empty or not an absolute path. No other variable stands in for it.
std::optional<std::filesystem::path> roaming_app_data_folder(const FolderEnvironment& environment);

}  // namespace tamsel::platform
