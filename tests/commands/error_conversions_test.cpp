/*
 * Checks how the errors of the lower layers turn into the launcher errors shown to the page, by
 * converting sample errors and comparing code, text and details. The installer table comes first
 * because others lean on it: folder errors, and Java runtime errors that wrap an installer error,
 * are expected to give the same result as the matching installer case. Several sources share one
 * launcher error, so the tables also record which differences are dropped on the way. The
 * remaining tests cover song files, API kinds, settings, sessions, stored tokens and skins.
 */
#include "commands/error_conversions.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <string>
#include <string_view>

#include "platform/os_error.hpp"

namespace tamsel::commands {
namespace {

using namespace std::chrono_literals;
using distribution::InstallError;
using game_folder::FolderError;
using game_folder::GameDirectoryError;
using java_runtime::JavaRuntimeError;
using platform::IoError;
using platform::IoErrorKind;

// What a transport failure reads like when there is no path, host or reason to show; several
// installer cases end up here.
constexpr std::string_view unclassified =
    "TMS-INSTALL-0104: artifact download transport failed (unclassified transport failure)";

// One installer case and the text it must become. The rows hold a function rather than an error,
// so that each use gets a fresh object it may move from.
struct InstallRow {
    // A plain function pointer: constructors without parameters are named directly, and those with
    // parameters are wrapped in a lambda that captures nothing, as only such a lambda converts to
    // a pointer.
    InstallError (*make)();
    std::string_view command;
};

// Every installer case in declaration order and the launcher error it becomes.
const InstallRow install_rows[] = {
    {InstallError::unsafe_root, "TMS-INSTALL-0101: managed game directory or filesystem is unsafe"},
    {InstallError::reparse_point,
     "TMS-INSTALL-0101: managed game directory or filesystem is unsafe"},
    {InstallError::not_in_manifest,
     "TMS-INSTALL-0103: verified artifact is missing from the local store"},
    {InstallError::size_mismatch,
     "TMS-INSTALL-0102: downloaded file failed size or SHA-256 verification"},
    {InstallError::digest_mismatch,
     "TMS-INSTALL-0102: downloaded file failed size or SHA-256 verification"},
    {InstallError::artifact_missing,
     "TMS-INSTALL-0103: verified artifact is missing from the local store"},
    {InstallError::already_running, "TMS-INSTALL-0002: installation is already running"},
    {InstallError::cancelled, "TMS-INSTALL-0003: installation was cancelled"},
    {InstallError::insecure_url, unclassified},
    {InstallError::unexpected_response, unclassified},
    {[] { return InstallError::server_unavailable(503, 7s); }, unclassified},
    {InstallError::route_timeout, unclassified},
    {InstallError::download_failed, unclassified},
    {[] { return InstallError::transport("client/mods/a.jar", "cdn.example.net", "http-502"); },
     "TMS-INSTALL-0104: artifact download transport failed (path=client/mods/a.jar, "
     "host=cdn.example.net, reason=http-502)"},
    {InstallError::worker_failed, unclassified},
    {InstallError::disk_space_unknown,
     "TMS-INSTALL-0105: free disk space is unavailable or insufficient"},
    {InstallError::insufficient_disk_space,
     "TMS-INSTALL-0105: free disk space is unavailable or insufficient"},
    {InstallError::rollback_failed,
     "TMS-INSTALL-0106: managed installation state or recovery failed"},
    {InstallError::invalid_state,
     "TMS-INSTALL-0106: managed installation state or recovery failed"},
    {[] { return InstallError::io(platform::os_error(EACCES)); },
     "TMS-INSTALL-0107: local filesystem operation failed (kind=PermissionDenied, os=Some(13))"},
};
// Breaks the build when an installer case is added without a row here, so a new case cannot go
// unmapped unnoticed.
static_assert(std::size(install_rows) == InstallError::kind_count);

TEST(InstallErrorConversion, EveryCaseBecomesItsLauncherError) {
    for (std::size_t i = 0; i < std::size(install_rows); ++i) {
        InstallError error = install_rows[i].make();
        // The row's position must equal the numeric kind, so rows have to stay in the order of the
        // enumeration. Together with the size check above, this proves that each kind is covered
        // once. It is read before the error is moved into the conversion.
        ASSERT_EQ(static_cast<std::size_t>(error.kind()), i);
        EXPECT_EQ(to_command_error(std::move(error)).to_string(), install_rows[i].command)
            << "case " << i;
    }
}

// Shows which details survive the conversion: path, host, reason, error kind and system code do,
// while the HTTP status, the retry delay and the message of an I/O error do not.
TEST(InstallErrorConversion, DetailsPassUnchanged) {
    // The elements of a braced list are const and cannot be moved from, hence the clone in the
    // loop.
    for (const auto& error :
         {InstallError::server_unavailable(503), InstallError::server_unavailable(503, 12s)}) {
        EXPECT_EQ(to_command_error(error.clone()).to_string(), unclassified);
    }
    // Empty details are still details. The text keeps its three empty fields and does not fall
    // back to the unclassified form.
    EXPECT_EQ(to_command_error(InstallError::transport("", "", "")).to_string(),
              "TMS-INSTALL-0104: artifact download transport failed (path=, host=, reason=)");
    // An error raised by the program itself has no system code, so os=None is shown, and its
    // message "path is a directory" is left out.
    EXPECT_EQ(to_command_error(InstallError::io(IoError::raised(IoErrorKind::InvalidInput,
                                                                "path is a directory")))
                  .to_string(),
              "TMS-INSTALL-0107: local filesystem operation failed (kind=InvalidInput, os=None)");
}

// Compares the error values and not just their texts, so a difference that the text would hide
// still fails.
TEST(InstallErrorConversion, MatchesTheDirectConstructors) {
    EXPECT_EQ(to_command_error(InstallError::transport("p", "h", "r")),
              CommandError::transport_failed("p", "h", "r"));
    EXPECT_EQ(to_command_error(InstallError::worker_failed()), CommandError::transport_failed());
    EXPECT_EQ(to_command_error(InstallError::io(platform::os_error(2))),
              CommandError::filesystem_failed(IoErrorKind::NotFound, 2));
    // The smallest int is passed on as a real code. A conversion that used some special number to
    // mean "no code" could confuse the two; the next check shows that absence is carried as
    // nullopt.
    EXPECT_EQ(to_command_error(IoError{IoErrorKind::Uncategorized, INT_MIN, {}}),
              CommandError::filesystem_failed(IoErrorKind::Uncategorized, INT_MIN));
    EXPECT_EQ(to_command_error(IoError::raised(IoErrorKind::InvalidInput, "x")),
              CommandError::filesystem_failed(IoErrorKind::InvalidInput, std::nullopt));
}

// Every failure of the game directory's checks and the installer's case it stands for: whichever
// error carries it, it becomes the launcher error that installer case became before.
struct FolderRow {
    // Kept by value and copied for each conversion below, so that one row can go through several
    // carriers.
    FolderError error;
    // Makes the installer error whose launcher error this folder failure must share.
    InstallError (*replaced)();
};
// The pairs are not all namesakes: unsafe_path stands for the installer's reparse_point, while
// unsafe_root has a case of its own name. Both of them end in TMS-INSTALL-0101.
const FolderRow folder_rows[] = {
    {FolderError::unsafe_path(), InstallError::reparse_point},
    {FolderError::io_error(platform::os_error(EACCES)),
     [] { return InstallError::io(platform::os_error(EACCES)); }},
    {FolderError::io_error(IoError::raised(IoErrorKind::InvalidInput, "not a plain file name")),
     [] {
         return InstallError::io(
             IoError::raised(IoErrorKind::InvalidInput, "not a plain file name"));
     }},
    {FolderError::unsafe_root(), InstallError::unsafe_root},
    {FolderError::disk_space_unknown(), InstallError::disk_space_unknown},
    {FolderError::insufficient_disk_space(), InstallError::insufficient_disk_space},
};

// Sends each folder failure alone, inside a Java runtime error and inside a game directory error,
// and expects the same launcher error each time. The wrapper must add no text or code of its own.
TEST(FolderErrorConversion, EveryCarrierGivesTheInstallersLauncherError) {
    for (const auto& row : folder_rows) {
        // Derived through the installer's conversion and not written out, so the expectation
        // follows the table at the top, which pins the actual texts.
        const CommandError expected = to_command_error(row.replaced());
        // Adds the row's expected text to each failure message in this loop, since the checks
        // themselves do not say which row they were on.
        SCOPED_TRACE(expected.to_string());
        EXPECT_EQ(to_command_error(FolderError(row.error)), expected);
        // Compares the two ways a Java runtime error can carry the failure, as a folder error and
        // as a wrapped installer error. The next check then ties both to the expected value.
        EXPECT_EQ(to_command_error(JavaRuntimeError::folder(row.error)),
                  to_command_error(JavaRuntimeError::install(row.replaced())));
        EXPECT_EQ(to_command_error(JavaRuntimeError::folder(row.error)), expected);
        EXPECT_EQ(to_command_error(GameDirectoryError::layout(row.error)), expected);
        EXPECT_EQ(to_command_error(FolderError(row.error)).to_string(), expected.to_string());
        // The songs folder's failures are one launcher error, whatever the check found.
        EXPECT_EQ(to_command_error(music::SongFileError::folder(row.error)),
                  CommandError::song_folder_failed());
    }
}

TEST(SongFileErrorConversion, EachCaseBecomesItsLauncherError) {
    // Six failures map to four texts. A folder that cannot be prepared reads the same whether a
    // check or the system refused it, and a song that is too large is reported like a file that is
    // not a song.
    const struct {
        music::SongFileError error;
        std::string_view text;
    } cases[] = {
        {music::SongFileError::folder(FolderError::unsafe_path()),
         "TMS-MUSIC-0001: song folder could not be prepared"},
        {music::SongFileError::io(platform::os_error(EIO)),
         "TMS-MUSIC-0001: song folder could not be prepared"},
        {music::SongFileError::not_a_file(), "TMS-MUSIC-0002: song file is missing or unreadable"},
        {music::SongFileError::not_a_song(),
         "TMS-MUSIC-0003: file is not a Note Block Studio song"},
        {music::SongFileError::too_large(), "TMS-MUSIC-0003: file is not a Note Block Studio song"},
        {music::SongFileError::invalid_name(), "TMS-MUSIC-0004: song request is invalid"},
    };
    for (const auto& c : cases) {
        // The source error's own text is printed on failure, because the expected text alone does
        // not tell apart the rows that share it.
        EXPECT_EQ(to_command_error(c.error).to_string(), c.text) << c.error.to_string();
    }
}

// These cases have no launcher error of their own. They share TMS-INSTALL-0108, and the source's
// own text in parentheses is what distinguishes them.
TEST(JavaRuntimeErrorConversion, PlainCasesBecomePreparationFailuresWithTheirText) {
    JavaRuntimeError (*const plain[])() = {
        JavaRuntimeError::invalid_runtime_id,  JavaRuntimeError::archive_not_verified,
        JavaRuntimeError::archive_invalid,     JavaRuntimeError::archive_limits,
        JavaRuntimeError::unsafe_path,         JavaRuntimeError::already_exists,
        JavaRuntimeError::invalid_metadata,    JavaRuntimeError::unexpected_runtime,
        JavaRuntimeError::publisher_signature, JavaRuntimeError::self_check_timeout,
        JavaRuntimeError::self_check_failed,   JavaRuntimeError::unsupported_platform,
        JavaRuntimeError::self_check_not_run,
    };
    for (const auto make : plain) {
        // The text is taken from the error itself, so rewording one does not break this test; only
        // the wrapping around it is fixed here. The error is made a second time for the
        // conversion.
        const std::string text = make().to_string();
        EXPECT_EQ(to_command_error(make()).to_string(),
                  "TMS-INSTALL-0108: Java runtime preparation failed (" + text + ")");
    }
    // The archive library's number 21 and its message must not reach the page: only the fixed
    // sentence for this case appears in the parentheses.
    EXPECT_EQ(
        to_command_error(JavaRuntimeError::archive_operation({21, "Zip archive inconsistent"}))
            .to_string(),
        "TMS-INSTALL-0108: Java runtime preparation failed (Java archive operation failed)");
}

// A file error met while preparing the Java runtime is reported as an ordinary filesystem failure
// under 0107, not under the 0108 used for the plain cases.
TEST(JavaRuntimeErrorConversion, FilesystemBecomesTheLocalFilesystemError) {
    const std::string shown =
        to_command_error(JavaRuntimeError::filesystem(platform::os_error(ENOENT))).to_string();
    EXPECT_EQ(shown,
              "TMS-INSTALL-0107: local filesystem operation failed (kind=NotFound, os=Some(2))");
    // Guards against the runtime error's own sentence being wrapped around or added to the
    // converted text.
    EXPECT_EQ(shown.find("Java runtime filesystem operation failed"), std::string::npos);
    EXPECT_EQ(to_command_error(JavaRuntimeError::filesystem(IoError::raised(
                                   IoErrorKind::InvalidInput, "path is a directory")))
                  .to_string(),
              "TMS-INSTALL-0107: local filesystem operation failed (kind=InvalidInput, os=None)");
}

TEST(JavaRuntimeErrorConversion, AWrappedInstallerErrorConvertsByTheInstallersTable) {
    for (const auto& row : install_rows) {
        // Reuses the installer rows, so a case added there is tested through this wrapper as well.
        // The wrapper must be unpacked, as treating it as a plain runtime failure would give 0108
        // for each row.
        EXPECT_EQ(to_command_error(JavaRuntimeError::install(row.make())).to_string(), row.command);
    }
}

// The conversion takes an optional second argument that replaces the error for Rejected. Without
// it a refusal reads as an invalid skin file, which would be wrong for a command about songs.
TEST(ApiErrorKind, EachKindBecomesItsLauncherErrorAndRejectedCanBeChosen) {
    struct Case {
        api::ApiErrorKind kind;
        std::string_view display;
    };
    const Case cases[] = {
        {api::ApiErrorKind::NotConfigured, "TMS-API-0001: API is not configured for this build"},
        {api::ApiErrorKind::PolicyRejected,
         "TMS-API-0002: API address is rejected by launcher policy"},
        {api::ApiErrorKind::Transport, "TMS-NET-0001: API connection failed"},
        {api::ApiErrorKind::Unauthorized,
         "TMS-AUTH-0401: username, password, or session is invalid"},
        {api::ApiErrorKind::Unavailable,
         "TMS-API-0503: authentication service is temporarily unavailable"},
        {api::ApiErrorKind::InvalidResponse, "TMS-API-0003: API returned an invalid response"},
        {api::ApiErrorKind::Rejected, "TMS-SKIN-0001: skin file is invalid"},
    };
    for (const auto& c : cases) {
        // The conversion without a replacement comes first, fixing the default text that the
        // second half compares against.
        EXPECT_EQ(to_command_error(c.kind).to_string(), c.display) << api::to_string(c.kind);
        // A command with its own text for a refusal changes that one row only.
        const auto chosen = to_command_error(c.kind, CommandError::song_request_invalid());
        // Passing a replacement must leave the other kinds alone: a Transport failure still reads
        // TMS-NET-0001 even when the song text was supplied.
        if (c.kind == api::ApiErrorKind::Rejected) {
            EXPECT_EQ(chosen, CommandError::song_request_invalid());
        } else {
            EXPECT_EQ(chosen.to_string(), c.display) << api::to_string(c.kind);
        }
    }
}

// Gathers the smaller error types. A session error takes on the text of whatever it carries, a
// token store failure or an API kind, and being signed out reads the same as an Unauthorized
// answer from the API.
TEST(DomainErrorConversion, EachDomainFailureHasItsLauncherError) {
    using settings::SettingsError;
    const struct {
        // Each row is converted while the table is being built, which is what lets unrelated error
        // types stand in one array.
        CommandError converted;
        std::string_view text;
    } cases[] = {
        {to_command_error(SettingsError::AppDataUnavailable),
         "TMS-NATIVE-0002: application data directory is unavailable"},
        {to_command_error(SettingsError::Unreadable),
         "TMS-NATIVE-0003: settings could not be read"},
        {to_command_error(SettingsError::Invalid), "TMS-NATIVE-0004: settings are invalid"},
        {to_command_error(SettingsError::NotSaved), "TMS-NATIVE-0005: settings could not be saved"},
        {to_command_error(GameDirectoryError::invalid()), "TMS-NATIVE-0004: settings are invalid"},
        {to_command_error(GameDirectoryError::layout(FolderError::unsafe_path())),
         "TMS-INSTALL-0101: managed game directory or filesystem is unsafe"},
        {to_command_error(GameDirectoryError::layout(FolderError::unsafe_root())),
         "TMS-INSTALL-0101: managed game directory or filesystem is unsafe"},
        {to_command_error(
             GameDirectoryError::layout(FolderError::io_error(platform::os_error(ENOSPC)))),
         "TMS-INSTALL-0107: local filesystem operation failed (kind=StorageFull, os=Some(28))"},
        {to_command_error(credentials::TokenStoreError::StoreFailed),
         "TMS-AUTH-0003: Windows Credential Manager operation failed"},
        {to_command_error(credentials::TokenStoreError::InvalidToken),
         "TMS-AUTH-0003: Windows Credential Manager operation failed"},
        {to_command_error(credentials::TokenStoreError::Aborted),
         "TMS-AUTH-0003: Windows Credential Manager operation failed"},
        {to_command_error(api::SessionError::signed_out()),
         "TMS-AUTH-0401: username, password, or session is invalid"},
        {to_command_error(api::SessionError(credentials::TokenStoreError::StoreFailed)),
         "TMS-AUTH-0003: Windows Credential Manager operation failed"},
        {to_command_error(api::SessionError(api::ApiErrorKind::Unavailable)),
         "TMS-API-0503: authentication service is temporarily unavailable"},
        {to_command_error(api::SessionError(api::ApiErrorKind::Rejected)),
         "TMS-SKIN-0001: skin file is invalid"},
        {to_command_error(api::SkinError::InvalidFile), "TMS-SKIN-0001: skin file is invalid"},
        {to_command_error(api::SkinError::NotStored), "TMS-SKIN-0002: skin operation failed"},
    };
    // The three token store failures share one text, so the page cannot tell a failed write from
    // an invalid token.
    for (const auto& c : cases) EXPECT_EQ(c.converted.to_string(), c.text);
}

}  // namespace
}  // namespace tamsel::commands
