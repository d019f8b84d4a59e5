/*
 * Compares the label with main_window_label and turns any mismatch into a rejection.
 */
#include "commands/window_guard.hpp"

namespace tamsel::commands {

std::expected<void, CommandError> check_window(std::string_view label) {
    if (label == main_window_label) return {};
    return std::unexpected(CommandError::window_rejected());
}

}  // namespace tamsel::commands
