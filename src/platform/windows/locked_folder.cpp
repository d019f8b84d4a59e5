// Windows has no lock on a folder: the folder is opened once more for adding entries, sharing that
// with nobody, and the Directory keeps that handle. Another such open of the folder then fails with
// a sharing violation, which is the lock being busy.
#include "platform/locked_folder.hpp"

#include "platform/os_error.hpp"
#include "platform/windows/win32_files.hpp"

namespace tamsel::platform {

namespace {

constexpr ACCESS_MASK lock_access = windows::folder_access | FILE_ADD_FILE;

// Whether `folder` is already the locking handle (a second lock through it is the same lock).
bool holds_lock_access(HANDLE folder) {
    FILE_ACCESS_INFORMATION access{};
    IO_STATUS_BLOCK io{};
    return NT_SUCCESS(::NtQueryInformationFile(folder, &io, &access, sizeof access,
                                               FileAccessInformation)) &&
           (access.AccessFlags & FILE_ADD_FILE) != 0;
}

}  // namespace

std::expected<LockAttempt, IoError> try_lock_exclusive(Directory& folder) {
    if (holds_lock_access(folder.native_handle())) return LockAttempt::Acquired;
    // Reading and deleting stay shared: the folder is still listed, walked and moved away or
    // removed by whoever holds the lock.
    const HANDLE locked =
        ::ReOpenFile(folder.native_handle(), lock_access, FILE_SHARE_READ | FILE_SHARE_DELETE,
                     FILE_FLAG_BACKUP_SEMANTICS);
    if (locked == INVALID_HANDLE_VALUE) {
        if (::GetLastError() == ERROR_SHARING_VIOLATION) return LockAttempt::Busy;
        return std::unexpected(last_os_error());
    }
    folder = Directory(locked);
    return LockAttempt::Acquired;
}

}  // namespace tamsel::platform
