// The one game process the launcher knows of: started from a launch plan with its one-time ticket
// on standard input, recorded, and reported once when it has exited. Closing the launcher closes
// no game: a running game keeps running and is forgotten.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>

#include "concurrency/poisoned_lock.hpp"
#include "game_launch/launch_error.hpp"
#include "game_launch/launch_plan.hpp"
#include "platform/child_process.hpp"

namespace tamsel::game_launch {

// The game's record behind one plain lock: empty, a running process, or one that has exited but
// has not been reported. A failure that unwinds while the lock is held poisons the slot for good:
// every later start and poll is Poisoned.
class GameProcessSlot {
public:
    GameProcessSlot() = default;
    // Forgets a recorded game without ending it: a game outlives the launcher.
    ~GameProcessSlot() {
        if (auto& process = record_.unlocked()) process->release();
    }
    GameProcessSlot(const GameProcessSlot&) = delete;
    GameProcessSlot& operator=(const GameProcessSlot&) = delete;

private:
    friend std::expected<std::uint32_t, LaunchError> spawn_game_process(GameProcessSlot&,
                                                                        const LaunchPlan&,
                                                                        std::string_view);
    friend std::expected<std::optional<std::int32_t>, LaunchError> poll_game_process(
        GameProcessSlot&);
    friend bool game_process_running(GameProcessSlot&);

    concurrency::PoisonedLock<std::optional<platform::ChildProcess>> record_;
};

// Starts the plan's program, the very file it holds, with its arguments in its working folder, the
// very folder it holds, with the launcher's environment less the Java option variables, in a
// session of its own, standard input a pipe and the output streams on the null device, then writes
// the ticket and one line feed to it and closes its input. A recorded game that still runs is
// AlreadyRunning (one whose state cannot be read, Io); one that has exited is replaced unreported.
// A program that cannot start (or a plan that holds no program or folder) is SpawnFailed, and so is
// a ticket that cannot be written: that game is ended and reaped, never left running untracked.
// Gives the new process's id.
std::expected<std::uint32_t, LaunchError> spawn_game_process(GameProcessSlot& slot,
                                                             const LaunchPlan& plan,
                                                             std::string_view ticket);

// Nothing while no game is recorded or the recorded one still runs; its exit status, once, when
// it has exited (the code, or 128 + the signal that ended it), and the slot is empty again. Io
// when its state cannot be read.
std::expected<std::optional<std::int32_t>, LaunchError> poll_game_process(GameProcessSlot& slot);

// Whether the slot holds a game that has not ended (one whose state cannot be read counts as
// running). Reports and reaps nothing: the game's end is still poll_game_process's to report.
bool game_process_running(GameProcessSlot& slot);

}  // namespace tamsel::game_launch
