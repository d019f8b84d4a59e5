/*
 * Wraps the Win32 and Native API file calls that the Windows units share: preparing paths, opening
 * nodes, reading their attributes, and deleting or renaming through an open handle. A path goes
 * through win32_path or extended_path before a call sees it, while a single name goes through
 * plain_name and is opened relative to a folder's handle. Deletion tries POSIX semantics first and
 * falls back to the plain form; a replacing rename goes the other way round. Failures come back as
 * IoError, except from open_relative, which hands out the raw status for its caller to convert.
 */
#include "platform/windows/win32_files.hpp"

#include <chrono>
#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/os_error.hpp"
#include "platform/windows/wide_text.hpp"

namespace tamsel::platform::windows {

namespace {

// The statuses the units below tell apart (the system's documented values).
constexpr NTSTATUS nt_not_implemented = static_cast<NTSTATUS>(0xC0000002);
constexpr NTSTATUS nt_invalid_info_class = static_cast<NTSTATUS>(0xC0000003);
constexpr NTSTATUS nt_invalid_parameter = static_cast<NTSTATUS>(0xC000000D);
constexpr NTSTATUS nt_access_denied = static_cast<NTSTATUS>(0xC0000022);
constexpr NTSTATUS nt_object_name_invalid = static_cast<NTSTATUS>(0xC0000033);
constexpr NTSTATUS nt_not_supported = static_cast<NTSTATUS>(0xC00000BB);

// Information classes of NtSetInformationFile newer than the headers' enumeration.
constexpr auto file_disposition_information_ex = static_cast<FILE_INFORMATION_CLASS>(64);
constexpr auto file_rename_information_ex = static_cast<FILE_INFORMATION_CLASS>(65);

constexpr ULONG disposition_delete = 0x1;
constexpr ULONG disposition_posix_semantics = 0x2;
// Lets the POSIX deletion remove a read-only file directly; the plain deletion in delete_open has
// to clear the bit itself.
constexpr ULONG disposition_ignore_readonly = 0x10;
constexpr ULONG rename_replace_if_exists = 0x1;
// Lets the rename replace a target that others still hold open, which the plain rename refuses.
constexpr ULONG rename_posix_semantics = 0x2;

// Reparse tags whose bit 29 is set stand for another name (symbolic links, junctions).
constexpr DWORD name_surrogate_bit = 0x20000000;

// Folders are refused past 248 characters without the extended-length form, files past 260.
constexpr std::size_t longest_plain_path = 247;

// 100-nanosecond ticks from 1601-01-01 to 1970-01-01.
constexpr std::int64_t ticks_to_unix_epoch = 116'444'736'000'000'000;

// Tells "this system or file system does not know the request" from a real refusal. An older
// system may answer an unknown class or flag with any of these statuses, so all four lead to a
// fallback.
bool is_unsupported(NTSTATUS status) {
    return status == nt_not_implemented || status == nt_invalid_info_class ||
           status == nt_invalid_parameter || status == nt_not_supported;
}

// A text shorter than the prefix is no error: substr stops at its end and the comparison fails.
bool starts_with(std::wstring_view text, std::wstring_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// 100-nanosecond ticks since 1601 as seconds and nanoseconds since 1970 (rounded down, so a
// time before 1970 has a negative second and a positive remainder).
FileTime from_ticks(std::int64_t ticks) {
    constexpr std::int64_t per_second = 10'000'000;
    // Split before shifting to 1970, so no tick count overflows.
    std::int64_t seconds = ticks / per_second;
    std::int64_t rest = ticks % per_second;
    // Division rounds toward zero, so a negative remainder borrows one second. One tick before
    // 1601 gives 0 and -1, which become second -1 and 9,999,999 ticks, or 999,999,900 nanoseconds.
    if (rest < 0) {
        rest += per_second;
        seconds -= 1;
    }
    return FileTime{seconds - ticks_to_unix_epoch / per_second,
                    static_cast<std::uint32_t>(rest * 100)};
}

std::expected<FILE_BASIC_INFO, IoError> basic_info(HANDLE handle) {
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
        return std::unexpected(last_error());
    }
    return basic;
}

// Replaces the whole set of attributes, so a caller changing one bit must pass the others along.
std::expected<void, IoError> set_attribute_bits(HANDLE handle, DWORD bits) {
    FILE_BASIC_INFO basic{};  // zero times: left as they are
    // 0 would mean "unchanged": a file without any other bit is a normal file.
    basic.FileAttributes = bits == 0 ? FILE_ATTRIBUTE_NORMAL : bits;
    if (!::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic)) {
        return std::unexpected(last_error());
    }
    return {};
}

// FILE_RENAME_INFORMATION and FILE_LINK_INFORMATION share this layout; the extended rename reads
// the first member as flags.
struct RenameBuffer {
    // Bytes rather than a struct, because the name at the end varies in length. They start as
    // zero, which leaves a NUL after the name.
    std::vector<std::byte> bytes;

