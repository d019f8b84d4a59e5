#include "distribution/update_lock.hpp"

#include <utility>

namespace tamsel::distribution {

namespace {

using errors::IoErrorKind;

// managed_dir opened as a real folder, so the lock file is resolved inside it even if the name
// were swapped for a link after the check.
std::expected<platform::Directory, InstallError> open_managed_folder(
    const std::filesystem::path& managed_dir) {
    const auto attributes = platform::own_attributes(managed_dir);
    if (!attributes) return std::unexpected(InstallError::io(attributes.error()));
    if (!attributes->is_directory()) return std::unexpected(InstallError::reparse_point());
    auto folder = platform::Directory::open(managed_dir);
    if (!folder) {
        const auto kind = folder.error().kind;
        if (kind == IoErrorKind::NotADirectory || kind == IoErrorKind::FilesystemLoop) {
            return std::unexpected(InstallError::reparse_point());
        }
        return std::unexpected(InstallError::io(folder.error()));
    }
    return std::move(*folder);
}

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

std::expected<UpdateLock, InstallError> acquire_update_lock(const ManagedLayout& layout) {
    auto folder = open_managed_folder(layout.managed_dir);
    if (!folder) return std::unexpected(std::move(folder.error()));

    if (blocked_by_other_node(*folder)) return std::unexpected(InstallError::reparse_point());
    auto file = folder->open_regular_file(update_lock_file_name, platform::FileAccess::ReadWrite,
                                          platform::FileCreation::OpenOrCreate);
    if (!file) {
        // The name may have changed since the check; what stands there now decides.
        if (blocked_by_other_node(*folder)) return std::unexpected(InstallError::reparse_point());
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
