/*
 * Pins the order, codes, names and texts of the command errors against one table written out by
 * hand. Two tests walk that table by index, against kind() and against command_error_table(), so
 * its rows must stay in the order of the kinds. The other tests look at errors that carry a
 * detail: how it is formatted, that its bytes pass through unchanged, and that it counts in
 * comparisons.
 */
#include "commands/command_error.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <set>
#include <string>
#include <string_view>

namespace tamsel::commands {
namespace {

using platform::IoError;
using platform::IoErrorKind;

// One error and its full text: the code, ": ", the message and, where the case has a detail, that
// detail in parentheses. The texts are literals, so the views stay valid for the whole run.
struct Row {
    CommandError error;
    std::string_view display;
};

// Every case in declaration order; the detail cases with a representative detail.
const Row rows[] = {
    {CommandError::window_rejected(), "TMS-NATIVE-0001: command rejected for this window"},
    {CommandError::app_data_unavailable(),
     "TMS-NATIVE-0002: application data directory is unavailable"},
    {CommandError::settings_unreadable(), "TMS-NATIVE-0003: settings could not be read"},
    {CommandError::settings_invalid(), "TMS-NATIVE-0004: settings are invalid"},
    {CommandError::settings_not_saved(), "TMS-NATIVE-0005: settings could not be saved"},
    {CommandError::api_not_configured(), "TMS-API-0001: API is not configured for this build"},
    {CommandError::api_policy_rejected(),
     "TMS-API-0002: API address is rejected by launcher policy"},
    {CommandError::api_connection_failed(), "TMS-NET-0001: API connection failed"},
    {CommandError::unauthorized(), "TMS-AUTH-0401: username, password, or session is invalid"},
    {CommandError::api_unavailable(),
     "TMS-API-0503: authentication service is temporarily unavailable"},
    {CommandError::api_invalid_response(), "TMS-API-0003: API returned an invalid response"},
    {CommandError::credential_store_failed(),
     "TMS-AUTH-0003: Windows Credential Manager operation failed"},
    {CommandError::local_login_invalid(), "TMS-AUTH-0004: local login request is invalid"},
    {CommandError::installation_failed(), "TMS-INSTALL-0001: installation operation failed"},
    {CommandError::installation_running(), "TMS-INSTALL-0002: installation is already running"},
    {CommandError::installation_cancelled(), "TMS-INSTALL-0003: installation was cancelled"},
    {CommandError::distribution_trust_missing(),
     "TMS-INSTALL-0004: distribution trust is not configured for this build"},
    {CommandError::unsafe_filesystem(),
     "TMS-INSTALL-0101: managed game directory or filesystem is unsafe"},
    {CommandError::verification_failed(),
     "TMS-INSTALL-0102: downloaded file failed size or SHA-256 verification"},
    {CommandError::artifact_missing(),
     "TMS-INSTALL-0103: verified artifact is missing from the local store"},
    {CommandError::transport_failed(),
     "TMS-INSTALL-0104: artifact download transport failed (unclassified transport failure)"},
    {CommandError::disk_space(),
     "TMS-INSTALL-0105: free disk space is unavailable or insufficient"},
    {CommandError::install_state_failed(),
     "TMS-INSTALL-0106: managed installation state or recovery failed"},
    {CommandError::filesystem_failed(IoErrorKind::PermissionDenied, 5),
     "TMS-INSTALL-0107: local filesystem operation failed (kind=PermissionDenied, os=Some(5))"},
    {CommandError::java_runtime_failed("Java runtime self-check timed out"),
     "TMS-INSTALL-0108: Java runtime preparation failed (Java runtime self-check timed out)"},
    {CommandError::game_prerequisites(),
     "TMS-GAME-0001: game launch prerequisites are not satisfied"},
    {CommandError::game_running(), "TMS-GAME-0002: game is already running"},
    {CommandError::studio_missing(),
     "TMS-STUDIO-0001: Note Block Studio is not part of the installed client"},
    {CommandError::studio_verification_failed(),
     "TMS-STUDIO-0002: Note Block Studio files failed verification"},
    {CommandError::studio_running(), "TMS-STUDIO-0003: Note Block Studio is already running"},
    {CommandError::studio_start_failed(),
     "TMS-STUDIO-0004: Note Block Studio could not be started"},
    {CommandError::skin_invalid(), "TMS-SKIN-0001: skin file is invalid"},
    {CommandError::skin_failed(), "TMS-SKIN-0002: skin operation failed"},
    {CommandError::song_folder_failed(), "TMS-MUSIC-0001: song folder could not be prepared"},
    {CommandError::song_file_unreadable(), "TMS-MUSIC-0002: song file is missing or unreadable"},
    {CommandError::not_a_song(), "TMS-MUSIC-0003: file is not a Note Block Studio song"},
    {CommandError::song_request_invalid(), "TMS-MUSIC-0004: song request is invalid"},
};
// A kind added without a row here stops the build. The count alone cannot show that the rows are
// in order; the kind() check in the first test does that.
static_assert(std::size(rows) == CommandError::kind_count);

TEST(CommandError, DisplaysEveryCaseWithItsCode) {
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const CommandError& error = rows[i].error;
        // The row's index is the expected number of its kind: window_rejected() stands first, so
        // its kind must be 0. A new error therefore needs its row at the matching place, not at
        // the end.
        EXPECT_EQ(static_cast<std::size_t>(error.kind()), i);
        // The whole text is compared, so any change of wording has to be made in the table as
        // well.
        EXPECT_EQ(error.to_string(), rows[i].display) << "case " << i;
        // The page reads the code as everything before the first ": ".
        EXPECT_EQ(error.code(), rows[i].display.substr(0, rows[i].display.find(": ")));
    }
}

TEST(CommandError, TheTableNamesEveryCaseOnceBesideItsCode) {
    // The page's generated code table is keyed by these names: a name given twice would drop a
    // code from it, and one that is no identifier would not compile there.
    std::set<std::string_view> names;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        // The same index is used for both tables, so an entry is checked against the error of its
        // own kind and a swapped pair shows up as a wrong code.
        const CommandErrorEntry& entry = command_error_table()[i];
        // insert reports false when the set already holds the name, which is how a duplicate is
        // found.
        EXPECT_TRUE(names.insert(entry.name).second) << entry.name << " is given twice";
        // The parameter is unsigned char because isalnum is undefined for negative values, which a
        // plain char may hold.
        const auto alnum = [](unsigned char c) { return std::isalnum(c) != 0; };
        // The empty check comes first so that name[0] is never read from an empty name. The rule
        // is narrower than that for identifiers: an upper-case letter first, then letters and
        // digits only, so an underscore fails.
        EXPECT_TRUE(!entry.name.empty() &&
                    std::isupper(static_cast<unsigned char>(entry.name[0])) &&
                    std::ranges::all_of(entry.name, alnum))
            << entry.name;
        EXPECT_EQ(entry.code, rows[i].error.code()) << entry.name;
    }
}

