/*
 * Duplicates an open file's descriptor; the caller owns the copy and closes it separately.
 */
#include "platform/handle_transfer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "platform/os_error.hpp"

namespace tamsel::platform {

std::expected<int, IoError> duplicate_handle(const File& file) {
    // Starting at 3 keeps the copy off the standard streams' numbers.
    const int handle = ::fcntl(file.native_handle(), F_DUPFD_CLOEXEC, 3);
    if (handle < 0) return std::unexpected(last_os_error());
    return handle;
}

void close_transferred_handle(int handle) noexcept {
    if (handle >= 0) ::close(handle);
}

}  // namespace tamsel::platform
