#include "distribution/update_lock.hpp"

#include <utility>

#include "distribution/game_folder_access.hpp"
#include "game_folder/managed_layout.hpp"

namespace tamsel::distribution {

namespace {

// Anything but a regular file at the lock's name is in the way: a link is never followed and a
// FIFO or device is never opened.
bool blocked_by_other_node(const platform::Directory& folder) {
    const auto attributes = folder.own_attributes(update_lock_file_name);
    return attributes && !attributes->is_regular();
}

}  // namespace

UpdateLock& UpdateLock::operator=(UpdateLock&& other) noexcept {
    if (this != &other) {
        release();
        file_ = std::move(other.file_);
    }
    return *this;
}

UpdateLock::~UpdateLock() {
    release();
}

void UpdateLock::release() noexcept {
    if (!file_.is_open()) return;
    (void)platform::unlock_file(file_);
    (void)file_.close();
}

std::expected<UpdateLock, InstallError> acquire_update_lock(const game_folder::GameFolder& game) {
    // Walked from the held root one component at a time without following a link, so the lock
    // file is resolved inside the real folder even if a name on its path were swapped for a link
    // after the walk.
    auto walked = walk_game_folder(game, game_folder::managed_folder_relative);
    if (!walked) return std::unexpected(std::move(walked.error()));
    const platform::Directory& folder = walked->folder();

    if (blocked_by_other_node(folder)) return std::unexpected(InstallError::reparse_point());
    auto file = folder.open_regular_file(update_lock_file_name, platform::FileAccess::ReadWrite,
                                         platform::FileCreation::OpenOrCreate);
    if (!file) {
        // The name may have changed since the check; what stands there now decides.
        if (blocked_by_other_node(folder)) return std::unexpected(InstallError::reparse_point());
        return std::unexpected(InstallError::io(file.error()));
    }

    // On every failure below the descriptor closes with `file` before the error is returned.
    const auto attempt = platform::try_lock_exclusive(*file);
    if (!attempt) return std::unexpected(InstallError::io(attempt.error()));
    if (*attempt == platform::LockAttempt::Busy) {
        return std::unexpected(InstallError::already_running());
    }
    return UpdateLock(std::move(*file));
}

}  // namespace tamsel::distribution
