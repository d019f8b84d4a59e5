// The Windows error codes (GetLastError and WSA codes) as the launcher classes them. A pure table,
// built on every system so the Windows layer's classes are checked wherever the suites run.
#pragma once

#include <cstdint>

#include "platform/io_error.hpp"

namespace tamsel::platform {

// Codes that are not listed are Uncategorized (a file in use or locked included).
IoErrorKind io_error_kind_from_windows_code(std::int32_t code);

}  // namespace tamsel::platform
