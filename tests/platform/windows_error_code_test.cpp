/*
 * Pins the mapping from raw Windows error numbers to IoErrorKind from both sides. One test walks a
 * table of codes that have a kind of their own, the other a list of codes that must end as
 * Uncategorized. The codes are plain numbers, so windows.h is not needed here, and both tests
 * compare the kinds by their to_string names.
 */
#include "platform/windows_error_code.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

namespace tamsel::platform {
namespace {

// Several codes may share one kind: 80 and 183 both give AlreadyExists.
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
            EXPECT_EQ(to_string(io_error_kind_from_windows_code(code)), to_string(row.kind))
                << "code " << code;
        }
    }
}

// Several of these sit right beside listed codes, so a mapping by range would show: 1920 and 1922
// surround 1921, and 15404 follows 15403. -5 must not be taken for 5, which is PermissionDenied.
TEST(IoErrorKindFromWindowsCode, LeavesOtherCodesUncategorized) {
    // 32 and 33 (sharing and lock violations) are deliberately not classed.
    for (const std::int32_t code :
         {0, 1, 4, 32, 33, 122, 1920, 1922, 10052, 10062, 15404, -1, -5, INT_MIN, INT_MAX}) {
        EXPECT_EQ(to_string(io_error_kind_from_windows_code(code)), "Uncategorized")
            << "code " << code;
    }
}

}  // namespace
}  // namespace tamsel::platform
