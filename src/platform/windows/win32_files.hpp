// Shared by the Windows file units: paths and names for the wide calls, owned handles, opens
// relative to a folder's handle (the Native API's counterpart of openat), attributes read from an
// open handle, and deletion and renaming through a handle.
//
// Every open shares reading, writing and deletion with other openers, so that what the launcher
// holds open can still be renamed and deleted (by itself as by others), but for a program held to
// be started (Directory::open_program); nothing is inheritable.
#pragma once

// clang-format off
#include <windows.h>
#include <winternl.h>
// clang-format on

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "platform/fs.hpp"
#include "platform/io_error.hpp"

namespace tamsel::platform::windows {

inline constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// What a Directory's handle may do: list, resolve children, read its attributes.
inline constexpr ACCESS_MASK folder_access =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// Owns one handle; closes it at the end.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) noexcept : handle_(handle) {}
    ~Handle() { reset(); }
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HANDLE get() const { return handle_; }
    HANDLE release() noexcept { return std::exchange(handle_, nullptr); }
    void reset() noexcept {
        if (is_native_handle(handle_)) ::CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    HANDLE handle_ = nullptr;
};

// The failure of a Native API call, as the Win32 error code the system maps its status to.
IoError nt_error(NTSTATUS status);

// The error the last Win32 call of this thread reported.
IoError last_error();

// `path` for a Win32 call. Refuses a NUL. A path of 248 characters or more (past what the calls
// take without it, folders included) is made absolute and written in extended-length form
// ("\\?\C:\...", "\\?\UNC\server\share\..."); a shorter one, or one already in that form or in the
// device form ("\\.\"), is given as it is.
std::expected<std::wstring, IoError> win32_path(const std::filesystem::path& path);

// `path` absolute, resolved by the Win32 rules ("/" and repeated separators, ".", "..") and always
// in extended-length form.
std::expected<std::wstring, IoError> extended_path(const std::filesystem::path& path);

// The Native API's name of a path in extended-length form ("\??\C:\...").
std::wstring nt_path_of_extended(std::wstring_view extended);

// "\\?\C:\x" as "C:\x" and "\\?\UNC\s\x" as "\\s\x"; any other text as it is.
std::wstring without_extended_prefix(std::wstring_view path);

// Whether `path` names a place without the current drive or folder: "C:\..." (or "C:/..."), a
// share "\\server\share...", or an extended-length or device path. (GCC's std::filesystem
// takes neither shares nor extended-length paths for absolute.)
bool is_absolute_path(std::wstring_view path);

// A child name for the folder operations, as UTF-16: one plain component (not empty, "." or "..",
// without "/", "\", ":" or NUL, valid UTF-8 or WTF-8); anything else is InvalidInput "not a plain
// file name".
std::expected<std::wstring, IoError> plain_name(std::string_view name);

// Opens `name` relative to the folder `root` (or, with a null root, the Native API path `name`),
// never inheritable, sharing everything unless `share` says less; synchronous I/O is added to
// `options`. The status of a failure is the system's.
std::expected<Handle, NTSTATUS> open_relative(HANDLE root, std::wstring_view name,
                                              ACCESS_MASK access, ULONG disposition, ULONG options,
                                              ULONG attributes = 0, ULONG share = share_all);

// Opens a path (never inheritable, sharing everything) with the Win32 call; links in the final
// component are followed unless `flags` holds FILE_FLAG_OPEN_REPARSE_POINT. Folders open too.
std::expected<Handle, IoError> open_path(const std::filesystem::path& path, DWORD access,
                                         DWORD disposition, DWORD flags);

// The attributes of the open file or folder. With `reparse_is_link` any reparse point is a link
// (the node's own attributes); without, only a name surrogate that was not followed is (the
// attributes of what a followed name reached). A handle that is not on a disk (a pipe, a device)
// has the type Other and nothing else.
std::expected<NodeAttributes, IoError> attributes_of(HANDLE handle, bool reparse_is_link = true);

// The FILE_ATTRIBUTE_* bits of the open file or folder.
std::expected<DWORD, IoError> file_attribute_bits(HANDLE handle);

// Deletes the file, link or empty folder open through `handle` (opened with DELETE, and
// FILE_WRITE_ATTRIBUTES for a read-only file): its name goes at once where the system has
// POSIX deletion, else once the last handle closes. A read-only file is deleted as well.
std::expected<void, IoError> delete_open(HANDLE handle);

// Renames the entry open through `handle` (opened with DELETE) to `name` relative to the folder
// `root` (or to the Native API path `name` with a null root). With `replace` an existing file there
// is replaced, with POSIX semantics when the plain rename is refused with access denied (a target
// still open elsewhere); a system or file system without those gives the first refusal. Without
// `replace` an existing entry there fails with AlreadyExists.
std::expected<void, IoError> rename_open(HANDLE handle, HANDLE root, std::wstring_view name,
                                         bool replace);

// The replace-existing move of a path over another (MoveFileExW, through to the disk), with the
// fallback of rename_open when the move is refused with access denied.
std::expected<void, IoError> move_replacing(const std::filesystem::path& from,
                                            const std::filesystem::path& to);

}  // namespace tamsel::platform::windows
