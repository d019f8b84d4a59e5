// Reparse points for the Windows suites: a symbolic link (Windows lets a user make one in Developer
// Mode, an administrator always) or, for a folder, a junction (which needs no right at all).
// Where the system makes neither (Wine 8 reports a symbolic link made and makes nothing, and
// refuses to set a reparse point), the suites skip what needs one, saying why.
#pragma once

// clang-format off
#include <windows.h>
#include <winioctl.h>
// clang-format on

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tamsel::testing {

inline bool is_reparse_point(const std::filesystem::path& path) {
    const DWORD bits = ::GetFileAttributesW(path.c_str());
    return bits != INVALID_FILE_ATTRIBUTES && (bits & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// A junction at `link` (a new folder) to the existing folder `target`.
inline bool make_junction(const std::filesystem::path& link, const std::filesystem::path& target) {
    if (!::CreateDirectoryW(link.c_str(), nullptr)) return false;
    const HANDLE handle =
        ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    // The mount-point reparse data: tag, length, then the substitute and print names.
    const std::wstring substitute = L"\\??\\" + std::filesystem::absolute(target).wstring();
    const std::wstring print = std::filesystem::absolute(target).wstring();
    const std::size_t names = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
    std::vector<std::byte> data(8 + 8 + names);
    const auto put16 = [&](std::size_t at, std::size_t value) {
        const auto v = static_cast<WORD>(value);
        std::memcpy(data.data() + at, &v, sizeof v);
    };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(data.data(), &tag, sizeof tag);
    put16(4, 8 + names);
    put16(8, 0);
    put16(10, substitute.size() * sizeof(wchar_t));
    put16(12, (substitute.size() + 1) * sizeof(wchar_t));
    put16(14, print.size() * sizeof(wchar_t));
    std::memcpy(data.data() + 16, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
    std::memcpy(data.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), print.c_str(),
                (print.size() + 1) * sizeof(wchar_t));
    DWORD returned = 0;
    const BOOL set =
        ::DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, data.data(),
                          static_cast<DWORD>(data.size()), nullptr, 0, &returned, nullptr);
    ::CloseHandle(handle);
    if (!set) ::RemoveDirectoryW(link.c_str());
    return set != FALSE;
}

// Makes `link` a reparse point that stands for `target` (which need not exist; a folder's link
// may be a junction, which must point at an existing folder). nullopt once it is one; else why
// none can be made here.
inline std::optional<std::string> make_link(const std::filesystem::path& link,
                                            const std::filesystem::path& target,
                                            bool folder = false) {
    const DWORD flags =
        SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE | (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
    if (::CreateSymbolicLinkW(link.c_str(), target.c_str(), flags) && is_reparse_point(link)) {
        return std::nullopt;
    }
    if (folder && std::filesystem::is_directory(target) && make_junction(link, target) &&
        is_reparse_point(link)) {
        return std::nullopt;
    }
    return "this system makes no reparse point here (no symbolic link, no junction)";
}

}  // namespace tamsel::testing