    RenameBuffer(ULONG flags_or_replace, HANDLE root, std::wstring_view name)
        : bytes(offsetof(FILE_RENAME_INFORMATION, FileName) + (name.size() + 1) * sizeof(wchar_t)) {
        auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(bytes.data());
        // Written as four bytes over the first member: the plain rename reads its first byte as a
        // yes or no, the extended one reads all four as flags. TRUE is 1, so the little-endian
        // layout serves both.
        std::memcpy(info, &flags_or_replace, sizeof flags_or_replace);
        // With a root, the name is relative to that folder; with a null root it must be a full NT
        // path, as move_replacing passes.
        info->RootDirectory = root;
        // In bytes and without the NUL: "ab" counts 4, although the buffer has room for 6.
        info->FileNameLength = static_cast<ULONG>(name.size() * sizeof(wchar_t));
        std::memcpy(info->FileName, name.data(), name.size() * sizeof(wchar_t));
    }
    void* data() { return bytes.data(); }
    ULONG size() const { return static_cast<ULONG>(bytes.size()); }
};

NTSTATUS set_information(HANDLE handle, RenameBuffer& buffer, FILE_INFORMATION_CLASS kind) {
    IO_STATUS_BLOCK status{};
    return ::NtSetInformationFile(handle, &status, buffer.data(), buffer.size(), kind);
}

// The POSIX rename through `handle`, replacing what is at `name`; `plain_refusal` is reported
// where the system or the file system has no such rename.
std::expected<void, IoError> posix_replace(HANDLE handle, HANDLE root, std::wstring_view name,
                                           const IoError& plain_refusal) {
    RenameBuffer posix(rename_replace_if_exists | rename_posix_semantics, root, name);
    const NTSTATUS status = set_information(handle, posix, file_rename_information_ex);
    if (NT_SUCCESS(status)) return {};
    // The caller then sees why the plain rename failed, not that the fallback is missing.
    if (is_unsupported(status)) return std::unexpected(plain_refusal);
    return std::unexpected(nt_error(status));
}

}  // namespace

IoError nt_error(NTSTATUS status) {
    // Converted to a Win32 code first, so errors from both APIs are classified by the same
    // os_error.
    return os_error(static_cast<int>(::RtlNtStatusToDosError(status)));
}

IoError last_error() {
    return last_os_error();
}

std::expected<std::wstring, IoError> win32_path(const std::filesystem::path& path) {
    const std::wstring& native = path.native();
    if (native.find(L'\0') != std::wstring::npos) {
        return std::unexpected(IoError::raised(IoErrorKind::InvalidInput, "path contains a NUL"));
    }
    // Short paths stay as given, relative ones included, so the system resolves them itself. 247
    // units still pass unchanged, and 248 go on to the extended form. Paths that already have a
    // device or NT prefix must not get a second one.
    if (native.size() <= longest_plain_path || starts_with(native, L"\\\\?\\") ||
        starts_with(native, L"\\\\.\\") || starts_with(native, L"\\??\\")) {
        return native;
    }
    return extended_path(path);
}

