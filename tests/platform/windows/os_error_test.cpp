// The system's errors on Windows: GetLastError's codes, classed by the Windows table.
#include "platform/os_error.hpp"

// clang-format off
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "platform/windows_error_code.hpp"

namespace tamsel::platform {
namespace {

TEST(WindowsOsError, ClassesWin32CodesByTheWindowsTable) {
    using enum IoErrorKind;
    // Each row needs both sides right: the kind written here and, below, agreement with the
    // Windows table.
    const std::vector<std::pair<int, IoErrorKind>> table = {
        {ERROR_FILE_NOT_FOUND, NotFound},         {ERROR_PATH_NOT_FOUND, NotFound},
        {ERROR_ACCESS_DENIED, PermissionDenied},  {ERROR_ALREADY_EXISTS, AlreadyExists},
        {ERROR_FILE_EXISTS, AlreadyExists},       {ERROR_DIR_NOT_EMPTY, DirectoryNotEmpty},
        {ERROR_DIRECTORY, NotADirectory},         {ERROR_DISK_FULL, StorageFull},
        {ERROR_SHARING_VIOLATION, Uncategorized}, {ERROR_LOCK_VIOLATION, Uncategorized},
        {ERROR_INVALID_HANDLE, Uncategorized},
    };
    for (const auto& [code, kind] : table) {
        // Compares the names because they read better in a failure than bare enumerators; the code
        // is printed as the loop gives no other sign of the row.
        EXPECT_EQ(to_string(io_error_kind_from_os_code(code)), to_string(kind)) << code;
        // Only ties the two functions together. A kind that is wrong in both passes here and is
        // caught by the line above.
        EXPECT_EQ(io_error_kind_from_os_code(code), io_error_kind_from_windows_code(code));
    }
}

TEST(WindowsOsError, TheLastErrorOfThisThreadKeepsItsNumber) {
    ::SetLastError(ERROR_DIR_NOT_EMPTY);
    // Must directly follow SetLastError, since another system call in between may overwrite this
    // thread's last error.
    const auto error = last_os_error();
    EXPECT_EQ(error.kind, IoErrorKind::DirectoryNotEmpty);
    EXPECT_EQ(error.os_code, ERROR_DIR_NOT_EMPTY);
    EXPECT_TRUE(error.message.empty());
    // With no message the text is built from the kind's name and the number, and
    // ERROR_DIR_NOT_EMPTY is 145.
    EXPECT_EQ(error.to_string(), "DirectoryNotEmpty (os error 145)");
}

}  // namespace
}  // namespace tamsel::platform
