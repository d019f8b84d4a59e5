/*
 * Checks the error type of the Java runtime code: a kind, its fixed or borrowed text, and for some
 * kinds the failure underneath. Factories build the values, pointer accessors show the wrapped
 * failure, the take functions hand it over, and clone() duplicates it. Many checks rest on
 * equality between errors, which must therefore tell payloads apart as well as kinds.
 */
#include "java_runtime/java_runtime_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string_view>
#include <type_traits>

#include "platform/os_error.hpp"

namespace tamsel::java_runtime {
namespace {

using distribution::InstallError;
using game_folder::FolderError;
using platform::IoError;
using platform::IoErrorKind;
using platform::os_error;

// With no copy constructor, a second value has to be asked for through clone(). The move must not
// throw.
static_assert(!std::is_copy_constructible_v<JavaRuntimeError>);
static_assert(std::is_nothrow_move_constructible_v<JavaRuntimeError>);

// Holds a factory instead of an error, so the test makes its own value from each row.
struct Row {
    JavaRuntimeError (*make)();
    std::string_view text;
};

// The cases that carry no installer or file-system failure, in declaration order after Install.
const Row plain_rows[] = {
    {JavaRuntimeError::invalid_runtime_id, "Java runtime identifier is invalid"},
    {JavaRuntimeError::archive_not_verified, "Java archive is not a verified Java artifact"},
    {JavaRuntimeError::archive_invalid, "Java archive is invalid or unsupported"},
    {JavaRuntimeError::archive_limits, "Java archive exceeds extraction limits"},
    {JavaRuntimeError::unsafe_path, "Java archive contains an unsafe path or node"},
    {JavaRuntimeError::already_exists, "Java runtime already exists"},
    {JavaRuntimeError::invalid_metadata, "Java runtime metadata is invalid"},
    {JavaRuntimeError::unexpected_runtime, "Java runtime is not Windows x64 Java 21 Temurin"},
    {JavaRuntimeError::publisher_signature,
     "Java runtime publisher signature is missing, untrusted, or unexpected"},
    {JavaRuntimeError::self_check_timeout, "Java runtime self-check timed out"},
    {JavaRuntimeError::self_check_failed, "Java runtime self-check failed"},
    {JavaRuntimeError::unsupported_platform,
     "Java runtime verification is unsupported on this platform"},
};

TEST(JavaRuntimeError, PlainCasesTellTheirTextInDeclarationOrder) {
    for (std::size_t i = 0; i < std::size(plain_rows); ++i) {
        JavaRuntimeError error = plain_rows[i].make();
        // Install is 0, so row 0 must have kind 1 and the last of the twelve rows kind 12. A plain
        // kind added to the enum needs its row at the same position, and kinds with a payload have
        // to stay out of this range.
        EXPECT_EQ(static_cast<std::size_t>(error.kind()), i + 1);
        EXPECT_EQ(error.to_string(), plain_rows[i].text);
    }
}

// A self-check that never ran reads as a failed one, and is told apart only where it matters.
TEST(JavaRuntimeError, ASelfCheckThatNeverRanReadsAsAFailedOne) {
    const auto never_ran = JavaRuntimeError::self_check_not_run();
    EXPECT_EQ(never_ran.kind(), JavaRuntimeError::Kind::SelfCheckFailed);
    EXPECT_EQ(never_ran.to_string(), "Java runtime self-check failed");
    EXPECT_TRUE(never_ran.self_check_never_ran());
    EXPECT_FALSE(JavaRuntimeError::self_check_failed().self_check_never_ran());
    // Kind and text are the same for both, so equality has to take in whether the check ran.
    EXPECT_NE(never_ran, JavaRuntimeError::self_check_failed());
}

TEST(JavaRuntimeError, ArchiveOperationShowsItsOwnTextNotTheReaders) {
    // The reader's code and message are stored with the error, but the message stays out of
    // to_string().
    JavaRuntimeError error = JavaRuntimeError::archive_operation({21, "Zip archive inconsistent"});
    EXPECT_EQ(error.kind(), JavaRuntimeError::Kind::ArchiveOperation);
    ASSERT_NE(error.archive_error(), nullptr);
    EXPECT_EQ(error.archive_error()->code, 21);
    EXPECT_EQ(error.to_string(), "Java archive operation failed");
}

TEST(JavaRuntimeError, FilesystemHoldsTheFailureBehindItsOwnText) {
    const JavaRuntimeError error = JavaRuntimeError::filesystem(os_error(ENOENT));
    EXPECT_EQ(error.kind(), JavaRuntimeError::Kind::Filesystem);
    EXPECT_EQ(error.to_string(), "Java runtime filesystem operation failed");
    ASSERT_NE(error.io_error(), nullptr);
    // The wrapped error is compared as a whole, so the system's code has to survive and not just
    // the fact of a failure.
    EXPECT_EQ(*error.io_error(), os_error(ENOENT));
}

TEST(JavaRuntimeError, InstallShowsTheInstallerError) {
    // Factories again, so that make() can give a fresh value for each comparison after the first
    // has gone into install(). The lambda supplies the argument that io() needs, and converts to a
    // function pointer because it captures nothing.
    InstallError (*const cases[])() = {
        InstallError::reparse_point,
        InstallError::insufficient_disk_space,
        [] { return InstallError::io(os_error(ENOENT)); },
        InstallError::cancelled,
    };
    for (const auto make : cases) {
        const JavaRuntimeError error = JavaRuntimeError::install(make());
        EXPECT_EQ(error.kind(), JavaRuntimeError::Kind::Install);
        EXPECT_EQ(error.to_string(), make().to_string());
        ASSERT_NE(error.install_error(), nullptr);
        EXPECT_EQ(*error.install_error(), make());
    }
}

// The game directory's failures show their own texts, which are the installer's for the same
// failure, and are held apart from an installer error of the same text.
TEST(JavaRuntimeError, FolderShowsTheFolderErrorsText) {
    const FolderError cases[] = {
        FolderError::unsafe_path(),
        FolderError::io_error(os_error(ENOENT)),
        FolderError::unsafe_root(),
        FolderError::disk_space_unknown(),
        FolderError::insufficient_disk_space(),
    };
    for (const auto& held : cases) {
        const JavaRuntimeError error = JavaRuntimeError::folder(held);
        EXPECT_EQ(error.kind(), JavaRuntimeError::Kind::Folder);
        EXPECT_EQ(error.to_string(), held.to_string());
        ASSERT_NE(error.folder_error(), nullptr);
        EXPECT_EQ(*error.folder_error(), held);
        EXPECT_EQ(error.install_error(), nullptr);
        // This holds even for the case that wraps an ENOENT: the system error belongs to the
        // folder failure, and io_error() does not reach into it.
        EXPECT_EQ(error.io_error(), nullptr);
    }
    EXPECT_NE(JavaRuntimeError::folder(FolderError::unsafe_path()),
              JavaRuntimeError::install(InstallError::reparse_point()));
}

TEST(JavaRuntimeError, TakeInstallErrorGivesTheWrappedValueOnlyForInstall) {
    EXPECT_EQ(
        JavaRuntimeError::install(InstallError::transport("p", "h", "r")).take_install_error(),
        InstallError::transport("p", "h", "r"));
    // A kind without a payload gives nullopt, and so does a folder failure: it is not turned into
    // an installer error.
    EXPECT_EQ(JavaRuntimeError::self_check_failed().take_install_error(), std::nullopt);
    EXPECT_EQ(JavaRuntimeError::folder(FolderError::unsafe_path()).take_install_error(),
              std::nullopt);
}

TEST(JavaRuntimeError, TakeFolderErrorGivesTheWrappedValueOnlyForFolder) {
    EXPECT_EQ(JavaRuntimeError::folder(FolderError::io_error(os_error(EXDEV))).take_folder_error(),
              FolderError::io_error(os_error(EXDEV)));
    EXPECT_EQ(JavaRuntimeError::install(InstallError::reparse_point()).take_folder_error(),
              std::nullopt);
    // The same EXDEV held directly as a Filesystem error is no folder failure, so nothing is
    // given.
    EXPECT_EQ(JavaRuntimeError::filesystem(os_error(EXDEV)).take_folder_error(), std::nullopt);
}

// Covers each kind that carries a payload, a plain kind, and the self-check that never ran, whose
// clone would compare unequal if that mark were lost.
TEST(JavaRuntimeError, CloneKeepsEveryPayload) {
    const JavaRuntimeError errors[] = {
        JavaRuntimeError::install(InstallError::server_unavailable(503)),
        JavaRuntimeError::filesystem(os_error(EXDEV)),
        JavaRuntimeError::archive_operation({19, "Not a zip archive"}),
        JavaRuntimeError::folder(FolderError::io_error(os_error(ENOSPC))),
        JavaRuntimeError::already_exists(),
        JavaRuntimeError::self_check_not_run(),
    };
    for (const auto& error : errors) EXPECT_EQ(error.clone(), error);
    // Two errors of one kind with different system codes must differ; otherwise the clone checks
    // above could pass with the payload lost.
    EXPECT_NE(JavaRuntimeError::filesystem(os_error(EXDEV)),
              JavaRuntimeError::filesystem(os_error(ENOENT)));
}

}  // namespace
}  // namespace tamsel::java_runtime