std::expected<std::wstring, IoError> extended_path(const std::filesystem::path& path) {
    const std::wstring& native = path.native();
    if (native.find(L'\0') != std::wstring::npos) {
        return std::unexpected(IoError::raised(IoErrorKind::InvalidInput, "path contains a NUL"));
    }
    // Returned as it stands: the system takes such a path literally, so "." and ".." or forward
    // slashes in it are not resolved.
    if (starts_with(native, L"\\\\?\\")) return native;
    std::wstring full(native.size() + MAX_PATH, L'\0');
    for (;;) {
        // The extended form switches off the system's own path clean-up, so the path is made
        // absolute and normalized before the prefix goes on.
        const DWORD length = ::GetFullPathNameW(native.c_str(), static_cast<DWORD>(full.size()),
                                                full.data(), nullptr);
        if (length == 0) return std::unexpected(last_error());
        // On success the length leaves out the NUL, so it is below the buffer's size. Otherwise it
        // is the size needed with the NUL, and the call is made again with that much room.
        if (length < full.size()) {
            full.resize(length);
            break;
        }
        full.resize(length);
    }
    // A device ("\\.\NUL") stays a device; a share takes the UNC form.
    if (starts_with(full, L"\\\\.\\") || starts_with(full, L"\\\\?\\")) return full;
    // One pair of backslashes is replaced by the prefix: \\server\share\f becomes
    // \\?\UNC\server\share\f.
    if (starts_with(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::wstring nt_path_of_extended(std::wstring_view extended) {
    if (starts_with(extended, L"\\\\?\\")) return L"\\??\\" + std::wstring(extended.substr(4));
    return std::wstring(extended);
}

std::wstring without_extended_prefix(std::wstring_view path) {
    if (starts_with(path, L"\\\\?\\UNC\\")) return L"\\\\" + std::wstring(path.substr(8));
    // Only a drive path can lose its prefix, so the colon must stand at index 5, as in \\?\C:\a. A
    // volume named by its GUID has no plain form and is kept whole.
    if (starts_with(path, L"\\\\?\\") && path.size() >= 6 && path[5] == L':') {
        return std::wstring(path.substr(4));
    }
    return std::wstring(path);
}

// "C:a" depends on the drive's current folder and "\a" on the current drive, so neither counts as
// absolute.
bool is_absolute_path(std::wstring_view path) {
    const auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    const auto letter = [](wchar_t c) {
        return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
    };
    if (path.size() >= 3 && letter(path[0]) && path[1] == L':' && separator(path[2])) return true;
    // "\\server\share", "\\?\..." and "\\.\...": two separators, then a name.
    return path.size() >= 3 && separator(path[0]) && separator(path[1]) && !separator(path[2]);
}

// Accepts one path component only, so a name opened relative to a folder cannot lead out of it or
// into another.
std::expected<std::wstring, IoError> plain_name(std::string_view name) {
    const auto refused = [] {
        return std::unexpected(IoError::raised(IoErrorKind::InvalidInput, "not a plain file name"));
    };
    // A colon would name a drive or an alternate stream of a file. The explicit length of 4 keeps
    // the NUL in the set, where a plain literal would end before it.
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos) {
        return refused();
    }
    auto wide = wide_from_utf8(name);
    if (!wide) return refused();
    return std::move(*wide);
}

std::expected<Handle, NTSTATUS> open_relative(HANDLE root, std::wstring_view name,
                                              ACCESS_MASK access, ULONG disposition, ULONG options,
                                              ULONG attributes, ULONG share) {
    // The length field is a 16-bit byte count: 32,767 units make 65,534 bytes and fit, while
    // 32,768 would wrap to 0 and name the root itself.
    if (name.size() > 32'767) return std::unexpected(nt_object_name_invalid);
    UNICODE_STRING text{};
    // The cast only satisfies the structure's type. The length is counted, so the view needs no
    // NUL at its end, but its text must outlive the call below.
    text.Buffer = const_cast<PWSTR>(name.data());
    text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES object{};
    // Names compare as the Win32 calls compare them: without regard to letter case.
    InitializeObjectAttributes(&object, &text, OBJ_CASE_INSENSITIVE, root, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE handle = nullptr;
    // Synchronous I/O requires SYNCHRONIZE access, so the two are added together whatever the
    // caller asked for. Reads and writes on the handle then finish before they return.
    const NTSTATUS status =
        ::NtCreateFile(&handle, access | SYNCHRONIZE, &object, &io, nullptr, attributes, share,
                       disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (!NT_SUCCESS(status)) return std::unexpected(status);
    return Handle(handle);
}

std::expected<Handle, IoError> open_path(const std::filesystem::path& path, DWORD access,
                                         DWORD disposition, DWORD flags) {
    const auto name = win32_path(path);
    if (!name) return std::unexpected(name.error());
    // Without backup semantics CreateFileW refuses to open folders. Links are followed unless the
    // caller passes FILE_FLAG_OPEN_REPARSE_POINT.
    HANDLE handle = ::CreateFileW(name->c_str(), access, share_all, nullptr, disposition,
                                  flags | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
    return Handle(handle);
}

std::expected<DWORD, IoError> file_attribute_bits(HANDLE handle) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
        return std::unexpected(last_error());
    }
    return tag.FileAttributes;
}

std::expected<NodeAttributes, IoError> attributes_of(HANDLE handle, bool reparse_is_link) {
    NodeAttributes attributes;
    // Pipes and character devices have no file information; they are never opened as files.
    ::SetLastError(NO_ERROR);
    const DWORD file_type = ::GetFileType(handle);
    if (file_type != FILE_TYPE_DISK) {
        // FILE_TYPE_UNKNOWN is both a valid answer and the sign of failure; the last error,
        // cleared beforehand, tells which.
        if (file_type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) {
            return std::unexpected(last_error());
        }
        attributes.type = NodeType::Other;
        return attributes;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) return std::unexpected(last_error());
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
        return std::unexpected(last_error());
    }
    // The change time asked for below is only in this record; the one read by
    // GetFileInformationByHandle lacks it.
    const auto basic = basic_info(handle);
    if (!basic) return std::unexpected(basic.error());

    const DWORD bits = info.dwFileAttributes;
    const bool reparse = (bits & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    const bool directory = (bits & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // A reparse point is not always a link. Unless the caller counts each one as such, the tag
    // decides: a symbolic link's 0xA000000C has bit 29 set, and a tag without it leaves the node
    // an ordinary file or folder.
    if (reparse && (reparse_is_link || (tag.ReparseTag & name_surrogate_bit) != 0)) {
        attributes.type = NodeType::Symlink;
    } else {
        attributes.type = directory ? NodeType::Directory : NodeType::Regular;
    }
    // Two 32-bit halves joined: high 1 and low 5 make 4,294,967,301 bytes. The cast comes before
    // the shift, which would otherwise be too wide for a DWORD.
    attributes.size =
        directory ? 0 : (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    // Windows keeps only the read-only bit; the others read as a fresh node's would.
    const bool read_only = (bits & FILE_ATTRIBUTE_READONLY) != 0;
    attributes.permissions = directory ? (read_only ? 0555u : 0777u) : (read_only ? 0444u : 0666u);
    attributes.modified = from_ticks(basic->LastWriteTime.QuadPart);
    attributes.changed = from_ticks(basic->ChangeTime.QuadPart);
    attributes.device = info.dwVolumeSerialNumber;
    // Unique only within one volume, so two nodes are the same when both this and the device
    // match.
    attributes.file_id =
        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return attributes;
}

// Deletes the node behind the handle, which needs DELETE access, and FILE_WRITE_ATTRIBUTES too if
// the fallback must clear the read-only bit. With POSIX deletion the name is free once this handle
// closes, even if others still hold the file open; with the plain one it stays until the last of
// them closes.
std::expected<void, IoError> delete_open(HANDLE handle) {
    FILE_DISPOSITION_INFO_EX posix{};
    posix.Flags = disposition_delete | disposition_posix_semantics | disposition_ignore_readonly;
    IO_STATUS_BLOCK io{};
    const NTSTATUS status =
        ::NtSetInformationFile(handle, &io, &posix, sizeof posix, file_disposition_information_ex);
    if (NT_SUCCESS(status)) return {};
    // A real refusal ends here, because the plain deletion is no answer to a file that may not be
    // deleted.
    if (!is_unsupported(status)) return std::unexpected(nt_error(status));

    // A system or file system without POSIX deletion: the plain one, which refuses a read-only
    // file until the bit is cleared (and set again when the deletion fails after all).
    const auto bits = file_attribute_bits(handle);
    if (!bits) return std::unexpected(bits.error());
    const bool read_only = (*bits & FILE_ATTRIBUTE_READONLY) != 0;
    if (read_only) {
        // The other bits are kept. If read-only was the only one, the result is 0, which
        // set_attribute_bits writes as a normal file.
        if (auto cleared = set_attribute_bits(handle, *bits & ~FILE_ATTRIBUTE_READONLY); !cleared) {
            return cleared;
        }
    }
    FILE_DISPOSITION_INFO plain{};
    plain.DeleteFile = TRUE;
    if (!::SetFileInformationByHandle(handle, FileDispositionInfo, &plain, sizeof plain)) {
        // Read before the attributes are put back, since that call can overwrite the thread's last
        // error.
        const IoError error = last_error();
        if (read_only) (void)set_attribute_bits(handle, *bits);
        return std::unexpected(error);
    }
    return {};
}

std::expected<void, IoError> rename_open(HANDLE handle, HANDLE root, std::wstring_view name,
                                         bool replace) {
    RenameBuffer plain(replace ? TRUE : FALSE, root, name);
    const NTSTATUS status = set_information(handle, plain, FileRenameInformation);
    if (NT_SUCCESS(status)) return {};
    // Only a replacing rename that was denied gets the second try. Without replace, a POSIX
    // attempt would overwrite the very name that must stay.
    if (replace && status == nt_access_denied) {
        return posix_replace(handle, root, name, nt_error(status));
    }
    return std::unexpected(nt_error(status));
}

std::expected<void, IoError> move_replacing(const std::filesystem::path& from,
                                            const std::filesystem::path& to) {
    const auto from_name = win32_path(from);
    if (!from_name) return std::unexpected(from_name.error());
    const auto to_name = win32_path(to);
    if (!to_name) return std::unexpected(to_name.error());
    // Without the flag that allows copying, a move to another volume fails instead of becoming a
    // copy and a deletion. Write-through holds the return until the move is on disk.
    if (::MoveFileExW(from_name->c_str(), to_name->c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return {};
    }
    const IoError refused = last_error();
    if (refused.os_code != ERROR_ACCESS_DENIED) return std::unexpected(refused);
    // Refused as a whole (a target still open elsewhere, for one): the source opened once more
    // for deletion and moved through that handle with POSIX semantics.
    auto source =
        open_path(from, DELETE | SYNCHRONIZE, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
    // The first refusal is reported, as it says why the move failed; the error of this second
    // opening would only describe the fallback.
    if (!source) return std::unexpected(refused);
    const auto target = extended_path(to);
    if (!target) return std::unexpected(target.error());
    // The root is null, so the target must be a full NT path. That is why it goes through
    // extended_path even when it is short.
    return posix_replace(source->get(), nullptr, nt_path_of_extended(*target), refused);
}

}  // namespace tamsel::platform::windows
