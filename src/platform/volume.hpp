// Questions about the volume and the resolved location of a path: the free space of the file
// system holding it and the real path the system resolves it to.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>

#include "platform/io_error.hpp"

namespace tamsel::platform {

// The bytes this process may still write on the file system that holds `path` (what an
// unprivileged user may still take; space the system keeps for its administrator is not
// counted). Saturates instead of wrapping. On Windows the volume is the one that holds what `path`
// resolves to (a folder a volume is mounted on counts as that volume), and only a fixed or
// removable one answers: a network share, an optical drive or a RAM disk is Unsupported.
std::expected<std::uint64_t, IoError> available_space(const std::filesystem::path& path);

// The absolute path of an existing file or folder with every link, ".", ".." and repeated
// separator resolved. On Windows it is the system's final path of the opened node, with the
// letter case the file system keeps, written plainly ("C:\...", a share as "\\server\share\...")
// whatever its length: every call here adds the extended-length prefix itself where a path needs
// it, while std::filesystem (GCC's, on Windows) takes a "\\?\" path apart wrongly.
std::expected<std::filesystem::path, IoError> real_path(const std::filesystem::path& path);

}  // namespace tamsel::platform
