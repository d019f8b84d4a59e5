// A failure of the operating system's file, process or socket services: its class and, when the
// system reported one, the system's own error number (errno on Linux, the Win32 code on Windows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::platform {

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
std::string_view to_string(IoErrorKind kind);

// Failures the system reports are made by os_error() and last_os_error() (os_error.hpp), which
// class the system's own error numbers.
struct IoError {
    IoErrorKind kind = IoErrorKind::Other;
    // The operating system's error number when the failure came from the system; absent for a
    // failure raised by the launcher's own checks.
    std::optional<std::int32_t> os_code;
    // A short description for raised failures ("path is a directory"); empty for system errors.
    std::string message;

    // A failure raised by the launcher itself: a class and a message, no system number.
    static IoError raised(IoErrorKind kind, std::string message);

    // The class, the message when there is one, and the system's number when there is one:
    // "NotFound (os error 2)", "InvalidInput: not a plain file name". For diagnostics.
    std::string to_string() const;

    friend bool operator==(const IoError&, const IoError&) = default;
};

}  // namespace tamsel::platform
