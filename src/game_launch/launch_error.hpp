// Why a game could not be launched: the launch plan's failures and the game process's. The launch
// command shows "game is already running" for AlreadyRunning and "game launch prerequisites are not
// satisfied" for every other case, so the cases exist for tests and diagnostics, not for players.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/io_error.hpp"

namespace tamsel::game_launch {

struct LaunchError {
    enum class Kind : std::uint8_t {
        // The launch descriptor or a manifest record is missing, of the wrong category, too large,
        // malformed or breaks a rule, a value cannot become an argument, or the class path cannot
        // be joined.
        Invalid,
        // A file or folder the launch rests on is missing, a link, not what it must be, or differs
        // from the manifest in size or digest.
        Unsafe,
        // A recorded game process still runs.
        AlreadyRunning,
        // Creating the game process, or handing it its ticket, failed.
        SpawnFailed,
        // The process slot's lock was left poisoned by a failure while it was held.
        Poisoned,
        // Reading a file or asking the system about a process failed; `io` says how.
        Io,
    };
    Kind kind = Kind::Invalid;
    // Set for Io only.
    std::optional<platform::IoError> io;

    static LaunchError invalid() { return {Kind::Invalid, std::nullopt}; }
    static LaunchError unsafe() { return {Kind::Unsafe, std::nullopt}; }
    static LaunchError already_running() { return {Kind::AlreadyRunning, std::nullopt}; }
    static LaunchError spawn_failed() { return {Kind::SpawnFailed, std::nullopt}; }
    static LaunchError poisoned() { return {Kind::Poisoned, std::nullopt}; }
    static LaunchError from_io(platform::IoError error) { return {Kind::Io, std::move(error)}; }

    // "launch files are missing, changed or unsafe", ...; Io adds the system's failure.
    std::string to_string() const;

    friend bool operator==(const LaunchError&, const LaunchError&) = default;
};

}  // namespace tamsel::game_launch
