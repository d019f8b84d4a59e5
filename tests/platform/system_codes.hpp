// The system's own error codes for the failures the portable suites provoke.
#pragma once

#ifdef _WIN32
// clang-format off
#include <windows.h>
// clang-format on
#else
#include <cerrno>
#endif

namespace tamsel::platform::system_codes {

#ifdef _WIN32
// An operation on a closed File.
inline constexpr int bad_handle = ERROR_INVALID_HANDLE;
// A path whose folder does not exist.
inline constexpr int missing_folder = ERROR_PATH_NOT_FOUND;
#else
inline constexpr int bad_handle = EBADF;
inline constexpr int missing_folder = ENOENT;
#endif

}  // namespace tamsel::platform::system_codes
