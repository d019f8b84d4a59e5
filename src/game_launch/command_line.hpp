// How the game's command line is written on the system the launcher is built for: how a list of
// paths (the class path, the native library path) becomes one argument, and how an argument
// vector reaches the new process. Both systems' rules are plain functions compiled and tested
// everywhere; host_launch_profile picks the one this build uses, so the plan never asks which
// system it runs on.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "game_launch/launch_error.hpp"

namespace tamsel::game_launch {

enum class PathListForm : std::uint8_t {
    // Windows: an entry holding the separator is enclosed in double quotes.
    QuoteEntriesWithSeparator,
    // Linux: Java has no quoting for its path lists there, so such an entry cannot be joined.
    RefuseSeparator,
};

enum class ArgumentPassing : std::uint8_t {
    // Each argument is handed over as one element of the process's argument vector.
    Vector,
    // The arguments are written into one command line that the C runtime of the new process
    // splits again (msvcrt_command_line).
    MsvcrtCommandLine,
};

struct LaunchProfile {
    char path_list_separator;
    PathListForm path_list_form;
    ArgumentPassing argument_passing;
};

inline constexpr LaunchProfile windows_launch_profile{
    .path_list_separator = ';',
    .path_list_form = PathListForm::QuoteEntriesWithSeparator,
    .argument_passing = ArgumentPassing::MsvcrtCommandLine,
};

inline constexpr LaunchProfile linux_launch_profile{
    .path_list_separator = ':',
    .path_list_form = PathListForm::RefuseSeparator,
    .argument_passing = ArgumentPassing::Vector,
};

// The profile of the system this build is for.
const LaunchProfile& host_launch_profile();

// The entries in order, separated by the profile's separator. Invalid when there is no entry, or
// an entry is empty (Java reads an empty entry as the current folder), holds a NUL or a double
// quote, or holds the separator where the profile cannot quote it.
std::expected<std::string, LaunchError> join_path_list(std::span<const std::string> entries,
                                                       const LaunchProfile& profile);

// The Windows rules are the platform's own (platform/windows_command_line.hpp), which starts
// programs by them; these give its refusal as the plan's error.

// Appends one argument so that the C runtime's parser of a Windows program reads it back exactly:
// as it is when it is non-empty and holds no blank, tab, line feed, vertical tab or double quote;
// otherwise in double quotes, with the backslashes before a quote and before the closing quote
// doubled and each quote escaped by one backslash.
void append_msvcrt_argument(std::string& line, std::string_view argument);

// The whole command line: the program in double quotes (the parser reads the program's name
// without escapes, so a program holding a double quote cannot be written), then each argument
// after one blank. Invalid when the program is empty or holds a double quote, or anything holds a
// NUL.
std::expected<std::string, LaunchError> msvcrt_command_line(std::string_view program,
                                                            std::span<const std::string> arguments);

}  // namespace tamsel::game_launch
