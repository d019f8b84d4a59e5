// Free space and final paths on Win32: the node is opened (links followed) and asked for its
// final path; the volume holding that path is the one whose free space answers.
#include "platform/volume.hpp"

#include <string>

#include "platform/os_error.hpp"
#include "platform/windows/win32_files.hpp"

namespace tamsel::platform {

namespace {

// The system's final path of an open node, in extended-length form.
std::expected<std::wstring, IoError> final_path(HANDLE handle) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) {
            // Wine answers a short buffer so instead of with the length it needs.
            if (::GetLastError() == ERROR_MORE_DATA && path.size() < 65'536) {
                path.resize(path.size() * 2);
                continue;
            }
            return std::unexpected(last_os_error());
        }
        // Too small: the length needed, its final NUL included.
        if (length >= path.size()) {
            path.resize(length);
            continue;
        }
        path.resize(length);
        return path;
    }
}

std::expected<std::wstring, IoError> resolved(const std::filesystem::path& path) {
    auto handle = windows::open_path(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, 0);
    if (!handle) return std::unexpected(handle.error());
    return final_path(handle->get());
}

// Where the volume holding `path` is mounted ("C:\", or a folder another volume is mounted on).
std::expected<std::wstring, IoError> mount_point_of(const std::wstring& path) {
    // The plain form where it fits: the volume calls know drive letters best in it.
    std::wstring name = windows::without_extended_prefix(path);
    if (name.size() >= MAX_PATH) name = path;
    std::wstring mount(name.size() + 2, L'\0');
    if (!::GetVolumePathNameW(name.c_str(), mount.data(), static_cast<DWORD>(mount.size()))) {
        return std::unexpected(last_os_error());
    }
    mount.resize(mount.find(L'\0'));
    // A drive letter's root as "C:\", the form the drive and space calls document.
    return windows::without_extended_prefix(mount);
}

}  // namespace

std::expected<std::uint64_t, IoError> available_space(const std::filesystem::path& path) {
    auto handle = windows::open_path(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, 0);
    if (!handle) return std::unexpected(handle.error());
    // Through links to the volume that holds the node itself; where the system cannot name the
    // final path (a volume without a drive letter; Wine past MAX_PATH), the path as given, whose
    // mounted folders the volume call resolves itself.
    auto real = final_path(handle->get());
    if (!real) real = windows::extended_path(path);
    if (!real) return std::unexpected(real.error());
    const auto mount = mount_point_of(*real);
    if (!mount) return std::unexpected(mount.error());
    const UINT drive_type = ::GetDriveTypeW(mount->c_str());
    if (drive_type != DRIVE_FIXED && drive_type != DRIVE_REMOVABLE) {
        return std::unexpected(
            IoError::raised(IoErrorKind::Unsupported, "not a fixed or removable volume"));
    }
    ULARGE_INTEGER available{};
    if (!::GetDiskFreeSpaceExW(mount->c_str(), &available, nullptr, nullptr)) {
        return std::unexpected(last_os_error());
    }
    return available.QuadPart;
}

std::expected<std::filesystem::path, IoError> real_path(const std::filesystem::path& path) {
    auto real = resolved(path);
    if (!real) return std::unexpected(real.error());
    return std::filesystem::path(windows::without_extended_prefix(*real));
}

}  // namespace tamsel::platform
