// Questions about the volume and the resolved location of a path: the free space of the file
// system holding it and the real path the system resolves it to.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>

#include "errors/io_error.hpp"

namespace tamsel::platform {

using errors::IoError;

// The bytes this process may still write on the file system that holds `path` (statvfs: the
// blocks available to an unprivileged user times the fragment size; the blocks kept for the
// superuser are not counted). Saturates instead of wrapping.
std::expected<std::uint64_t, IoError> available_space(const std::filesystem::path& path);

// The absolute path of an existing file or folder with every link, ".", ".." and repeated
// separator resolved (realpath).
std::expected<std::filesystem::path, IoError> real_path(const std::filesystem::path& path);

}  // namespace tamsel::platform
