// Programs and folders held open for the suites as the launcher holds the ones it checked before
// it starts them: a program opened through its folder (Directory::open_program), a folder opened
// by its path.
#pragma once

#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/child_process.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"

namespace tamsel::testing {

// The program at `path` (a link in its own name not followed; the folder opened where the links
// above it lead), named by `path`. Not open when it cannot be opened, as a program that would
// not start.
inline platform::HeldProgram held_program(const std::filesystem::path& path) {
    platform::HeldProgram program{path, {}};
    std::error_code error;
    const auto folder_path = std::filesystem::weakly_canonical(path.parent_path(), error);
    if (error) return program;
    if (auto folder = platform::Directory::open(folder_path)) {
        if (auto file = folder->open_program(platform::utf8_of(path.filename()))) {
            program.file = std::move(*file);
        }
    }
    return program;
}

// The folder at `path`, named by it; not open when it cannot be opened.
inline platform::HeldFolder held_folder(const std::filesystem::path& path) {
    return platform::HeldFolder{path,
                                platform::Directory::open(path).value_or(platform::Directory{})};
}

}  // namespace tamsel::testing
