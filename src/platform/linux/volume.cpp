#include "platform/volume.hpp"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <memory>

#include "platform/os_error.hpp"

namespace tamsel::platform {

namespace {

// The system would cut the name at a NUL and answer for another path.
bool holds_nul(const std::filesystem::path& path) {
    return path.native().find('\0') != std::string::npos;
}

IoError nul_in_path() {
    return IoError::raised(IoErrorKind::InvalidInput, "path contains a NUL");
}

}  // namespace

std::expected<std::uint64_t, IoError> available_space(const std::filesystem::path& path) {
    if (holds_nul(path)) return std::unexpected(nul_in_path());
    struct statvfs info {};
    int result = 0;
    do {
        result = ::statvfs(path.c_str(), &info);
    } while (result != 0 && errno == EINTR);
    if (result != 0) return std::unexpected(last_os_error());

    const auto blocks = static_cast<std::uint64_t>(info.f_bavail);
    const auto block_size = static_cast<std::uint64_t>(info.f_frsize);
    if (block_size != 0 && blocks > std::numeric_limits<std::uint64_t>::max() / block_size) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return blocks * block_size;
}

std::expected<std::filesystem::path, IoError> real_path(const std::filesystem::path& path) {
    if (holds_nul(path)) return std::unexpected(nul_in_path());
    // With a null buffer realpath allocates one of the needed size, so no PATH_MAX guess.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                         &std::free);
    if (!resolved) return std::unexpected(last_os_error());
    return std::filesystem::path(resolved.get());
}

}  // namespace tamsel::platform
