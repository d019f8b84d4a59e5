// An argument list as one Windows command line: the new process's C runtime splits the line again
// and must read back exactly the arguments given. Pure text rules, built on every system so they
// are checked wherever the suites run.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tamsel::platform {

// Appends one argument so that the C runtime's parser of a Windows program reads it back exactly:
// as it is when it is non-empty and holds no blank, tab, line feed, vertical tab or double quote;
// otherwise in double quotes, with the backslashes before a quote and before the closing quote
// doubled and each quote escaped by one backslash.
void append_msvcrt_argument(std::string& line, std::string_view argument);

// The whole command line: the program in double quotes (the parser reads the program's name
// without escapes, so a program holding a double quote cannot be written), then each argument
// after one blank. Nothing when the program is empty or holds a double quote, or anything holds a
// NUL.
std::optional<std::string> msvcrt_command_line(std::string_view program,
                                               std::span<const std::string> arguments);

}  // namespace tamsel::platform
