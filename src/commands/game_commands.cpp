#include "commands/game_commands.hpp"

#include "commands/error_conversions.hpp"
#include "game_launch/game_process.hpp"

namespace tamsel::commands {

std::expected<std::optional<std::int32_t>, errors::CommandError> poll_game(GameState& game) {
    auto polled = game_launch::poll_game_process(game.process);
    if (!polled) return std::unexpected(errors::CommandError::game_prerequisites());
    return *polled;
}

}  // namespace tamsel::commands
