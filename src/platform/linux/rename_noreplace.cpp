#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/linux/plain_name.hpp"
#include "platform/os_error.hpp"
#include "platform/rename.hpp"

namespace tamsel::platform {

namespace {

using detail::check_plain_name;

std::expected<void, IoError> check_names(std::string_view from_name, std::string_view to_name) {
    if (auto plain = check_plain_name(from_name); !plain) return plain;
    return check_plain_name(to_name);
}

bool name_taken(const Directory& folder, const std::string& name) {
    struct stat st {};
    return ::fstatat(folder.native_handle(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

std::expected<void, IoError> move_folder_unless_taken(const Directory& from_folder,
                                                      const std::string& from,
                                                      const Directory& to_folder,
                                                      const std::string& to) {
    struct stat st {};
    if (::fstatat(to_folder.native_handle(), to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        return std::unexpected(os_error(EEXIST));
    }
    if (errno != ENOENT) return std::unexpected(last_os_error());
    // The trailing "/" lets the rename move a folder only: an entry swapped for a file or a link
    // since it was looked at fails (ENOTDIR) instead of replacing what came to the new name. A
    // folder replaces nothing but an empty folder: a file or link there is ENOTDIR, a folder with
    // anything in it ENOTEMPTY.
    const std::string from_folder_only = from + "/";
    if (::renameat(from_folder.native_handle(), from_folder_only.c_str(), to_folder.native_handle(),
                   to.c_str()) == 0) {
        return {};
    }
    const int code = errno;
    if (code == ENOTEMPTY || code == EEXIST || (code == ENOTDIR && name_taken(to_folder, to))) {
        return std::unexpected(os_error(EEXIST));
    }
    return std::unexpected(os_error(code));
}

}  // namespace

std::expected<void, IoError> move_unless_taken(const Directory& from_folder,
                                               std::string_view from_name,
                                               const Directory& to_folder,
                                               std::string_view to_name) {
    if (auto plain = check_names(from_name, to_name); !plain) return plain;
    const std::string from(from_name);
    struct stat st {};
    if (::fstatat(from_folder.native_handle(), from.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::unexpected(last_os_error());
    }
    // Linux never links a folder (EPERM): by link alone, no folder could move on such a volume.
    if (S_ISDIR(st.st_mode)) {
        return move_folder_unless_taken(from_folder, from, to_folder, std::string(to_name));
    }
    return move_by_link(from_folder, from_name, to_folder, to_name);
}

std::expected<void, IoError> move_by_link(const Directory& from_folder, std::string_view from_name,
                                          const Directory& to_folder, std::string_view to_name) {
    if (auto plain = check_names(from_name, to_name); !plain) return plain;
    const std::string from(from_name);
    const std::string to(to_name);
    // linkat never replaces (EEXIST) and, without AT_SYMLINK_FOLLOW, links a link itself.
    if (::linkat(from_folder.native_handle(), from.c_str(), to_folder.native_handle(), to.c_str(),
                 0) != 0) {
        return std::unexpected(last_os_error());
    }
    if (::unlinkat(from_folder.native_handle(), from.c_str(), 0) != 0) {
        const IoError error = last_os_error();
        // The same file under two names is a copy nobody asked for; the old name still holds it.
        (void)::unlinkat(to_folder.native_handle(), to.c_str(), 0);
        return std::unexpected(error);
    }
    return {};
}

std::expected<void, IoError> rename_no_replace(const Directory& from_folder,
                                               std::string_view from_name,
                                               const Directory& to_folder,
                                               std::string_view to_name) {
    if (auto plain = check_names(from_name, to_name); !plain) return plain;
    const std::string from(from_name);
    const std::string to(to_name);
    if (::renameat2(from_folder.native_handle(), from.c_str(), to_folder.native_handle(),
                    to.c_str(), RENAME_NOREPLACE) == 0) {
        return {};
    }
    // EINVAL: the file system does not offer the flag; ENOSYS: the kernel lacks the call.
    if (errno != EINVAL && errno != ENOSYS) return std::unexpected(last_os_error());
    return move_unless_taken(from_folder, from_name, to_folder, to_name);
}

}  // namespace tamsel::platform
