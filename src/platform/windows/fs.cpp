// The file primitives on Win32: paths go to the wide calls, and a Directory's children are opened
// relative to its handle through the Native API (NtCreateFile with a root folder), so a walk never
// passes through a path that could be swapped meanwhile and never reads a name as a device.
#include "platform/fs.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/os_error.hpp"
#include "platform/parent_folder.hpp"
#include "platform/windows/wide_text.hpp"
#include "platform/windows/win32_files.hpp"

namespace tamsel::platform {

namespace {

using windows::Handle;
using windows::nt_error;
using windows::open_relative;
using windows::plain_name;

constexpr NTSTATUS nt_file_is_a_directory = static_cast<NTSTATUS>(0xC00000BA);

// The buffer of a copy, and the most one ReadFile or WriteFile call moves.
constexpr std::size_t copy_buffer_size = 128 * 1024;
constexpr DWORD largest_transfer = DWORD{1} << 30;

IoError not_a_regular_file(IoErrorKind kind) {
    return IoError::raised(kind, "not a regular file");
}

IoError reparse_point_refused() {
    return IoError::raised(IoErrorKind::NotADirectory, "not a folder (a reparse point)");
}

ACCESS_MASK file_access(FileAccess access) {
    // Attributes are read from every open file (its type is checked before it is handed out).
    switch (access) {
        case FileAccess::Read:
            return FILE_GENERIC_READ;
        case FileAccess::Write:
            return FILE_GENERIC_WRITE | FILE_READ_ATTRIBUTES;
        case FileAccess::ReadWrite:
            break;
    }
    return FILE_GENERIC_READ | FILE_GENERIC_WRITE;
}

DWORD win32_disposition(FileCreation creation) {
    switch (creation) {
        case FileCreation::OpenExisting:
            return OPEN_EXISTING;
        case FileCreation::OpenOrCreate:
            return OPEN_ALWAYS;
        case FileCreation::CreateNew:
            break;
    }
    return CREATE_NEW;
}

ULONG nt_disposition(FileCreation creation) {
    switch (creation) {
        case FileCreation::OpenExisting:
            return FILE_OPEN;
        case FileCreation::OpenOrCreate:
            return FILE_OPEN_IF;
        case FileCreation::CreateNew:
            break;
    }
    return FILE_CREATE;
}

// What an open that did not follow a final link reached decides: only a regular file on a disk is
// handed out.
std::expected<File, IoError> regular_file_only(Handle handle) {
    const auto attributes = windows::attributes_of(handle.get());
    if (!attributes) return std::unexpected(attributes.error());
    switch (attributes->type) {
        case NodeType::Regular:
            return File(handle.release());
        case NodeType::Symlink:
            return std::unexpected(not_a_regular_file(IoErrorKind::FilesystemLoop));
        case NodeType::Directory:
            return std::unexpected(not_a_regular_file(IoErrorKind::IsADirectory));
        case NodeType::Other:
            break;
    }
    return std::unexpected(not_a_regular_file(IoErrorKind::InvalidInput));
}

// What stands at a child name that a non-folder open refused as a folder: a folder, or a link to
// one (a reparse point with the folder bit), which is refused as a link.
IoError folder_in_the_way(HANDLE folder, std::wstring_view name) {
    auto child =
        open_relative(folder, name, FILE_READ_ATTRIBUTES, FILE_OPEN, FILE_OPEN_REPARSE_POINT);
    if (child) {
        if (const auto bits = windows::file_attribute_bits(child->get());
            bits && (*bits & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            return not_a_regular_file(IoErrorKind::FilesystemLoop);
        }
    }
    return not_a_regular_file(IoErrorKind::IsADirectory);
}

// A child regular file of `folder`, never through a link in its name.
std::expected<File, IoError> open_child_regular(HANDLE folder, std::string_view name,
                                                ACCESS_MASK access, ULONG disposition,
                                                ULONG share) {
    const auto child = plain_name(name);
    if (!child) return std::unexpected(child.error());
    auto handle = open_relative(folder, *child, access, disposition,
                                FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT,
                                FILE_ATTRIBUTE_NORMAL, share);
    if (!handle) {
        if (handle.error() == nt_file_is_a_directory) {
            return std::unexpected(folder_in_the_way(folder, *child));
        }
        return std::unexpected(nt_error(handle.error()));
    }
    return regular_file_only(std::move(*handle));
}

// Opens a child folder or a folder by path, refusing a link (reparse point) and anything else.
std::expected<Directory, IoError> folder_only(Handle handle) {
    const auto bits = windows::file_attribute_bits(handle.get());
    if (!bits) return std::unexpected(bits.error());
    if ((*bits & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return std::unexpected(reparse_point_refused());
    if ((*bits & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return std::unexpected(IoError::raised(IoErrorKind::NotADirectory, "not a folder"));
    }
    return Directory(handle.release());
}

// Deletes what `handle` holds unless it is a real folder (a link to one goes, as on Linux).
std::expected<void, IoError> delete_unless_folder(HANDLE handle) {
    const auto bits = windows::file_attribute_bits(handle);
    if (!bits) return std::unexpected(bits.error());
    if ((*bits & FILE_ATTRIBUTE_DIRECTORY) != 0 && (*bits & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return std::unexpected(IoError::raised(IoErrorKind::IsADirectory, "is a folder"));
    }
    return windows::delete_open(handle);
}

}  // namespace

std::expected<NodeAttributes, IoError> own_attributes(const std::filesystem::path& path) {
    auto handle =
        windows::open_path(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
    if (!handle) return std::unexpected(handle.error());
    return windows::attributes_of(handle->get(), true);
}

std::expected<NodeAttributes, IoError> Directory::target_attributes(std::string_view name) const {
    const auto child = plain_name(name);
    if (!child) return std::unexpected(child.error());
    auto handle = open_relative(handle_, *child, FILE_READ_ATTRIBUTES, FILE_OPEN, 0);
    if (!handle) return std::unexpected(nt_error(handle.error()));
    return windows::attributes_of(handle->get(), false);
}

std::expected<NodeAttributes, IoError> target_attributes(const std::filesystem::path& path) {
    auto handle = windows::open_path(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, 0);
    if (!handle) return std::unexpected(handle.error());
    return windows::attributes_of(handle->get(), false);
}

// File

File::~File() {
    if (is_native_handle(handle_)) ::CloseHandle(handle_);
}

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, no_native_handle)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (is_native_handle(handle_)) ::CloseHandle(handle_);
        handle_ = std::exchange(other.handle_, no_native_handle);
    }
    return *this;
}

std::expected<std::size_t, IoError> File::read_some(std::span<std::uint8_t> buffer) {
    DWORD got = 0;
    const auto wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), largest_transfer));
    if (::ReadFile(handle_, buffer.data(), wanted, &got, nullptr)) return got;
    const DWORD error = ::GetLastError();
    // A pipe whose writing end has closed has ended.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
    return std::unexpected(os_error(static_cast<int>(error)));
}

std::expected<void, IoError> File::write_all(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        DWORD put = 0;
        const auto chunk =
            static_cast<DWORD>(std::min<std::size_t>(bytes.size(), largest_transfer));
        if (!::WriteFile(handle_, bytes.data(), chunk, &put, nullptr)) {
            return std::unexpected(last_os_error());
        }
        if (put == 0) {
            return std::unexpected(
                IoError::raised(IoErrorKind::WriteZero, "failed to write whole buffer"));
        }
        bytes = bytes.subspan(put);
    }
    return {};
}

