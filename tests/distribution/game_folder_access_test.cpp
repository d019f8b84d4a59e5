#include "distribution/game_folder_access.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <string_view>
#include <type_traits>

#include "platform/os_error.hpp"

namespace tamsel::distribution {
namespace {

using game_folder::FolderError;

// Every kind of the game directory's failures becomes the installer's error it stands for, with
// the same text, so a failure shows the same whichever of the two carries it.
TEST(FolderInstallError, EachKindBecomesTheInstallersErrorWithTheSameText) {
    struct Row {
        std::string_view what;
        FolderError error;
        InstallError::Kind kind;
    };
    const Row rows[] = {
        {"unsafe path", FolderError::unsafe_path(), InstallError::Kind::ReparsePoint},
        {"system failure", FolderError::io_error(platform::os_error(EACCES)),
         InstallError::Kind::Io},
        {"unsafe root", FolderError::unsafe_root(), InstallError::Kind::UnsafeRoot},
        {"free space unknown", FolderError::disk_space_unknown(),
         InstallError::Kind::DiskSpaceUnknown},
        {"free space too small", FolderError::insufficient_disk_space(),
         InstallError::Kind::InsufficientDiskSpace},
    };
    // A kind added after the last one needs its row here.
    static_assert(static_cast<std::size_t>(FolderError::Kind::InsufficientDiskSpace) + 1 ==
                  std::extent_v<decltype(rows)>);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const InstallError converted = folder_install_error(row.error);
        EXPECT_EQ(converted.kind(), row.kind);
        EXPECT_EQ(converted.to_string(), row.error.to_string());
        EXPECT_FALSE(converted.to_string().empty());
    }
}

// The system's failure travels unchanged: its class and number decide the launcher error shown.
TEST(FolderInstallError, AnIoFailureKeepsTheSystemsError) {
    const auto held = platform::os_error(ENOSPC);
    const InstallError converted = folder_install_error(FolderError::io_error(held));
    ASSERT_NE(converted.io_error(), nullptr);
    EXPECT_EQ(*converted.io_error(), held);
}

}  // namespace
}  // namespace tamsel::distribution
