#include "app/startup.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>

#include <sodium.h>

#include "app/library_allocators.hpp"
#include "commands/managed_states.hpp"
#include "concurrency/command_runner.hpp"
#include "net/build_transport.hpp"
#include "platform/memory.hpp"
#include "platform/own_process.hpp"
#include "platform/path_text.hpp"

namespace tamsel::app {
namespace {

[[noreturn]] void fail(const std::string& message) {
    std::fputs(message.c_str(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::_Exit(exit_code_startup_failure);
}

// Everything later code takes for granted, done once before any thread starts.
void prepare_process() {
    platform::return_large_blocks_to_the_system();
    // Before anything can use the HTTP or TLS library.
    if (auto installed = install_wiping_allocators(); !installed) {
        fail("error while running Tamsel launcher: " + installed.error());
    }
    // A child that exits early must not end the launcher.
    platform::survive_closed_pipes();
    if (sodium_init() < 0) fail("error while running Tamsel launcher: libsodium could not start");
}

}  // namespace

void run_with(StartupSteps steps) {
    prepare_process();
    // A devnet launcher told to reach its network somewhere malformed must not silently go to
    // the built-in address instead.
    if (auto transport = net::check_build_transport_environment(); !transport) {
        fail("error while running Tamsel launcher: " + transport.error());
    }

    // Created empty before any page exists, so the first call of the page finds all four.
    commands::ManagedStates& states = commands::process_managed_states();

    auto built = concurrency::run_joined(
        concurrency::ThreadOptions{.name = "shell-context", .stack_size = steps.context_stack_size},
        [&] { return steps.build_context(); });
    if (!built) {
        const concurrency::ThreadError& error = built.error();
        if (error.kind == concurrency::ThreadError::Kind::SpawnFailed) {
            fail("unable to create thread with 8MiB stack: " + error.to_string());
        }
        fail("the generated shell context failed during its creation");
    }
    if (!*built) {
        fail(std::string("the generated shell context failed during its creation: ") +
             std::string(shell::to_string(built->error())));
    }
    const shell::ShellContext context = std::move(**built);

    // Recorded now, so a restart (and an update) reach the same file even when the working folder
    // or the search path would resolve the name elsewhere.
    const std::filesystem::path executable = platform::own_executable_path();
    auto ran = steps.run_shell(context, shell::ShellStartup{
                                            .states = states,
                                            .executable = executable,
                                            .argv = {platform::utf8_of(executable)},
                                        });
    if (ran) std::_Exit(0);  // the loop ended with the window
    fail("error while running Tamsel launcher: " + ran.error());
}

}  // namespace tamsel::app