TEST(CommandError, FilesystemShowsTheClassAndTheSystemNumber) {
    struct Case {
        IoError error;
        std::string_view detail;
    };
    // An error made with raised() has no system number and shows os=None, while 0 is a number like
    // any other and shows os=Some(0). Negative numbers keep their sign, and both ends of the int
    // range are printed in full.
    const Case cases[] = {
        {IoError{IoErrorKind::PermissionDenied, 5, {}}, "kind=PermissionDenied, os=Some(5)"},
        {IoError{IoErrorKind::Uncategorized, 32, {}}, "kind=Uncategorized, os=Some(32)"},
        {IoError::raised(IoErrorKind::InvalidInput, "path is a directory"),
         "kind=InvalidInput, os=None"},
        {IoError{IoErrorKind::Other, -5, {}}, "kind=Other, os=Some(-5)"},
        {IoError{IoErrorKind::Uncategorized, INT_MIN, {}},
         "kind=Uncategorized, os=Some(-2147483648)"},
        {IoError{IoErrorKind::Uncategorized, INT_MAX, {}},
         "kind=Uncategorized, os=Some(2147483647)"},
        {IoError{IoErrorKind::StorageFull, 0, {}}, "kind=StorageFull, os=Some(0)"},
    };
    for (const auto& c : cases) {
        // Only the kind and the number are passed on, so the text given to raised(), "path is a
        // directory", does not appear in the display.
        EXPECT_EQ(
            CommandError::filesystem_failed(c.error.kind, c.error.os_code).to_string(),
            "TMS-INSTALL-0107: local filesystem operation failed (" + std::string(c.detail) + ")");
    }
}

// The three arguments of transport_failed appear in the order given, as path, host and reason,
// inside one pair of parentheses.
TEST(CommandError, DetailsAreShownUnchanged) {
    // Quotes, backslashes and control characters stay as they came: escaping them (and making
    // ill-formed bytes whole) is the bridge's reply envelope's work, which tests/shell checks.
    EXPECT_EQ(CommandError::transport_failed("dir\\file \"q\"", "h\x01st",
                                             "line\nbreak\ttab\r\b\f\x1f\x7f")
                  .to_string(),
              "TMS-INSTALL-0104: artifact download transport failed (path=dir\\file \"q\", "
              "host=h\x01st, reason=line\nbreak\ttab\r\b\f\x1f\x7f)");
    // The second text is split before "b" because a hex escape takes in every hex digit that
    // follows: written together, \xA8b would be read as one escape. The third is not well-formed
    // UTF-8 and must still come out byte for byte.
    for (const std::string_view detail : {std::string_view("\xD0\xBF\xD0\xB0\xF0\x9F\x8E\xB5"),
                                          std::string_view("a\xE2\x80\xA8"
                                                           "b\xE2\x80\xA9"),
                                          std::string_view("\xFF\xC0\xAF x\xE2\x82")}) {
        EXPECT_EQ(
            CommandError::java_runtime_failed(std::string(detail)).to_string(),
            "TMS-INSTALL-0108: Java runtime preparation failed (" + std::string(detail) + ")");
    }
}

TEST(CommandError, EqualityCountsTheDetail) {
    // Both errors have the same kind and code and differ only in the system number, 2 against
    // none, which is enough to make them unequal.
    EXPECT_NE(CommandError::filesystem_failed(IoErrorKind::NotFound, 2),
              CommandError::filesystem_failed(IoErrorKind::NotFound, std::nullopt));
    // An error with details does not equal one made by the bare factory call. Code that only wants
    // to know which error it has should compare kind() instead.
    EXPECT_NE(CommandError::transport_failed("p", "h", "r"), CommandError::transport_failed());
}

}  // namespace
}  // namespace tamsel::commands
