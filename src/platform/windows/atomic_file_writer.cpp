// The writer's system calls on Win32: the temporary file is created new, shared for reading,
// writing and deletion (so it can be moved and deleted while open), and moved over the target with
// MoveFileExW (replacing it, through to the disk); a move refused with access denied is made once
// more through a handle opened for deletion, with POSIX semantics.
#include "platform/atomic_file_writer_system.hpp"

#include "platform/os_error.hpp"
#include "platform/windows/win32_files.hpp"

namespace tamsel::platform::detail {

std::expected<std::optional<File>, IoError> create_new_file(const std::filesystem::path& path,
                                                            bool also_read) {
    const DWORD access = GENERIC_WRITE | FILE_READ_ATTRIBUTES | (also_read ? GENERIC_READ : 0);
    const auto name = windows::win32_path(path);
    if (!name) return std::unexpected(name.error());
    const HANDLE handle = ::CreateFileW(name->c_str(), access, windows::share_all, nullptr,
                                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
            return std::optional<File>{};
        }
        return std::unexpected(os_error(static_cast<int>(error)));
    }
    return std::optional<File>{File(handle)};
}

void delete_name(const std::filesystem::path& path) noexcept {
    if (const auto name = windows::win32_path(path)) (void)::DeleteFileW(name->c_str());
}

std::expected<void, IoError> move_over_target(File& file, const std::filesystem::path& from,
                                              const std::filesystem::path& to) {
    if (auto moved = windows::move_replacing(from, to); !moved) return moved;
    // The lock kept removals of abandoned temporaries away while the file had a temporary name.
    // Under the target's name it would keep every other reader out (Windows locks are binding)
    // until the writer ends.
    (void)unlock_file(file);
    return {};
}

}  // namespace tamsel::platform::detail