std::expected<void, IoError> File::copy_from(File& source) {
    // Windows copies whole files by name only; an open file's rest goes through the buffer.
    std::vector<std::uint8_t> buffer(copy_buffer_size);
    for (;;) {
        const auto got = source.read_some(buffer);
        if (!got) return std::unexpected(got.error());
        if (*got == 0) return {};
        if (auto written = write_all(std::span(buffer.data(), *got)); !written) return written;
    }
}

std::expected<void, IoError> File::sync() {
    if (!::FlushFileBuffers(handle_)) return std::unexpected(last_os_error());
    return {};
}

std::expected<void, IoError> File::set_modified(FileTime time) {
    // 100-nanosecond ticks since 1601; a time before that cannot be kept.
    constexpr std::int64_t seconds_1601_to_1970 = 11'644'473'600;
    if (time.seconds < -seconds_1601_to_1970) {
        return std::unexpected(IoError::raised(IoErrorKind::InvalidInput, "time before 1601"));
    }
    FILE_BASIC_INFO changed{};  // zero times and attributes: left as they are
    changed.LastWriteTime.QuadPart =
        (time.seconds + seconds_1601_to_1970) * 10'000'000 + time.nanoseconds / 100;
    if (!::SetFileInformationByHandle(handle_, FileBasicInfo, &changed, sizeof changed)) {
        return std::unexpected(last_os_error());
    }
    return {};
}

