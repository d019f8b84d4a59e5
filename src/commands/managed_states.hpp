// The four long-lived states that commands share. They are created empty at start and live until
// the process ends; only command bodies lock them. Where several are held the order is: the
// game's launch lock, then AuthState's operation lock, then its account, then its access token
// (never the account and the access token together); InstallationState is never held together
// with another state.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "api/session.hpp"
#include "game_launch/game_process.hpp"
#include "runtime/fair_mutex.hpp"
#include "runtime/notifier.hpp"

namespace tamsel::commands {

// A value reached only under a plain mutex, for records that are touched briefly and never
// across network or disk work (the game's and Note Block Studio's process).
template <class T>
class PlainMutexed {
public:
    class [[nodiscard]] Guard {
    public:
        T& operator*() const { return *value_; }
        T* operator->() const { return value_; }
        T& get() const { return *value_; }

    private:
        friend class PlainMutexed;
        Guard(std::unique_lock<std::mutex> lock, T* value)
            : lock_(std::move(lock)), value_(value) {}
        std::unique_lock<std::mutex> lock_;
        T* value_;
    };

    PlainMutexed() = default;
    PlainMutexed(const PlainMutexed&) = delete;
    PlainMutexed& operator=(const PlainMutexed&) = delete;

    Guard lock() { return Guard(std::unique_lock(mutex_), &value_); }

private:
    std::mutex mutex_;
    T value_{};
};

// The signed-in session: the operation lock, the access token and the account, each a fair lock
// that may be held across network waits (api/session.hpp says how they are used).
using AuthState = api::AuthState;

// The running installation's shared record: its cancel flag and the notifier that wakes every
// wait of the installation when the flag is set.
struct InstallJob {
    runtime::CancelSource cancel;
};

// The slot of the running installation. The installation publishes its job at its start and
// clears it at its end; cancel_installation sets its flag; save_settings refuses while it is set.
struct InstallationState {
    runtime::FairMutexed<std::shared_ptr<InstallJob>> job;
};

// A child process the launcher started and still watches. A placeholder until Note Block Studio
// brings its real process record.
struct ChildProcess {
    int pid = 0;

    friend bool operator==(const ChildProcess&, const ChildProcess&) = default;
};

// The game: `launch` serialises launches (held for a launch's whole run); `process` is taken only
// briefly, by starting and by polling.
struct GameState {
    runtime::FairMutex launch;
    game_launch::GameProcessSlot process;
};

// Note Block Studio, the same shape: `launch` serialises the two commands that start it.
struct NoteBlockStudioState {
    runtime::FairMutex launch;
    PlainMutexed<std::optional<ChildProcess>> process;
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
