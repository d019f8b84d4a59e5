/*
 * Turns a failure's class into a printable name and joins that name, the message and the system
 * number into one line of text. The names are looked up by the class's numeric value, so table and
 * enumeration must change together. Failures raised by the launcher carry no number, which
 * shortens their text.
 */
#include "platform/io_error.hpp"

#include <array>
#include <utility>

namespace tamsel::platform {

namespace {

// Indexed by IoErrorKind; the order of the enumeration.
constexpr std::array<std::string_view, io_error_kind_count> kind_names{
    "NotFound",
    "PermissionDenied",
    "ConnectionRefused",
    "ConnectionReset",
    "HostUnreachable",
    "NetworkUnreachable",
    "ConnectionAborted",
    "NotConnected",
    "AddrInUse",
    "AddrNotAvailable",
    "NetworkDown",
    "BrokenPipe",
    "AlreadyExists",
    "WouldBlock",
    "NotADirectory",
    "IsADirectory",
    "DirectoryNotEmpty",
    "ReadOnlyFilesystem",
    "FilesystemLoop",
    "StaleNetworkFileHandle",
    "InvalidInput",
    "InvalidData",
    "TimedOut",
    "WriteZero",
    "StorageFull",
    "NotSeekable",
    "QuotaExceeded",
    "FileTooLarge",
    "ResourceBusy",
    "ExecutableFileBusy",
    "Deadlock",
    "CrossesDevices",
    "TooManyLinks",
    "InvalidFilename",
    "ArgumentListTooLong",
    "Interrupted",
    "Unsupported",
    "UnexpectedEof",
    "OutOfMemory",
    "InProgress",
    "Other",
    "Uncategorized",
};

// Uncategorized is 41, so the count must be 42. This does not check the table: a name left out
// shifts the later ones and leaves an empty last entry.
static_assert(static_cast<std::size_t>(IoErrorKind::Uncategorized) + 1 == io_error_kind_count);

}  // namespace

std::string_view to_string(IoErrorKind kind) {
    const auto index = static_cast<std::size_t>(kind);
    // A value outside the enumeration can only come from a cast; it still needs a printable name.
    return index < kind_names.size() ? kind_names[index] : kind_names.back();
}

std::string IoError::to_string() const {
    // Qualified because the member to_string hides the free function here.
    std::string text(platform::to_string(kind));
    if (!message.empty()) {
        text += ": ";
        text += message;
    }
    // Tests for presence, not value, so a stored 0 is printed too.
    if (os_code) {
        text += " (os error ";
        text += std::to_string(*os_code);
        text += ')';
    }
    return text;
}

IoError IoError::raised(IoErrorKind kind, std::string message) {
    return IoError{kind, std::nullopt, std::move(message)};
}

}  // namespace tamsel::platform
