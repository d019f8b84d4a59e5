// The window guard: every command runs only for the launcher's one window. It is checked once the
// page parameters have been taken and before any lock is taken or anything is read.
#pragma once

#include <expected>
#include <string_view>

#include "commands/command_error.hpp"

namespace tamsel::commands {

inline constexpr std::string_view main_window_label = "main";

// Succeeds for the label "main" exactly (byte for byte, case-sensitive); any other label is
// "TMS-NATIVE-0001: command rejected for this window".
std::expected<void, CommandError> check_window(std::string_view label);

}  // namespace tamsel::commands
