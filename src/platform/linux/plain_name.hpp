// Shared by the Linux file units: the check that keeps a child name inside the folder it is
// resolved in (not empty, ".", "..", and no "/" or NUL).
#pragma once

#include <expected>
#include <string_view>

#include "platform/io_error.hpp"

namespace tamsel::platform::detail {

std::expected<void, IoError> check_plain_name(std::string_view name);

}  // namespace tamsel::platform::detail
