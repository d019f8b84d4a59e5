// The launcher's own process: the set-up start-up gives it, the program it runs from, and its
// replacement by a fresh start of that program.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tamsel::platform {

// Makes a write to a pipe whose reading end has gone fail with an error for the writer instead of
// ending the process, so a child that exits early never takes the launcher with it. Applies to
// the whole process; call once before any thread starts. (Windows never ends a writer so: nothing
// to do there.)
void survive_closed_pipes();

// The program file this process runs from, as the system recorded it when it started (neither
// the working folder nor the search path changes it); empty when the system cannot tell.
std::filesystem::path own_executable_path();

// Starts `executable` with `arguments` (the first is the name the new program sees; `executable`
// itself when there are none) in place of this process. Nothing this process holds open reaches
// the new program and no signal is blocked in it. Returns only when that failed, with the
// system's reason ("No such file or directory"); this process is then as it was, except that
// what it holds open is marked not to be handed on. Windows cannot replace a process: the new
// one is started (its command line quoted as its C runtime splits it back) and this one ends at
// once with status 0, running nothing more of its own.
std::string replace_process(const std::filesystem::path& executable,
                            const std::vector<std::string>& arguments);

}  // namespace tamsel::platform
