#include "music/studio_process.hpp"

#include "platform/path_text.hpp"

namespace tamsel::music {

std::expected<std::uint32_t, StudioError> spawn_note_block_studio(
    StudioProcessSlot& slot, const platform::HeldProgram& executable,
    const platform::HeldFolder& studio_folder, const std::optional<std::filesystem::path>& song) {
    const auto poisoned = [] { return std::unexpected(StudioError::poisoned()); };
    return slot.record_.run_locked(
        [&](std::optional<platform::ChildProcess>& recorded)
            -> std::expected<std::uint32_t, StudioError> {
            if (recorded) {
                auto exited = recorded->poll_exit();
                if (!exited) return std::unexpected(StudioError::io(exited.error()));
                if (!*exited) return std::unexpected(StudioError::already_running());
                // Reaped now, so replacing the record below ends nothing the old studio left
                // running.
                (void)recorded->reap();
            }
            // Only the program and the folder that were checked and held are ever started.
            if (!executable.file.is_open() || !studio_folder.folder.is_open()) {
                return std::unexpected(StudioError::start_failed());
            }
            platform::ChildCommand command;
            command.program = executable.path;
            command.program_file = &executable.file;
            if (song) command.arguments.push_back(platform::utf8_of(*song));
            command.working_directory = studio_folder.path;
            command.working_folder = &studio_folder.folder;
            command.input = platform::ChildInput::Null;
            command.output = platform::ChildOutput::Null;
            // The studio outlives the launcher's window and terminal.
            command.own_session = true;
            auto child = platform::ChildProcess::spawn(command);
            if (!child) return std::unexpected(StudioError::start_failed());
            const auto id = static_cast<std::uint32_t>(child->id());
            recorded = std::move(*child);
            return id;
        },
        poisoned);
}

}  // namespace tamsel::music
