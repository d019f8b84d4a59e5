// Handing an open file to a library that takes a system handle over and closes it itself (the ZIP
// reader opens archives this way): the library gets a second handle of the same open file, so the
// launcher's File keeps its own and neither closes the other's.
#pragma once

#include <expected>

#include "platform/fs.hpp"
#include "platform/io_error.hpp"

namespace tamsel::platform {

// A new handle of the same open file (same position), not handed on to programs the launcher
// starts: a descriptor, on Windows one of the C runtime over a duplicate of the file's handle (what
// such libraries take there too). The caller owns it: it goes to the library, or back through
// close_transferred_handle.
std::expected<int, IoError> duplicate_handle(const File& file);

// Closes a handle from duplicate_handle that no library took over.
void close_transferred_handle(int handle) noexcept;

}  // namespace tamsel::platform
