// The one Note Block Studio process the launcher started: recorded so that a second start is
// refused while it runs, and replaced by the next start once it has exited. Nothing polls it, and
// closing the launcher closes no studio: a running studio keeps running and is forgotten.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <utility>

#include "concurrency/poisoned_lock.hpp"
#include "music/studio_error.hpp"
#include "platform/child_process.hpp"

namespace tamsel::music {

// The studio's record behind one plain lock: empty, a running studio, or one that has exited. A
// failure that unwinds while the lock is held poisons the slot for good: every later start is
// Poisoned.
class StudioProcessSlot {
public:
    StudioProcessSlot() = default;
    // Forgets a recorded studio without ending it.
    ~StudioProcessSlot() {
        if (auto& process = record_.unlocked()) process->release();
    }
    StudioProcessSlot(const StudioProcessSlot&) = delete;
    StudioProcessSlot& operator=(const StudioProcessSlot&) = delete;

private:
    friend std::expected<std::uint32_t, StudioError> spawn_note_block_studio(
        StudioProcessSlot&, const platform::HeldProgram&, const platform::HeldFolder&,
        const std::optional<std::filesystem::path>&);

    concurrency::PoisonedLock<std::optional<platform::ChildProcess>> record_;
};

// Starts `executable`, the very file held, in `studio_folder`, the very folder held, with the song
// path as its one argument (none without a song), the launcher's environment unchanged, every
// standard stream on the null device, in a session of its own and with no other descriptor of the
// launcher. A recorded studio that still runs is AlreadyRunning (one whose state cannot be read,
// Io); one that has exited is reaped and replaced. A program that cannot start (or one not held
// open) is StartFailed. Gives the new process's id.
std::expected<std::uint32_t, StudioError> spawn_note_block_studio(
    StudioProcessSlot& slot, const platform::HeldProgram& executable,
    const platform::HeldFolder& studio_folder, const std::optional<std::filesystem::path>& song);

}  // namespace tamsel::music
