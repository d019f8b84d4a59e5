#include "game_launch/game_process.hpp"

#include <string>
#include <utility>

#include "core/secret.hpp"
#include "java_runtime/runtime_verification.hpp"

namespace tamsel::game_launch {

namespace {

std::unexpected<LaunchError> poisoned() {
    return std::unexpected(LaunchError::poisoned());
}

platform::ChildCommand game_command(const LaunchPlan& plan) {
    platform::ChildCommand command;
    command.program = plan.program;
    command.program_file = &plan.program_file;
    command.arguments = plan.arguments;
    command.working_directory = plan.workingDirectory;
    command.working_folder = &plan.working_folder->root();
    for (const auto name : java_runtime::java_option_variables) {
        command.removed_environment.emplace_back(name);
    }
    command.input = platform::ChildInput::Pipe;
    command.output = platform::ChildOutput::Null;
    // The game outlives the launcher's window and terminal.
    command.own_session = true;
    return command;
}

}  // namespace

std::expected<std::uint32_t, LaunchError> spawn_game_process(GameProcessSlot& slot,
                                                             const LaunchPlan& plan,
                                                             std::string_view ticket) {
    return slot.record_.run_locked(
        [&](std::optional<platform::ChildProcess>& recorded)
            -> std::expected<std::uint32_t, LaunchError> {
            if (recorded) {
                auto exited = recorded->poll_exit();
                if (!exited) return std::unexpected(LaunchError::from_io(exited.error()));
                if (!*exited) return std::unexpected(LaunchError::already_running());
                // Reaped now, so replacing the record below ends nothing the old game left running.
                (void)recorded->reap();
            }
            // Only the program and the folder the plan checked and holds are ever started.
            if (!plan.program_file.is_open() || !plan.working_folder) {
                return std::unexpected(LaunchError::spawn_failed());
            }
            auto child = platform::ChildProcess::spawn(game_command(plan));
            if (!child) return std::unexpected(LaunchError::spawn_failed());
            {
                platform::File input = child->take_input();
                // Built in place, in a buffer that never grows, so no copy is left to a
                // reallocation; wiped when it goes.
                std::string text;
                text.reserve(ticket.size() + 1);
                text.append(ticket).push_back('\n');
                const core::SecretString line(std::move(text));
                const bool written = input.write_all(line.view()) && input.close();
                // A game without its ticket cannot join; it is ended and reaped when `child` goes.
                if (!written) return std::unexpected(LaunchError::spawn_failed());
            }
            const auto id = static_cast<std::uint32_t>(child->id());
            // An exited, unreported game is replaced; its exit is never reported.
            recorded = std::move(*child);
            return id;
        },
        poisoned);
}

std::expected<std::optional<std::int32_t>, LaunchError> poll_game_process(GameProcessSlot& slot) {
    return slot.record_.run_locked(
        [](std::optional<platform::ChildProcess>& recorded)
            -> std::expected<std::optional<std::int32_t>, LaunchError> {
            if (!recorded) return std::nullopt;
            auto exited = recorded->poll_exit();
            if (!exited) return std::unexpected(LaunchError::from_io(exited.error()));
            if (!*exited) return std::nullopt;
            const std::int32_t status = **exited;
            // Reaped first, so that dropping the record ends nothing the game left running; the
            // next poll answers nothing again.
            (void)recorded->reap();
            recorded.reset();
            return status;
        },
        poisoned);
}

bool game_process_running(GameProcessSlot& slot) {
    return slot.record_.run_locked(
        [](std::optional<platform::ChildProcess>& recorded) {
            if (!recorded) return false;
            const auto exited = recorded->poll_exit();
            return !exited || !exited->has_value();
        },
        [] { return true; });
}

}  // namespace tamsel::game_launch
