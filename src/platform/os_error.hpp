// Failures reported by this system's own services, as the launcher's IoError: the system's error
// number kept as it came, classed by this system's table.
#pragma once

#include "platform/io_error.hpp"

namespace tamsel::platform {

// The class of one of this system's error numbers.
IoErrorKind io_error_kind_from_os_code(int code);

// A failure the system reported with `code`: its class and the number itself.
IoError os_error(int code);

// The error the system last reported to the calling thread, as os_error.
IoError last_os_error();

}  // namespace tamsel::platform
