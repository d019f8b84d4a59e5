// Questions about the volume and the resolved location of a path: the free space of the file
// system holding it and the real path the system resolves it to.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>

#include "errors/io_error.hpp"

namespace tamsel::platform {

using errors::IoError;

// The bytes this process may still write on the file system that holds `path` (what an
// unprivileged user may still take; space the system keeps for its administrator is not
// counted). Saturates instead of wrapping.
std::expected<std::uint64_t, IoError> available_space(const std::filesystem::path& path);

// The absolute path of an existing file or folder with every link, ".", ".." and repeated
// separator resolved.
std::expected<std::filesystem::path, IoError> real_path(const std::filesystem::path& path);

}  // namespace tamsel::platform