std::expected<void, IoError> File::set_permissions(std::uint32_t mode) {
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(handle_, FileBasicInfo, &basic, sizeof basic)) {
        return std::unexpected(last_os_error());
    }
    DWORD bits = basic.FileAttributes;
    bits = (mode & 0200) != 0 ? bits & ~DWORD{FILE_ATTRIBUTE_READONLY}
                              : bits | DWORD{FILE_ATTRIBUTE_READONLY};
    FILE_BASIC_INFO changed{};  // zero times: left as they are
    // 0 would mean "unchanged": a file without any other bit is a normal file.
    changed.FileAttributes = bits == 0 ? FILE_ATTRIBUTE_NORMAL : bits;
    if (!::SetFileInformationByHandle(handle_, FileBasicInfo, &changed, sizeof changed)) {
        return std::unexpected(last_os_error());
    }
    return {};
}

std::expected<std::uint64_t, IoError> File::size() const {
    LARGE_INTEGER length{};
    if (!::GetFileSizeEx(handle_, &length)) return std::unexpected(last_os_error());
    return static_cast<std::uint64_t>(length.QuadPart);
}

std::expected<NodeAttributes, IoError> File::attributes() const {
    return windows::attributes_of(handle_, true);
}

std::expected<void, IoError> File::close() {
    const HANDLE handle = std::exchange(handle_, no_native_handle);
    if (!::CloseHandle(handle)) return std::unexpected(last_os_error());
    return {};
}

