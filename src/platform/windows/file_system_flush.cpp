#include "platform/file_system_flush.hpp"

namespace tamsel::platform {

// Windows flushes a whole volume only for administrators (FlushFileBuffers on the volume's
// handle); an ordinary user's writer flushes its files one by one.
std::expected<FileSystemFlush, errors::IoError> FileSystemFlush::open(
    const std::filesystem::path&) {
    return std::unexpected(errors::IoError::raised(errors::IoErrorKind::Unsupported,
                                                   "flushing a whole volume is not offered here"));
}

std::expected<void, errors::IoError> FileSystemFlush::sync() const {
    return std::unexpected(errors::IoError::raised(errors::IoErrorKind::Unsupported,
                                                   "flushing a whole volume is not offered here"));
}

}  // namespace tamsel::platform
