// An environment that names `folder` as the user's data folder, for suites that keep the
// launcher's data in a scratch folder. The one place tests name the system's variable.
#pragma once

#include <filesystem>

#include "platform/app_dirs.hpp"

namespace tamsel::testing {

inline platform::FolderEnvironment user_data_at(const std::filesystem::path& folder) {
    return platform::FolderEnvironment{.variables = {{"XDG_DATA_HOME", folder.string()}}};
}

}  // namespace tamsel::testing
