// The writer's system calls on Linux: the temporary file is created with O_EXCL and O_NOFOLLOW
// and renamed over the target.
#include "platform/atomic_file_writer_system.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/os_error.hpp"

namespace tamsel::platform::detail {

std::expected<std::optional<File>, IoError> create_new_file(const std::filesystem::path& path,
                                                            bool also_read) {
    const int flags = O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | (also_read ? O_RDWR : O_WRONLY);
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) {
        // O_EXCL reports any existing entry (a dangling link too) as EEXIST.
        if (errno == EEXIST) return std::optional<File>{};
        return std::unexpected(last_os_error());
    }
    return std::optional<File>{File(fd)};
}

void delete_name(const std::filesystem::path& path) noexcept {
    (void)::unlink(path.c_str());
}

std::expected<void, IoError> move_over_target(File& /*file*/, const std::filesystem::path& from,
                                              const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_os_error());
    return {};
}

}  // namespace tamsel::platform::detail
