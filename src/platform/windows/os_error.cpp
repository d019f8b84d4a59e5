// The Win32 error codes (GetLastError) classed by the launcher's Windows table.
#include "platform/os_error.hpp"

// clang-format off
#include <windows.h>
// clang-format on

#include "platform/windows_error_code.hpp"

namespace tamsel::platform {

IoErrorKind io_error_kind_from_os_code(int code) {
    return io_error_kind_from_windows_code(code);
}

IoError os_error(int code) {
    return IoError{io_error_kind_from_os_code(code), code, {}};
}

IoError last_os_error() {
    return os_error(static_cast<int>(::GetLastError()));
}

}  // namespace tamsel::platform
