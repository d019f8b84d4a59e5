/*
 * Gives each kind of command error its code and message and builds the full text from them. The
 * factories here store a kind and a detail; entry_of turns the kind into its table row, which
 * code() and fmt() read. The detail is either finished text or a filesystem record, and fmt()
 * chooses by the type held, not by the kind. The same table is handed out whole by
 * command_error_table.
 */
#include "commands/command_error.hpp"

#include <array>
#include <charconv>

namespace tamsel::commands {

namespace {

// Indexed by Kind, each row named as its case. The three cases with a detail show it after the
// message, in parentheses.
constexpr std::array<CommandErrorEntry, CommandError::kind_count> entries{{
    {"WindowRejected", "TMS-NATIVE-0001", "command rejected for this window"},
    {"AppDataUnavailable", "TMS-NATIVE-0002", "application data directory is unavailable"},
    {"SettingsUnreadable", "TMS-NATIVE-0003", "settings could not be read"},
    {"SettingsInvalid", "TMS-NATIVE-0004", "settings are invalid"},
    {"SettingsNotSaved", "TMS-NATIVE-0005", "settings could not be saved"},
    {"ApiNotConfigured", "TMS-API-0001", "API is not configured for this build"},
    {"ApiPolicyRejected", "TMS-API-0002", "API address is rejected by launcher policy"},
    {"ApiConnectionFailed", "TMS-NET-0001", "API connection failed"},
    {"Unauthorized", "TMS-AUTH-0401", "username, password, or session is invalid"},
    {"ApiUnavailable", "TMS-API-0503", "authentication service is temporarily unavailable"},
    {"ApiInvalidResponse", "TMS-API-0003", "API returned an invalid response"},
    {"CredentialStoreFailed", "TMS-AUTH-0003", "Windows Credential Manager operation failed"},
    {"LocalLoginInvalid", "TMS-AUTH-0004", "local login request is invalid"},
    {"InstallationFailed", "TMS-INSTALL-0001", "installation operation failed"},
    {"InstallationRunning", "TMS-INSTALL-0002", "installation is already running"},
    {"InstallationCancelled", "TMS-INSTALL-0003", "installation was cancelled"},
    {"DistributionTrustMissing", "TMS-INSTALL-0004",
     "distribution trust is not configured for this build"},
    {"UnsafeFilesystem", "TMS-INSTALL-0101", "managed game directory or filesystem is unsafe"},
    {"VerificationFailed", "TMS-INSTALL-0102",
     "downloaded file failed size or SHA-256 verification"},
    {"ArtifactMissing", "TMS-INSTALL-0103", "verified artifact is missing from the local store"},
    {"TransportFailed", "TMS-INSTALL-0104", "artifact download transport failed"},
    {"DiskSpace", "TMS-INSTALL-0105", "free disk space is unavailable or insufficient"},
    {"InstallStateFailed", "TMS-INSTALL-0106", "managed installation state or recovery failed"},
    {"FilesystemFailed", "TMS-INSTALL-0107", "local filesystem operation failed"},
    {"JavaRuntimeFailed", "TMS-INSTALL-0108", "Java runtime preparation failed"},
    {"GamePrerequisites", "TMS-GAME-0001", "game launch prerequisites are not satisfied"},
    {"GameRunning", "TMS-GAME-0002", "game is already running"},
    {"StudioMissing", "TMS-STUDIO-0001", "Note Block Studio is not part of the installed client"},
    {"StudioVerificationFailed", "TMS-STUDIO-0002", "Note Block Studio files failed verification"},
    {"StudioRunning", "TMS-STUDIO-0003", "Note Block Studio is already running"},
    {"StudioStartFailed", "TMS-STUDIO-0004", "Note Block Studio could not be started"},
    {"SkinInvalid", "TMS-SKIN-0001", "skin file is invalid"},
    {"SkinFailed", "TMS-SKIN-0002", "skin operation failed"},
    {"SongFolderFailed", "TMS-MUSIC-0001", "song folder could not be prepared"},
    {"SongFileUnreadable", "TMS-MUSIC-0002", "song file is missing or unreadable"},
    {"NotASong", "TMS-MUSIC-0003", "file is not a Note Block Studio song"},
    {"SongRequestInvalid", "TMS-MUSIC-0004", "song request is invalid"},
}};

// Ties the table's size to the last case. It does not compare order: a swapped row compiles and
// gives two kinds each other's code, and a row left out moves the later ones up and leaves an
// empty one at the end. A new case therefore needs its row at the same position as in Kind, and
// this line must name the last case.
static_assert(static_cast<std::size_t>(CommandError::Kind::SongRequestInvalid) + 1 ==
              CommandError::kind_count);

const CommandErrorEntry& entry_of(CommandError::Kind kind) {
    // The unsigned type would turn a negative value into a huge index, so the single upper bound
    // below covers both ends.
    const auto index = static_cast<std::size_t>(kind);
    // Only a cast can give another value; answering with the generic installation error keeps
    // the reply a launcher error the page understands.
    return index < entries.size()
               ? entries[index]
               : entries[static_cast<std::size_t>(CommandError::Kind::InstallationFailed)];
}

// The longest value, -2147483648, takes 11 characters, so the buffer of 12 is enough and to_chars
// cannot run out of room; that is why its error code is not read. It writes no terminator, so the
// returned end pointer marks how much to append.
void append_decimal(std::string& sink, std::int32_t value) {
    std::array<char, 12> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    sink.append(digits.data(), end);
}

}  // namespace

// With nothing known about the failure a fixed text stands in as the detail, so a transport error
// shows a parenthesis in both forms.
CommandError CommandError::transport_failed() {
    return CommandError(Kind::TransportFailed, std::string(unclassified_transport_detail));
}

CommandError CommandError::transport_failed(std::string_view path, std::string_view host,
                                            std::string_view reason) {
    std::string detail;
    // The three labels take 5, 7 and 9 characters, 21 together, so the 24 spare ones let the text
    // grow without a second allocation.
    detail.reserve(path.size() + host.size() + reason.size() + 24);
    detail += "path=";
    detail += path;
    detail += ", host=";
    detail += host;
    detail += ", reason=";
    detail += reason;
    return CommandError(Kind::TransportFailed, std::move(detail));
}

// Kept as kind and code rather than text; the wording is produced in fmt().
CommandError CommandError::filesystem_failed(platform::IoErrorKind kind,
                                             std::optional<std::int32_t> os_code) {
    return CommandError(Kind::FilesystemFailed, FilesystemDetail{kind, os_code});
}

CommandError CommandError::java_runtime_failed(std::string detail) {
    return CommandError(Kind::JavaRuntimeFailed, std::move(detail));
}

// The view points at a literal in the static table, so it stays valid after the error object is
// gone.
std::string_view CommandError::code() const {
    return entry_of(kind_).code;
}

// Appends to the sink and leaves what it already holds. An error whose detail is neither of the
// two types ends after the message, while an empty text detail would still add " ()".
void CommandError::fmt(std::string& sink) const {
    const CommandErrorEntry& entry = entry_of(kind_);
    sink += entry.code;
    sink += ": ";
    sink += entry.message;
    if (const auto* text = std::get_if<std::string>(&detail_)) {
        sink += " (";
        sink += *text;
        sink += ')';
    } else if (const auto* fs = std::get_if<FilesystemDetail>(&detail_)) {
        sink += " (kind=";
        sink += platform::to_string(fs->kind);
        sink += ", os=";
        // With code 2 the text ends in "os=Some(2))", without a code in "os=None)"; a code of 0
        // therefore stays distinct from no code.
        if (fs->os_code) {
            sink += "Some(";
            append_decimal(sink, *fs->os_code);
            sink += ')';
        } else {
            sink += "None";
        }
        sink += ')';
    }
}

std::string CommandError::to_string() const {
    std::string text;
    fmt(text);
    return text;
}

// The span views the static table without copying, in the order of Kind, so a row's index is the
// value of its kind.
std::span<const CommandErrorEntry, CommandError::kind_count> command_error_table() {
    return entries;
}

}  // namespace tamsel::commands
