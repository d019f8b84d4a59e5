// The folder whose entries hold a path's name, for the platform units' own use.
#pragma once

#include <filesystem>

namespace tamsel::platform::detail {

// The path's parent, or "." for a bare name (which lies in the current folder).
inline std::filesystem::path folder_of(const std::filesystem::path& path) {
    auto parent = path.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

}  // namespace tamsel::platform::detail
