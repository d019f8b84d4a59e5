/*
 * Checks how Linux errno values become an IoErrorKind and a whole IoError. A table pairs numbers
 * with the expected kinds; a second test builds errors from a number passed in and from errno
 * itself. The kind is what callers can branch on, while os_code keeps the exact number.
 */
#include "platform/os_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace tamsel::platform {
namespace {

TEST(IoErrorKindFromOsCode, ClassesLinuxErrors) {
    using enum IoErrorKind;
    // Several numbers may share a kind: EACCES and EPERM both give PermissionDenied, so the number
    // cannot be recovered from the kind. The last four rows pin the fallback: 0, -1 and errors
    // without a kind of their own give Uncategorized.
    const std::vector<std::pair<int, IoErrorKind>> table = {
        {ENOENT, NotFound},
        {EACCES, PermissionDenied},
        {EPERM, PermissionDenied},
        {EEXIST, AlreadyExists},
        {ENOTDIR, NotADirectory},
        {EISDIR, IsADirectory},
        {ENOTEMPTY, DirectoryNotEmpty},
        {EROFS, ReadOnlyFilesystem},
        {ELOOP, FilesystemLoop},
        {ESTALE, StaleNetworkFileHandle},
        {EINVAL, InvalidInput},
        {ETIMEDOUT, TimedOut},
        {ENOSPC, StorageFull},
        {ESPIPE, NotSeekable},
        {EDQUOT, QuotaExceeded},
        {EFBIG, FileTooLarge},
        {EBUSY, ResourceBusy},
        {ETXTBSY, ExecutableFileBusy},
        {EDEADLK, Deadlock},
        {EXDEV, CrossesDevices},
        {EMLINK, TooManyLinks},
        {ENAMETOOLONG, InvalidFilename},
        {E2BIG, ArgumentListTooLong},
        {EINTR, Interrupted},
        {ENOSYS, Unsupported},
        {EOPNOTSUPP, Unsupported},
        {ENOMEM, OutOfMemory},
        {EINPROGRESS, InProgress},
        {EAGAIN, WouldBlock},
        {EWOULDBLOCK, WouldBlock},
        {EPIPE, BrokenPipe},
        {ECONNREFUSED, ConnectionRefused},
        {ECONNRESET, ConnectionReset},
        {ECONNABORTED, ConnectionAborted},
        {ENOTCONN, NotConnected},
        {EHOSTUNREACH, HostUnreachable},
        {ENETUNREACH, NetworkUnreachable},
        {ENETDOWN, NetworkDown},
        {EADDRINUSE, AddrInUse},
        {EADDRNOTAVAIL, AddrNotAvailable},
        {0, Uncategorized},
        {EBADF, Uncategorized},
        {EMFILE, Uncategorized},
        {-1, Uncategorized},
    };
    for (const auto& [err, kind] : table) {
        // Comparing names rather than enumerators makes a mismatch print readable kinds.
        EXPECT_EQ(to_string(io_error_kind_from_os_code(err)), to_string(kind)) << "errno " << err;
    }
}

TEST(OsError, SystemFailuresKeepTheirNumber) {
    const IoError denied = os_error(EACCES);
    EXPECT_EQ(denied.kind, IoErrorKind::PermissionDenied);
    EXPECT_EQ(denied.os_code, EACCES);
    EXPECT_TRUE(denied.message.empty());

    // last_os_error takes its number from errno, so no call that could change errno may come
    // between this assignment and the check.
    errno = ENOTEMPTY;
    EXPECT_EQ(last_os_error(), os_error(ENOTEMPTY));
}

}  // namespace
}  // namespace tamsel::platform
