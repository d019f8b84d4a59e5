/*
 * Checks how a studio error is sorted into its kind, which detail it then carries and how it reads
 * as text.
 */
#include "music/studio_error.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace tamsel::music {
namespace {

using platform::IoErrorKind;
using Kind = StudioError::Kind;

TEST(StudioZipError, SystemFailuresAreIoAndTheRestInvalidArchives) {
    // The attached system error decides the kind, not the zip code. With it the result is Io and
    // keeps os_code 5; the case below has none and becomes ArchiveInvalid.
    const auto io = StudioError::from_zip_error(
        {.code = 5,
         .message = "Read error",
         .system = platform::IoError{.kind = IoErrorKind::Other, .os_code = 5, .message = {}}});
    ASSERT_EQ(io.kind(), Kind::Io);
    EXPECT_EQ(io.io_error()->os_code, 5);
    EXPECT_EQ(StudioError::from_zip_error(
                  {.code = 19, .message = "Not a zip archive", .system = std::nullopt})
                  .kind(),
              Kind::ArchiveInvalid);
}

// Only the cases that carry a detail give one, and their text names it.
TEST(StudioError, CarriesTheDetailOfItsCase) {
    const auto folder = StudioError::folder(game_folder::FolderError::unsafe_path());
    // Must stop the test on null, because the next line reads through the pointer.
    ASSERT_NE(folder.folder_error(), nullptr);
    EXPECT_EQ(folder.folder_error()->kind, game_folder::FolderError::Kind::UnsafePath);
    EXPECT_EQ(folder.io_error(), nullptr);
    EXPECT_EQ(folder.to_string(), "Folder (" + folder.folder_error()->to_string() + ")");

    const auto io = StudioError::io(
        platform::IoError{.kind = IoErrorKind::NotFound, .os_code = 2, .message = {}});
    ASSERT_NE(io.io_error(), nullptr);
    EXPECT_EQ(io.folder_error(), nullptr);
    // The message was left empty, so this text comes from the kind and the system's number alone.
    EXPECT_EQ(io.to_string(), "Io (NotFound (os error 2))");

    const auto running = StudioError::already_running();
    EXPECT_EQ(running.folder_error(), nullptr);
    EXPECT_EQ(running.io_error(), nullptr);
    EXPECT_EQ(running.to_string(), "AlreadyRunning");
    EXPECT_NE(running, StudioError::start_failed());
}

}  // namespace
}  // namespace tamsel::music
