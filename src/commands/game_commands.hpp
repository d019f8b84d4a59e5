// The game's commands: poll_game answers whether the game the launcher started has ended.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "commands/managed_states.hpp"
#include "errors/command_error.hpp"

namespace tamsel::commands {

// Null while no game is recorded or it still runs; its exit status once when it has ended. Any
// failure to tell is "game launch prerequisites are not satisfied". Takes no lock but the
// process record's, so it answers during a launch as well.
std::expected<std::optional<std::int32_t>, errors::CommandError> poll_game(GameState& game);

}  // namespace tamsel::commands
