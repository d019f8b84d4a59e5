#include "platform/file_system_flush.hpp"

#include <unistd.h>

#include <utility>

#include "platform/os_error.hpp"

namespace tamsel::platform {

std::expected<FileSystemFlush, errors::IoError> FileSystemFlush::open(
    const std::filesystem::path& folder) {
    auto directory = Directory::open(folder);
    if (!directory) return std::unexpected(std::move(directory.error()));
    return FileSystemFlush(std::move(*directory));
}

std::expected<void, errors::IoError> FileSystemFlush::sync() const {
    // Linux 5.8 and later report a write-back failure since the handle was opened; earlier
    // kernels answer success regardless, as their fsync of an unrelated file would.
    if (::syncfs(folder_.native_handle()) != 0) return std::unexpected(last_os_error());
    return {};
}

}  // namespace tamsel::platform
