// The XDG base-directory rules: $XDG_DATA_HOME, else $HOME/.local/share.
#include "platform/app_dirs.hpp"

#include <cstdlib>
#include <string_view>

namespace tamsel::platform {

namespace {

constexpr std::string_view data_home = "XDG_DATA_HOME";
constexpr std::string_view home = "HOME";
constexpr std::string_view roaming = "APPDATA";

// Set, non-empty and absolute (the XDG rules say to ignore a relative XDG_DATA_HOME).
const std::string* usable(const FolderEnvironment& environment, std::string_view name) {
    const auto found = environment.variables.find(name);
    if (found == environment.variables.end()) return nullptr;
    const std::string& value = found->second;
    if (value.empty() || value.front() != '/') return nullptr;
    // Points into the environment's own map, so it holds only while that environment lives
    // unchanged; the callers copy it into a path at once.
    return &value;
}

}  // namespace

FolderEnvironment FolderEnvironment::from_process() {
    FolderEnvironment environment;
    for (const std::string_view name : {data_home, home, roaming}) {
        // The temporary string gives getenv the terminating NUL a string_view does not promise. An
        // unset variable gets no entry; one set to nothing is stored and later refused by usable.
        if (const char* value = std::getenv(std::string(name).c_str()); value != nullptr) {
            environment.variables.emplace(name, value);
        }
    }
    return environment;
}

std::optional<std::filesystem::path> user_data_folder(const FolderEnvironment& environment) {
    // An unusable value falls through to HOME: with XDG_DATA_HOME "data" and HOME "/home/u" the
    // result is /home/u/.local/share.
    if (const auto* base = usable(environment, data_home)) return std::filesystem::path(*base);
    if (const auto* user = usable(environment, home)) {
        return std::filesystem::path(*user) / ".local" / "share";
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> roaming_app_data_folder(const FolderEnvironment& environment) {
    // The leading slash is required here too, so a value such as "C:/Users" gives nullopt.
    if (const auto* folder = usable(environment, roaming)) return std::filesystem::path(*folder);
    return std::nullopt;
}

}  // namespace tamsel::platform
