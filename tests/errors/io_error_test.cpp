/*
 * Checks how raw system error numbers are sorted into IoErrorKind values, and how an IoError
 * carries a kind, an optional system number and a message. The first test ties each kind's name to
 * its position; the mapping tests then compare names instead of enum values, so a mismatch prints
 * readable words, and they rely on those names being distinct. Windows codes and errno values need
 * separate tables because one number can mean different things: 17 is CrossesDevices as a Windows
 * code but EEXIST, so AlreadyExists, as a Linux errno. The mappings are called with plain
 * integers, without causing a real system failure.
 */
#include "errors/io_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tamsel::errors {
namespace {

// The cast from index to kind ties the list to the enum's numbering: entry 0 must be NotFound,
// entry 1 PermissionDenied. A kind inserted in the middle shifts the later ones, so its name has
// to go in at the same place here.
TEST(IoErrorKindName, NamesEveryClassInDeclarationOrder) {
    constexpr std::string_view expected[] = {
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
    // Stops the build when a kind is added or removed without changing the list; otherwise the
    // loop, which runs to io_error_kind_count, could read past the end of the array.
    static_assert(std::size(expected) == io_error_kind_count);
    for (std::size_t i = 0; i < io_error_kind_count; ++i) {
        EXPECT_EQ(io_error_kind_name(static_cast<IoErrorKind>(i)), expected[i]) << "index " << i;
    }
}

// One expected kind with the codes that must map to it. A code belongs in one row only, since two
// rows with different kinds could not both pass.
struct WindowsRow {
    std::vector<std::int32_t> codes;
    IoErrorKind kind;
};

TEST(IoErrorKindFromWindowsCode, ClassesEveryListedCode) {
    using enum IoErrorKind;
    const std::vector<WindowsRow> table = {
        {{2, 3, 15, 53, 67}, NotFound},
        {{5, 10013}, PermissionDenied},
        {{8, 14}, OutOfMemory},
        {{17}, CrossesDevices},
        {{19}, ReadOnlyFilesystem},
        {{39, 112}, StorageFull},
        {{80, 183}, AlreadyExists},
        {{87, 10022}, InvalidInput},
        {{109, 232, 10058}, BrokenPipe},
        {{120}, Unsupported},
        {{121, 258, 594, 995, 1053, 1121, 1460, 5910, 7012, 7040, 8014, 8226, 9705, 10060, 13805,
          15402, 15403},
         TimedOut},
        {{123, 161, 206}, InvalidFilename},
        {{132}, NotSeekable},
        {{145}, DirectoryNotEmpty},
        {{170}, ResourceBusy},
        {{223}, FileTooLarge},
        {{267}, NotADirectory},
        {{336}, IsADirectory},
        {{1131}, Deadlock},
        {{1142}, TooManyLinks},
        {{1231, 10051}, NetworkUnreachable},
        {{1232, 10065}, HostUnreachable},
        {{1295, 10069}, QuotaExceeded},
        {{1921}, FilesystemLoop},
        {{10035}, WouldBlock},
        {{10048}, AddrInUse},
        {{10049}, AddrNotAvailable},
        {{10050}, NetworkDown},
        {{10053}, ConnectionAborted},
        {{10054}, ConnectionReset},
        {{10057}, NotConnected},
        {{10061}, ConnectionRefused},
    };
    for (const auto& row : table) {
        for (const auto code : row.codes) {
            EXPECT_EQ(io_error_kind_name(io_error_kind_from_windows_code(code)),
                      io_error_kind_name(row.kind))
                << "code " << code;
        }
    }
}

// Several values sit right beside a classed code, to catch a mapping written as too wide a range:
// 1920 and 1922 surround 1921 (FilesystemLoop), and 15404 follows 15403 (TimedOut). -5 would come
// out as PermissionDenied if the sign were dropped, and INT_MIN and INT_MAX cover the ends of the
// type.
TEST(IoErrorKindFromWindowsCode, LeavesOtherCodesUncategorized) {
    // 32 and 33 (sharing and lock violations) are deliberately not classed.
    for (const std::int32_t code :
         {0, 1, 4, 32, 33, 122, 1920, 1922, 10052, 10062, 15404, -1, -5, INT_MIN, INT_MAX}) {
        EXPECT_EQ(io_error_kind_name(io_error_kind_from_windows_code(code)), "Uncategorized")
            << "code " << code;
    }
}

TEST(IoErrorKindFromErrno, ClassesLinuxErrors) {
    using enum IoErrorKind;
    // A list of pairs may hold the same number twice, which matters because EAGAIN and EWOULDBLOCK
    // are equal on Linux. The last four rows are the fallback: zero, a negative number and two
    // real errors without a kind of their own.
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
        EXPECT_EQ(io_error_kind_name(io_error_kind_from_errno(err)), io_error_kind_name(kind))
            << "errno " << err;
    }
}

TEST(IoError, SystemFailuresKeepTheirNumberAndRaisedOnesHaveNone) {
    const IoError denied = IoError::from_os(EACCES);
    EXPECT_EQ(denied.kind, IoErrorKind::PermissionDenied);
    EXPECT_EQ(denied.os_code, EACCES);
    EXPECT_TRUE(denied.message.empty());

    // last_os_error reads the thread's errno, so it is set immediately before the call; a library
    // call in between could overwrite it.
    errno = ENOTEMPTY;
    EXPECT_EQ(IoError::last_os_error(), IoError::from_os(ENOTEMPTY));

    // An error raised by the program has no system number, so os_code is empty rather than 0, and
    // the message carries the detail that from_os leaves blank.
    const IoError raised = IoError::raised(IoErrorKind::InvalidInput, "path is a directory");
    EXPECT_EQ(raised.kind, IoErrorKind::InvalidInput);
    EXPECT_EQ(raised.os_code, std::nullopt);
    EXPECT_EQ(raised.message, "path is a directory");
}

}  // namespace
}  // namespace tamsel::errors
