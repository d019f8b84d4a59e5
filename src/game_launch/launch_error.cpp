/*
 * Gives each kind of launch failure a fixed English phrase; only Io adds detail, taken from the
 * underlying error when one is attached.
 */
#include "game_launch/launch_error.hpp"

namespace tamsel::game_launch {

std::string LaunchError::to_string() const {
    switch (kind) {
        case Kind::Invalid:
            return "launch descriptor or manifest record is invalid";
        case Kind::Unsafe:
            return "launch files are missing, changed or unsafe";
        case Kind::AlreadyRunning:
            return "game is already running";
        case Kind::SpawnFailed:
            return "game process could not be started";
        case Kind::Poisoned:
            return "game process record is unusable";
        case Kind::Io:
            return io ? "launch file or process operation failed (" + io->to_string() + ")"
                      : std::string("launch file or process operation failed");
    }
    // Reached only if `kind` holds a value without a case. With no default label, compilers can
    // warn when a new kind is left out.
    return "game launch failed";
}

}  // namespace tamsel::game_launch
