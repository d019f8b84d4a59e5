// A C runtime descriptor over a duplicate of the file's handle: what a library written for
// descriptors takes on Windows as well. Closing the descriptor closes that handle.
#include "platform/handle_transfer.hpp"

// clang-format off
#include <windows.h>
// clang-format on

#include <fcntl.h>
#include <io.h>

#include <cstdint>

#include "platform/os_error.hpp"

namespace tamsel::platform {

std::expected<int, IoError> duplicate_handle(const File& file) {
    HANDLE duplicate = nullptr;
    const HANDLE self = ::GetCurrentProcess();
    // Not inheritable: programs the launcher starts never get it.
    if (!::DuplicateHandle(self, file.native_handle(), self, &duplicate, 0, FALSE,
                           DUPLICATE_SAME_ACCESS)) {
        return std::unexpected(last_os_error());
    }
    const int descriptor = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(duplicate), _O_BINARY);
    if (descriptor < 0) {
        ::CloseHandle(duplicate);
        // The runtime's table of descriptors is full.
        return std::unexpected(os_error(ERROR_TOO_MANY_OPEN_FILES));
    }
    return descriptor;
}

void close_transferred_handle(int handle) noexcept {
    if (handle >= 0) ::_close(handle);
}

}  // namespace tamsel::platform
