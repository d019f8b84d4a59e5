/*
 * Joins a program and its arguments into one line, giving up at the first argument that cannot be
 * written, with the quoting of arguments left to append_msvcrt_argument.
 */
#include "platform/windows_command_line.hpp"

namespace tamsel::platform {

void append_msvcrt_argument(std::string& line, std::string_view argument) {
    // An empty argument takes the quoted path and becomes "", else the parser would not see it.
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        line += argument;
        return;
    }
    line += '"';
    // Backslashes seen but not yet written: in a\"b the quote finds 1 held and writes 3, giving
    // a\\\"b.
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

std::optional<std::string> msvcrt_command_line(std::string_view program,
                                               std::span<const std::string> arguments) {
    // The length 2 keeps the NUL in the searched set.
    if (program.empty() ||
        program.find_first_of(std::string_view("\"\0", 2)) != std::string_view::npos) {
        return std::nullopt;
    }
    std::string line;
    line += '"';
    line += program;
    line += '"';
    for (const auto& argument : arguments) {
        if (argument.find('\0') != std::string::npos) return std::nullopt;
        line += ' ';
        append_msvcrt_argument(line, argument);
    }
    return line;
}

}  // namespace tamsel::platform
