#include <fcntl.h>
#include <stdio.h>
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

}  // namespace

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
    return move_by_link(from_folder, from_name, to_folder, to_name);
}

}  // namespace tamsel::platform
