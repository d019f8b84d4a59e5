// The game's commands: launch_game starts the installed game for the signed-in player, and
// poll_game answers whether that game has ended.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "commands/command_error.hpp"
#include "commands/managed_states.hpp"
#include "commands/session_commands.hpp"
#include "commands/shell_handle.hpp"
#include "distribution/release.hpp"
#include "java_runtime/runtime_profile.hpp"
#include "java_runtime/runtime_verification.hpp"
#include "manifest/trusted_keys.hpp"

namespace tamsel::commands {

// Everything a launch takes from outside; the defaults are the launcher's own.
struct LaunchEnvironment {
    SessionServices session;
    manifest::TrustedKeys trusted_keys;
    distribution::ReleaseFetchOptions release_fetch;
    java_runtime::ExpectedJavaRuntime expected_runtime;
    java_runtime::SelfCheckLimits self_check;
};
LaunchEnvironment launcher_launch_environment();

// Starts the installed game: under the game's launch lock and the session's operation lock, a
// fresh session; the installed sequence, which must be the current release's (checked online, or
// against the saved signed documents when the release service cannot be reached or answers 503);
// "options.txt" rewritten; the active Java runtime proven; the launch plan built, every file it
// rests on proven again; a one-time ticket fetched and handed to the game on its standard input.
// Answers the game's process id. A game that still runs is "TMS-GAME-0002"; nothing installed, a
// release to install first, a plan that cannot be built or a game that cannot start
// "TMS-GAME-0001"; the rest as the session, the API table, the installer and the Java runtime say.
std::expected<std::uint32_t, CommandError> launch_game(ShellHandle& shell, AuthState& auth,
                                                       GameState& game,
                                                       const LaunchEnvironment& environment);
std::expected<std::uint32_t, CommandError> launch_game(ShellHandle& shell, AuthState& auth,
                                                       GameState& game);

// Null while no game is recorded or it still runs; its exit status once when it has ended. Any
// failure to tell is "game launch prerequisites are not satisfied". Takes no lock but the
// process record's, so it answers during a launch as well.
std::expected<std::optional<std::int32_t>, CommandError> poll_game(GameState& game);

}  // namespace tamsel::commands
