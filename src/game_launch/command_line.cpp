/*
 * Turns path lists and argument vectors into the text a new process is given. Lists are joined by
 * the profile the caller passes, so either system's rules can run on any build, while the
 * command-line functions leave the work to the platform layer and replace its failure with
 * LaunchError::invalid().
 */
#include "game_launch/command_line.hpp"

#include <utility>

#include "game_launch/launch_config.hpp"
#include "platform/windows_command_line.hpp"

namespace tamsel::game_launch {

const LaunchProfile& host_launch_profile() {
    if constexpr (config::host_system == "windows") {
        return windows_launch_profile;
    } else {
        return linux_launch_profile;
    }
}

std::expected<std::string, LaunchError> join_path_list(std::span<const std::string> entries,
                                                       const LaunchProfile& profile) {
    if (entries.empty()) return std::unexpected(LaunchError::invalid());
    std::string joined;
    for (const auto& entry : entries) {
        if (entry.empty() || entry.find('\0') != std::string::npos ||
            entry.find('"') != std::string::npos) {
            return std::unexpected(LaunchError::invalid());
        }
        // Empty entries were refused above, so an empty `joined` can only mean the first entry; no
        // separator leads or trails.
        if (!joined.empty()) joined += profile.path_list_separator;
        // With ';', the entries C:/a;b and C:/c become "C:/a;b";C:/c, while with ':' the entry a:b
        // fails the whole list.
        if (entry.find(profile.path_list_separator) == std::string::npos) {
            joined += entry;
        } else if (profile.path_list_form == PathListForm::QuoteEntriesWithSeparator) {
            joined += '"';
            joined += entry;
            joined += '"';
        } else {
            return std::unexpected(LaunchError::invalid());
        }
    }
    return joined;
}

void append_msvcrt_argument(std::string& line, std::string_view argument) {
    platform::append_msvcrt_argument(line, argument);
}

std::expected<std::string, LaunchError> msvcrt_command_line(
    std::string_view program, std::span<const std::string> arguments) {
    auto line = platform::msvcrt_command_line(program, arguments);
    if (!line) return std::unexpected(LaunchError::invalid());
    return std::move(*line);
}

}  // namespace tamsel::game_launch
