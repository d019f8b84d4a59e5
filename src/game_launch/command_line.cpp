#include "game_launch/command_line.hpp"

#include "game_launch/launch_config.hpp"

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
        if (!joined.empty()) joined += profile.path_list_separator;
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
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        line += argument;
        return;
    }
    line += '"';
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes mean themselves unless a quote follows: then each pair is one backslash.
        if (c == '"') {
            line.append(backslashes * 2 + 1, '\\');
        } else {
            line.append(backslashes, '\\');
        }
        backslashes = 0;
        line += c;
    }
    // The closing quote follows them.
    line.append(backslashes * 2, '\\');
    line += '"';
}

std::expected<std::string, LaunchError> msvcrt_command_line(
    std::string_view program, std::span<const std::string> arguments) {
    if (program.empty() ||
        program.find_first_of(std::string_view("\"\0", 2)) != std::string_view::npos) {
        return std::unexpected(LaunchError::invalid());
    }
    std::string line;
    line += '"';
    line += program;
    line += '"';
    for (const auto& argument : arguments) {
        if (argument.find('\0') != std::string::npos)
            return std::unexpected(LaunchError::invalid());
        line += ' ';
        append_msvcrt_argument(line, argument);
    }
    return line;
}

}  // namespace tamsel::game_launch
