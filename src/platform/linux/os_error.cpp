/*
 * Turns an errno value into an IoError that holds both a portable kind and the number itself. The
 * switch picks the kind, os_error pairs it with the code, and last_os_error feeds it the calling
 * thread's errno. Callers branch on the kind, as locked_folder.cpp does on NotFound and
 * AlreadyExists, so moving a code to another kind can change what they do.
 */
#include "platform/os_error.hpp"

#include <cerrno>

namespace tamsel::platform {

IoErrorKind io_error_kind_from_os_code(int err) {
    using enum IoErrorKind;
    switch (err) {
        case ENOENT:
            return NotFound;
        case EACCES:
        case EPERM:
            return PermissionDenied;
        case ECONNREFUSED:
            return ConnectionRefused;
        case ECONNRESET:
            return ConnectionReset;
        case EHOSTUNREACH:
            return HostUnreachable;
        case ENETUNREACH:
            return NetworkUnreachable;
        case ECONNABORTED:
            return ConnectionAborted;
        case ENOTCONN:
            return NotConnected;
        case EADDRINUSE:
            return AddrInUse;
        case EADDRNOTAVAIL:
            return AddrNotAvailable;
        case ENETDOWN:
            return NetworkDown;
        case EPIPE:
            return BrokenPipe;
        case EEXIST:
            return AlreadyExists;
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        // Compiled only where the two values differ, since two case labels of equal value do not
        // compile; ENOTSUP below is guarded for the same reason.
        case EWOULDBLOCK:
#endif
            return WouldBlock;
        case ENOTDIR:
            return NotADirectory;
        case EISDIR:
            return IsADirectory;
        case ENOTEMPTY:
            return DirectoryNotEmpty;
        case EROFS:
            return ReadOnlyFilesystem;
        case ELOOP:
            return FilesystemLoop;
        case ESTALE:
            return StaleNetworkFileHandle;
        case EINVAL:
            return InvalidInput;
        case ETIMEDOUT:
            return TimedOut;
        case ENOSPC:
            return StorageFull;
        case ESPIPE:
            return NotSeekable;
        case EDQUOT:
            return QuotaExceeded;
        case EFBIG:
            return FileTooLarge;
        case EBUSY:
            return ResourceBusy;
        case ETXTBSY:
            return ExecutableFileBusy;
        case EDEADLK:
            return Deadlock;
        case EXDEV:
            return CrossesDevices;
        case EMLINK:
            return TooManyLinks;
        case ENAMETOOLONG:
            return InvalidFilename;
        case E2BIG:
            return ArgumentListTooLong;
        case EINTR:
            return Interrupted;
        case ENOSYS:
        case EOPNOTSUPP:
#if ENOTSUP != EOPNOTSUPP
        case ENOTSUP:
#endif
            return Unsupported;
        case ENOMEM:
            return OutOfMemory;
        case EINPROGRESS:
            return InProgress;
        default:
            // EIO, for one, lands here; os_error still keeps its number, so the cause is not lost.
            return Uncategorized;
    }
}

IoError os_error(int code) {
    return IoError{io_error_kind_from_os_code(code), code, {}};
}

IoError last_os_error() {
    // Read errno before any other call can overwrite it: code that must clean up first takes this
    // error beforehand, as move_by_link does ahead of its second unlinkat.
    return os_error(errno);
}

}  // namespace tamsel::platform
