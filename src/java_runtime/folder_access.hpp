// How the runtime's code reaches its files below the game directory: from the directory's held
// root one folder at a time (game_folder), never through a link, and then relative to the folder
// reached. The runtime's own errors for a walk that stops, and a bounded read of a small file in a
// held folder.
#pragma once

#include <string>
#include <string_view>

#include "game_folder/game_folder.hpp"
#include "java_runtime/java_runtime_error.hpp"

namespace tamsel::java_runtime {

// A link, a file or any other entry where a folder must be: Folder(UnsafePath); a failure of
// the system (a missing folder included): Folder(Io) with its error.
JavaRuntimeError folder_failure(game_folder::FolderError error);

// `name` ("a" or "a/b") below the "/"-separated `folder`; `name` alone when `folder` is empty.
std::string relative_in(std::string_view folder, std::string_view name);

}  // namespace tamsel::java_runtime