std::expected<File, IoError> open_regular_file(const std::filesystem::path& path, FileAccess access,
                                               FileCreation creation, std::uint32_t /*mode*/) {
    // Folders open too (backup semantics), so that one is told apart instead of being denied; a
    // final link is opened itself, never followed, and refused.
    auto handle = windows::open_path(path, file_access(access), win32_disposition(creation),
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
    if (!handle) return std::unexpected(handle.error());
    return regular_file_only(std::move(*handle));
}

// Directory

Directory::~Directory() {
    if (is_native_handle(handle_)) ::CloseHandle(handle_);
}

Directory::Directory(Directory&& other) noexcept
    : handle_(std::exchange(other.handle_, no_native_handle)) {}

Directory& Directory::operator=(Directory&& other) noexcept {
    if (this != &other) {
        if (is_native_handle(handle_)) ::CloseHandle(handle_);
        handle_ = std::exchange(other.handle_, no_native_handle);
    }
    return *this;
}

std::expected<Directory, IoError> Directory::open(const std::filesystem::path& path) {
    auto handle = windows::open_path(path, windows::folder_access, OPEN_EXISTING,
                                     FILE_FLAG_OPEN_REPARSE_POINT);
    if (!handle) return std::unexpected(handle.error());
    return folder_only(std::move(*handle));
}

std::expected<NodeAttributes, IoError> Directory::attributes() const {
    return windows::attributes_of(handle_, true);
}

std::expected<Directory, IoError> Directory::open_directory(std::string_view name) const {
    const auto child = plain_name(name);
    if (!child) return std::unexpected(child.error());
    auto handle = open_relative(handle_, *child, windows::folder_access, FILE_OPEN,
                                FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT);
    if (!handle) return std::unexpected(nt_error(handle.error()));
    return folder_only(std::move(*handle));
}

std::expected<void, IoError> Directory::create_directory(std::string_view name,
                                                         std::uint32_t /*mode*/) const {
    const auto child = plain_name(name);
    if (!child) return std::unexpected(child.error());
    auto handle = open_relative(handle_, *child, FILE_LIST_DIRECTORY, FILE_CREATE,
                                FILE_DIRECTORY_FILE, FILE_ATTRIBUTE_NORMAL);
    if (!handle) return std::unexpected(nt_error(handle.error()));
    return {};
}

std::expected<void, IoError> Directory::remove_file(std::string_view name) const {
    const auto child = plain_name(name);
    if (!child) return std::unexpected(child.error());
    auto handle =
        open_relative(handle_, *child, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                      FILE_OPEN, FILE_OPEN_REPARSE_POINT);
    if (!handle) return std::unexpected(nt_error(handle.error()));
    return delete_unless_folder(handle->get());
}

std::expected<void, IoError> Directory::remove_directory(std::string_view name) const {
    const auto child = plain_name(name);
    if (!child) return std::unexpected(child.error());
    auto handle = open_relative(handle_, *child, DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN,
                                FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT);
    if (!handle) return std::unexpected(nt_error(handle.error()));
    // A link to a folder is no folder of this one (Linux's rmdir refuses a link as well).
    const auto bits = windows::file_attribute_bits(handle->get());
    if (!bits) return std::unexpected(bits.error());
    if ((*bits & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return std::unexpected(reparse_point_refused());
    return windows::delete_open(handle->get());
}

std::expected<NodeAttributes, IoError> Directory::own_attributes(std::string_view name) const {
    const auto child = plain_name(name);
    if (!child) return std::unexpected(child.error());
    auto handle =
        open_relative(handle_, *child, FILE_READ_ATTRIBUTES, FILE_OPEN, FILE_OPEN_REPARSE_POINT);
    if (!handle) return std::unexpected(nt_error(handle.error()));
    return windows::attributes_of(handle->get(), true);
}

std::expected<File, IoError> Directory::open_regular_file(std::string_view name, FileAccess access,
                                                          FileCreation creation,
                                                          std::uint32_t /*mode*/) const {
    return open_child_regular(handle_, name, file_access(access), nt_disposition(creation),
                              windows::share_all);
}

std::expected<File, IoError> Directory::open_program(std::string_view name) const {
    // Shared for reading alone: the system opens the file again to start it, which reading
    // allows, and nothing may write, rename or delete it (or move a folder above it) meanwhile.
    return open_child_regular(handle_, name, file_access(FileAccess::Read), FILE_OPEN,
                              FILE_SHARE_READ);
}

std::expected<void, IoError> Directory::rename(std::string_view from_name,
                                               const Directory& to_folder,
                                               std::string_view to_name) const {
    const auto from = plain_name(from_name);
    if (!from) return std::unexpected(from.error());
    const auto to = plain_name(to_name);
    if (!to) return std::unexpected(to.error());
    auto source = open_relative(handle_, *from, DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN,
                                FILE_OPEN_REPARSE_POINT);
    if (!source) return std::unexpected(nt_error(source.error()));
    return windows::rename_open(source->get(), to_folder.handle_, *to, true);
}

std::expected<void, IoError> Directory::sync() const {
    if (::FlushFileBuffers(handle_)) return {};
    if (::GetLastError() != ERROR_ACCESS_DENIED) return std::unexpected(last_os_error());
    // Only a handle that may write flushes; this one may list only.
    Handle writable(
        ::ReOpenFile(handle_, GENERIC_WRITE, windows::share_all, FILE_FLAG_BACKUP_SEMANTICS));
    if (writable.get() == INVALID_HANDLE_VALUE) {
        (void)writable.release();
        return std::unexpected(last_os_error());
    }
    if (!::FlushFileBuffers(writable.get())) return std::unexpected(last_os_error());
    return {};
}

std::expected<std::vector<ListedEntry>, IoError> Directory::listed_entries() const {
    // Restarting the query makes every listing start from the beginning. The query reports every
    // entry's kind, so no entry fails on its own; a later query that fails takes the place of what
    // it could not read and ends the listing, as a failed read does on Linux.
    std::vector<std::uint64_t> buffer(64 * 1024 / sizeof(std::uint64_t));
    std::vector<ListedEntry> result;
    auto kind = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!::GetFileInformationByHandleEx(handle_, kind, buffer.data(),
                                            static_cast<DWORD>(buffer.size() * sizeof buffer[0]))) {
            if (::GetLastError() == ERROR_NO_MORE_FILES) break;
            if (kind == FileIdBothDirectoryRestartInfo) return std::unexpected(last_os_error());
            result.push_back(std::unexpected(last_os_error()));
            break;
        }
        kind = FileIdBothDirectoryInfo;
        const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
        for (;;) {
            const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes);
            const std::wstring_view wide(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (wide != L"." && wide != L"..") {
                const DWORD bits = entry->FileAttributes;
                NodeType type = NodeType::Regular;
                if ((bits & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
                    type = NodeType::Symlink;
                } else if ((bits & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                    type = NodeType::Directory;
                }
                result.push_back(DirectoryEntry{windows::utf8_from_wide(wide), type});
            }
            if (entry->NextEntryOffset == 0) break;
            bytes += entry->NextEntryOffset;
        }
    }
    return result;
}

std::expected<void, IoError> sync_directory(const std::filesystem::path& path) {
    // Links are followed here: a rename through a linked folder changed the folder it points to.
    auto handle = windows::open_path(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, OPEN_EXISTING, 0);
    if (!handle) return std::unexpected(handle.error());
    const auto bits = windows::file_attribute_bits(handle->get());
    if (!bits) return std::unexpected(bits.error());
    if ((*bits & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return std::unexpected(IoError::raised(IoErrorKind::NotADirectory, "not a folder"));
    }
    if (!::FlushFileBuffers(handle->get())) return std::unexpected(last_os_error());
    return {};
}

std::expected<void, IoError> remove_file(const std::filesystem::path& path) {
    auto handle = windows::open_path(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                     OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
    if (!handle) return std::unexpected(handle.error());
    return delete_unless_folder(handle->get());
}

std::expected<void, IoError> rename_replace(const std::filesystem::path& from,
                                            const std::filesystem::path& to) {
    if (auto moved = windows::move_replacing(from, to); !moved) return moved;
    // The move went through to the disk; the folder's own flush is what Linux asks for as well.
    return sync_directory(detail::folder_of(to));
}

std::expected<LockAttempt, IoError> try_lock_exclusive(File& file) {
    OVERLAPPED whole{};  // from offset 0, for 2^64 - 1 bytes
    if (::LockFileEx(file.native_handle(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                     MAXDWORD, MAXDWORD, &whole)) {
        return LockAttempt::Acquired;
    }
    if (::GetLastError() == ERROR_LOCK_VIOLATION) return LockAttempt::Busy;
    return std::unexpected(last_os_error());
}

std::expected<void, IoError> unlock_file(File& file) {
    OVERLAPPED whole{};
    if (!::UnlockFileEx(file.native_handle(), 0, MAXDWORD, MAXDWORD, &whole)) {
        return std::unexpected(last_os_error());
    }
    return {};
}

}  // namespace tamsel::platform
