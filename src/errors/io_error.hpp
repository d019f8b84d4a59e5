// A failure of the operating system's file, process or socket services: its class and, when the
// system reported one, the system's own error number (errno on Linux, the Win32 code on Windows).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::errors {

// The classes a file-system failure is reported with, in the order the launcher lists them.
enum class IoErrorKind : std::uint8_t {
    NotFound,
    PermissionDenied,
    ConnectionRefused,
    ConnectionReset,
    HostUnreachable,
    NetworkUnreachable,
    ConnectionAborted,
    NotConnected,
    AddrInUse,
    AddrNotAvailable,
    NetworkDown,
    BrokenPipe,
    AlreadyExists,
    WouldBlock,
    NotADirectory,
    IsADirectory,
    DirectoryNotEmpty,
    ReadOnlyFilesystem,
    FilesystemLoop,
    StaleNetworkFileHandle,
    InvalidInput,
    InvalidData,
    TimedOut,
    WriteZero,
    StorageFull,
    NotSeekable,
    QuotaExceeded,
    FileTooLarge,
    ResourceBusy,
    ExecutableFileBusy,
    Deadlock,
    CrossesDevices,
    TooManyLinks,
    InvalidFilename,
    ArgumentListTooLong,
    Interrupted,
    Unsupported,
    UnexpectedEof,
    OutOfMemory,
    InProgress,
    Other,
    Uncategorized,
};

inline constexpr std::size_t io_error_kind_count = 42;

// The class's name as error texts show it ("NotFound", "PermissionDenied", ...).
std::string_view io_error_kind_name(IoErrorKind kind);

// Classes a Win32 error code (pure table; the Windows build uses it, tests run it everywhere).
IoErrorKind io_error_kind_from_windows_code(std::int32_t code);

// Classes a POSIX errno value.
IoErrorKind io_error_kind_from_errno(int err);

struct IoError {
    IoErrorKind kind = IoErrorKind::Other;
    // The operating system's error number when the failure came from the system; absent for a
    // failure raised by the launcher's own checks.
    std::optional<std::int32_t> os_code;
    // A short description for raised failures ("path is a directory"); empty for system errors.
    std::string message;

    // A system failure on this platform, classed by the platform's own table.
    static IoError from_os(int code);
    // The errno of the calling thread, as from_os.
    static IoError last_os_error();
    // A failure raised by the launcher itself: a class and a message, no system number.
    static IoError raised(IoErrorKind kind, std::string message);

    friend bool operator==(const IoError&, const IoError&) = default;
};

}  // namespace tamsel::errors
