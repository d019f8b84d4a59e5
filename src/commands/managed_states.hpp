// The four long-lived states that commands share. They are created empty at start and live until
// the process ends; only command bodies lock them. Where several are held the order is: the
// game's launch lock, then AuthState's operation lock, then its account, then its access token
// (never the account and the access token together); InstallationState and Note Block Studio's
// launch lock are never held together with another state.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "api/session.hpp"
#include "concurrency/fair_mutex.hpp"
#include "concurrency/notifier.hpp"
#include "game_launch/game_process.hpp"
#include "music/studio_process.hpp"

namespace tamsel::commands {

// The signed-in session: the operation lock, the access token and the account, each a fair lock
// that may be held across network waits (api/session.hpp says how they are used).
using AuthState = api::AuthState;

// The running installation's shared record: its cancel flag and the notifier that wakes every
// wait of the installation when the flag is set.
struct InstallJob {
    concurrency::CancelSource cancel;
};

// The slot of the running installation. The installation publishes its job at its start and
// clears it at its end; cancel_installation sets its flag; save_settings refuses while it is set.
struct InstallationState {
    concurrency::FairMutexed<std::shared_ptr<InstallJob>> job;
};

// The game: `launch` serialises launches (held for a launch's whole run); `process` is taken only
// briefly, by starting and by polling.
struct GameState {
    concurrency::FairMutex launch;
    game_launch::GameProcessSlot process;
};

// Note Block Studio, the same shape: `launch` serialises the two commands that start it (held for
// their whole run, or from a song's download on); `process` is taken only briefly, by starting.
struct NoteBlockStudioState {
    concurrency::FairMutex launch;
    music::StudioProcessSlot process;
};

struct ManagedStates {
    AuthState auth;
    InstallationState installation;
    GameState game;
    NoteBlockStudioState note_block_studio;

    ManagedStates() = default;
    ManagedStates(const ManagedStates&) = delete;
    ManagedStates& operator=(const ManagedStates&) = delete;
};

// The process's one set, created empty on first use and never destroyed: command threads are
// detached and may still run while the process exits.
ManagedStates& process_managed_states();

}  // namespace tamsel::commands
