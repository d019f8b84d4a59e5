// The update lock: an exclusive operating-system lock on ".tamsel/update.lock" that makes one
// installation the only one working on a game directory, across processes and across handles of
// the same process. It never waits: contention is reported at once as AlreadyRunning.
//
// The lock file is created empty when missing and is never written, truncated or deleted; only
// the lock on it matters. A process that ends releases the lock with its open files, so no stale
// lock outlives its holder.
#pragma once

#include <expected>
#include <string_view>
#include <utility>

#include "distribution/install_error.hpp"
#include "game_folder/game_folder.hpp"
#include "platform/fs.hpp"

namespace tamsel::distribution {

// The lock file's name in managed_dir.
inline constexpr std::string_view update_lock_file_name = "update.lock";

// Holds the update lock while it lives; destroying (or releasing) it unlocks and closes the file.
// Move-only; a moved-from lock holds nothing.
class UpdateLock {
public:
    UpdateLock(UpdateLock&&) noexcept = default;
    UpdateLock& operator=(UpdateLock&& other) noexcept;
    UpdateLock(const UpdateLock&) = delete;
    UpdateLock& operator=(const UpdateLock&) = delete;
    ~UpdateLock();

    bool held() const { return file_.is_open(); }
    // Releases now; unlock failures are ignored (closing the file releases it anyway).
    void release() noexcept;

private:
    friend std::expected<UpdateLock, InstallError> acquire_update_lock(
        const game_folder::GameFolder& game);
    explicit UpdateLock(platform::File file) : file_(std::move(file)) {}

    platform::File file_;
};

// Takes the update lock of the game directory whose root is held, without waiting. ".tamsel"
// must be a real folder below the root, reached from it without following a link (a link, a file
// or any other node on the way is ReparsePoint), and "update.lock" a regular file or absent (a
// link, a folder or any other node there is ReparsePoint); another holder, in any process, is
// AlreadyRunning; other failures are Io.
std::expected<UpdateLock, InstallError> acquire_update_lock(const game_folder::GameFolder& game);

}  // namespace tamsel::distribution
