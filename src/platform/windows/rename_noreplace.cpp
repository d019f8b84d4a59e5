// The Native API renames without replacing by itself (the target name must be free), so no
// fallback is ever needed: move_unless_taken is the same rename, and move_by_link stays for its
// own callers.
#include "platform/rename.hpp"

#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/windows/win32_files.hpp"

namespace tamsel::platform {

namespace {

using windows::nt_error;
using windows::open_relative;
using windows::plain_name;

// FILE_LINK_INFORMATION has FILE_RENAME_INFORMATION's layout.
std::expected<void, IoError> link_open(HANDLE handle, HANDLE root, std::wstring_view name) {
    // The record ends in a variable-length name, so it lives in a byte buffer of the header plus
    // the name plus one unit. The vector zeroes it, which leaves a NUL after the name. For "a.txt"
    // that is 12 bytes past the name's offset, while the length field says 10, since it leaves the
    // NUL out.
    std::vector<std::byte> bytes(offsetof(FILE_LINK_INFORMATION, FileName) +
                                 (name.size() + 1) * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_LINK_INFORMATION*>(bytes.data());
    info->ReplaceIfExists = FALSE;
    info->RootDirectory = root;
    info->FileNameLength = static_cast<ULONG>(name.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, name.data(), name.size() * sizeof(wchar_t));
    IO_STATUS_BLOCK io{};
    const NTSTATUS status = ::NtSetInformationFile(
        handle, &io, info, static_cast<ULONG>(bytes.size()), FileLinkInformation);
    if (!NT_SUCCESS(status)) return std::unexpected(nt_error(status));
    return {};
}

std::expected<void, IoError> delete_child(HANDLE folder, std::wstring_view name) {
    // Opened as a reparse point, so that deleting a symbolic link removes the link and not the
    // file it leads to.
    auto handle = open_relative(folder, name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                FILE_OPEN, FILE_OPEN_REPARSE_POINT);
    if (!handle) return std::unexpected(nt_error(handle.error()));
    return windows::delete_open(handle->get());
}

}  // namespace

// Gives the file its new name first and removes the old one second, so a stop between the two
// steps leaves it under both names and never under none.
std::expected<void, IoError> move_by_link(const Directory& from_folder, std::string_view from_name,
                                          const Directory& to_folder, std::string_view to_name) {
    // Both names are checked before anything is opened, so a bad target name fails with the source
    // untouched.
    const auto from = plain_name(from_name);
    if (!from) return std::unexpected(from.error());
    const auto to = plain_name(to_name);
    if (!to) return std::unexpected(to.error());
    {
        // This handle lives in its own block, so it is closed before the old name is deleted: a
        // plain Windows deletion takes effect only when the last handle to the file is closed.
        auto source = open_relative(from_folder.native_handle(), *from, FILE_READ_ATTRIBUTES,
                                    FILE_OPEN, FILE_OPEN_REPARSE_POINT);
        if (!source) return std::unexpected(nt_error(source.error()));
        // Never replaces: a taken name fails with AlreadyExists.
        if (auto linked = link_open(source->get(), to_folder.native_handle(), *to); !linked) {
            return linked;
        }
    }
    if (auto removed = delete_child(from_folder.native_handle(), *from); !removed) {
        // The same file under two names is a copy nobody asked for; the old name still holds it.
        (void)delete_child(to_folder.native_handle(), *to);
        // The caller gets the error of the failed removal, whether or not the new name could be
        // taken back.
        return removed;
    }
    return {};
}

std::expected<void, IoError> rename_no_replace(const Directory& from_folder,
                                               std::string_view from_name,
                                               const Directory& to_folder,
                                               std::string_view to_name) {
    const auto from = plain_name(from_name);
    if (!from) return std::unexpected(from.error());
    const auto to = plain_name(to_name);
    if (!to) return std::unexpected(to.error());
    // A rename through a handle needs DELETE access on it, which reading attributes alone would
    // not give. A symbolic link is moved as itself.
    auto source = open_relative(from_folder.native_handle(), *from, DELETE | FILE_READ_ATTRIBUTES,
                                FILE_OPEN, FILE_OPEN_REPARSE_POINT);
    if (!source) return std::unexpected(nt_error(source.error()));
    // With false, a taken target name fails the call, and rename_open does not go on to its
    // replacing POSIX rename.
    return windows::rename_open(source->get(), to_folder.native_handle(), *to, false);
}

std::expected<void, IoError> move_unless_taken(const Directory& from_folder,
                                               std::string_view from_name,
                                               const Directory& to_folder,
                                               std::string_view to_name) {
    return rename_no_replace(from_folder, from_name, to_folder, to_name);
}

}  // namespace tamsel::platform
