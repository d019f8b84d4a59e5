// Start-up: the launcher's whole life from its entry point to the end of the process.
//
// In order: the process-wide set-up every module relies on (the HTTP and TLS libraries on the
// wiping allocator, closed pipes survived, libsodium), the four managed states (created empty),
// the shell context built on a thread of its own with an 8 MiB stack, then the shell's event loop
// on the main thread until the window is closed, which ends the process with exit code 0. There is
// no command-line handling (but for devnet builds' "--automation", which hands the window to
// WebKitGTK's WebDriver), no logging and no guard against a second copy; nothing of the
// launcher's own files is read before the page asks.
//
// Each start-up failure writes one line to standard error and ends the process with exit code
// 101: a library allocated before its allocator could be set, the context thread cannot be created,
// the context fails on its thread, or the shell cannot be built or run.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

#include "shell/shell_context.hpp"
#include "shell/web_shell.hpp"

namespace tamsel::app {

inline constexpr int exit_code_startup_failure = 101;
inline constexpr std::size_t context_stack_size = std::size_t{8} << 20;  // 8,388,608 bytes

// The steps start-up is made of. `run` uses the launcher's own; tests replace them to reach the
// failure paths.
struct StartupSteps {
    std::size_t context_stack_size = app::context_stack_size;
    // Runs on the context thread.
    std::function<std::expected<shell::ShellContext, shell::ConfigError>()> build_context;
    // Runs on the main thread with the finished context; returns only when the shell failed.
    std::function<std::expected<void, std::string>(const shell::ShellContext&, shell::ShellStartup)>
        run_shell;
};

// Start-up with the given steps. Never returns.
[[noreturn]] void run_with(StartupSteps steps);

// The launcher's start-up with its own steps (generated_context over the embedded page, then
// run_web_shell), given the process's arguments. Defined with the executable, which carries the
// page. Never returns.
[[noreturn]] void run(int argc, char** argv);

}  // namespace tamsel::app
