#include "platform/locked_folder.hpp"

#include <sys/file.h>

#include <cerrno>

#include "platform/os_error.hpp"

namespace tamsel::platform {

// flock takes a folder's descriptor as it takes a file's: the lock sits on the folder itself, so
// nothing has to be written into a folder to lock it.
std::expected<LockAttempt, IoError> try_lock_exclusive(Directory& folder) {
    for (;;) {
        if (::flock(folder.native_handle(), LOCK_EX | LOCK_NB) == 0) return LockAttempt::Acquired;
        if (errno == EWOULDBLOCK) return LockAttempt::Busy;
        if (errno != EINTR) return std::unexpected(last_os_error());
    }
}

}  // namespace tamsel::platform
