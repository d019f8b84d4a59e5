/*
 * Checks the text, payload and user-facing conversion of JavaRuntimeError. Each error is built by
 * a named constructor, inspected through kind(), to_string() and the payload accessors, and then
 * moved into CommandError::from_java_runtime_error, which decides the code shown. Plain and
 * archive failures become TMS-INSTALL-0108 with their own text in brackets, file-system failures
 * become 0107, and a wrapped installer error keeps the code it would have by itself. Inspection
 * has to come before the conversion, because the conversion takes the error over.
 */
#include "errors/java_runtime_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string_view>
#include <type_traits>

#include "errors/command_error.hpp"

namespace tamsel::errors {
namespace {

// Copying has to be asked for through clone(), so handing an error on needs std::move. The move
// must not throw, which lets containers and result types relocate errors without a failure path.
static_assert(!std::is_copy_constructible_v<JavaRuntimeError>);
static_assert(std::is_nothrow_move_constructible_v<JavaRuntimeError>);

// Holds a constructor function instead of a finished error: the table is const and the type cannot
// be copied, so an error stored here could not be moved out for the conversion.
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

TEST(JavaRuntimeError, PlainCasesBecomeJavaRuntimePreparationFailures) {
    for (std::size_t i = 0; i < std::size(plain_rows); ++i) {
        JavaRuntimeError error = plain_rows[i].make();
        // Install is kind 0, so row 0 must be kind 1 and the twelfth row kind 12. Reordering the
        // enum or the table breaks this match.
        EXPECT_EQ(static_cast<std::size_t>(error.kind()), i + 1);
        EXPECT_EQ(error.to_string(), plain_rows[i].text);
        EXPECT_EQ(CommandError::from_java_runtime_error(std::move(error)).display(),
                  std::string("TMS-INSTALL-0108: Java runtime preparation failed (") +
                      std::string(plain_rows[i].text) + ")");
    }
}

// The archive reader's code stays available through archive_error(), but its message, "Zip archive
// inconsistent", appears in neither the error's text nor the command's.
TEST(JavaRuntimeError, ArchiveOperationShowsItsOwnTextNotTheReaders) {
    JavaRuntimeError error = JavaRuntimeError::archive_operation({21, "Zip archive inconsistent"});
    EXPECT_EQ(error.kind(), JavaRuntimeError::Kind::ArchiveOperation);
    ASSERT_NE(error.archive_error(), nullptr);
    EXPECT_EQ(error.archive_error()->code, 21);
    EXPECT_EQ(error.to_string(), "Java archive operation failed");
    EXPECT_EQ(CommandError::from_java_runtime_error(std::move(error)).display(),
              "TMS-INSTALL-0108: Java runtime preparation failed (Java archive operation failed)");
}

TEST(JavaRuntimeError, FilesystemBecomesTheLocalFilesystemError) {
    JavaRuntimeError error = JavaRuntimeError::filesystem(IoError::from_os(ENOENT));
    EXPECT_EQ(error.kind(), JavaRuntimeError::Kind::Filesystem);
    EXPECT_EQ(error.to_string(), "Java runtime filesystem operation failed");
    const std::string shown = CommandError::from_java_runtime_error(std::move(error)).display();
    // ENOENT is 2, which gives both parts in the brackets: the kind NotFound and the number as
    // Some(2).
    EXPECT_EQ(shown,
              "TMS-INSTALL-0107: local filesystem operation failed (kind=NotFound, os=Some(2))");
    EXPECT_EQ(shown.find("Java runtime filesystem operation failed"), std::string::npos);

    // Without a system number the same format prints os=None, and the raised message "path is a
    // directory" is not shown.
    EXPECT_EQ(CommandError::from_java_runtime_error(
                  JavaRuntimeError::filesystem(
                      IoError::raised(IoErrorKind::InvalidInput, "path is a directory")))
                  .display(),
              "TMS-INSTALL-0107: local filesystem operation failed (kind=InvalidInput, os=None)");
}

TEST(JavaRuntimeError, InstallShowsAndConvertsAsTheInstallerError) {
    struct Case {
        InstallError (*make)();
        std::string_view command;
    };
    const Case cases[] = {
        {InstallError::reparse_point,
         "TMS-INSTALL-0101: managed game directory or filesystem is unsafe"},
        {InstallError::insufficient_disk_space,
         "TMS-INSTALL-0105: free disk space is unavailable or insufficient"},
        {[] { return InstallError::io(IoError::from_os(ENOENT)); },
         "TMS-INSTALL-0107: local filesystem operation failed (kind=NotFound, os=Some(2))"},
        {InstallError::cancelled, "TMS-INSTALL-0003: installation was cancelled"},
    };
    // make() is called afresh for each comparison, because install() takes over the value it is
    // given. The expected codes differ from case to case, which shows that the installer error is
    // passed through and not wrapped as 0108.
    for (const auto& c : cases) {
        JavaRuntimeError error = JavaRuntimeError::install(c.make());
        EXPECT_EQ(error.kind(), JavaRuntimeError::Kind::Install);
        EXPECT_EQ(error.to_string(), c.make().to_string());
        // Must stop the test on null, since the next line dereferences the pointer.
        ASSERT_NE(error.install_error(), nullptr);
        EXPECT_EQ(*error.install_error(), c.make());
        EXPECT_EQ(CommandError::from_java_runtime_error(std::move(error)).display(), c.command);
    }
}

TEST(JavaRuntimeError, TakeInstallErrorGivesTheWrappedValueOnlyForInstall) {
    EXPECT_EQ(
        JavaRuntimeError::install(InstallError::transport("p", "h", "r")).take_install_error(),
        InstallError::transport("p", "h", "r"));
    // An error of another kind yields an empty optional, so a caller can try the take without
    // checking kind() first.
    EXPECT_EQ(JavaRuntimeError::self_check_failed().take_install_error(), std::nullopt);
}

TEST(JavaRuntimeError, CloneKeepsEveryPayload) {
    const JavaRuntimeError errors[] = {
        JavaRuntimeError::install(InstallError::server_unavailable(503)),
        JavaRuntimeError::filesystem(IoError::from_os(EXDEV)),
        JavaRuntimeError::archive_operation({19, "Not a zip archive"}),
        JavaRuntimeError::already_exists(),
    };
    for (const auto& error : errors) EXPECT_EQ(error.clone(), error);
    // Shows that equality looks at the payload and not just the kind: both are Filesystem errors
    // and differ only in their cause. Without this, the clone check above could pass even if
    // clone() lost the system number.
    EXPECT_NE(JavaRuntimeError::filesystem(IoError::from_os(EXDEV)),
              JavaRuntimeError::filesystem(IoError::from_os(ENOENT)));
}

}  // namespace
}  // namespace tamsel::errors
