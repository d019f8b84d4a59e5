// An environment that names `folder` as the user's data folder, for suites that keep the
// launcher's data in a scratch folder. The one place tests name the system's variable.
#pragma once

#include <filesystem>

#include "platform/app_dirs.hpp"

namespace tamsel::testing {

inline platform::FolderEnvironment user_data_at(const std::filesystem::path& folder) {
#ifdef _WIN32
    // The roaming application-data known folder.
    return platform::FolderEnvironment{.variables = {}, .roaming_known_folder = folder};
#else
    return platform::FolderEnvironment{.variables = {{"XDG_DATA_HOME", folder.string()}},
                                       .roaming_known_folder = {}};
#endif
}

// An absolute path on this system that need not exist, e.g. "/srv/data" (on Windows "C:/srv/data").
inline std::filesystem::path absolute_example(const std::filesystem::path& relative) {
#ifdef _WIN32
    return std::filesystem::path("C:/") / relative;
#else
    return std::filesystem::path("/") / relative;
#endif
}

}  // namespace tamsel::testing
