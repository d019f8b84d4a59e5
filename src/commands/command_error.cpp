#include "commands/command_error.hpp"

#include <array>
#include <charconv>

namespace tamsel::commands {

namespace {

struct Entry {
    std::string_view code;
    std::string_view message;
};

// Indexed by Kind. The three cases with a detail show it after the message, in parentheses.
constexpr std::array<Entry, CommandError::kind_count> entries{{
    {"TMS-NATIVE-0001", "command rejected for this window"},
    {"TMS-NATIVE-0002", "application data directory is unavailable"},
    {"TMS-NATIVE-0003", "settings could not be read"},
    {"TMS-NATIVE-0004", "settings are invalid"},
    {"TMS-NATIVE-0005", "settings could not be saved"},
    {"TMS-API-0001", "API is not configured for this build"},
    {"TMS-API-0002", "API address is rejected by launcher policy"},
    {"TMS-NET-0001", "API connection failed"},
    {"TMS-AUTH-0401", "username, password, or session is invalid"},
    {"TMS-API-0503", "authentication service is temporarily unavailable"},
    {"TMS-API-0003", "API returned an invalid response"},
    {"TMS-AUTH-0003", "Windows Credential Manager operation failed"},
    {"TMS-AUTH-0004", "local login request is invalid"},
    {"TMS-INSTALL-0001", "installation operation failed"},
    {"TMS-INSTALL-0002", "installation is already running"},
    {"TMS-INSTALL-0003", "installation was cancelled"},
    {"TMS-INSTALL-0004", "distribution trust is not configured for this build"},
    {"TMS-INSTALL-0101", "managed game directory or filesystem is unsafe"},
    {"TMS-INSTALL-0102", "downloaded file failed size or SHA-256 verification"},
    {"TMS-INSTALL-0103", "verified artifact is missing from the local store"},
    {"TMS-INSTALL-0104", "artifact download transport failed"},
    {"TMS-INSTALL-0105", "free disk space is unavailable or insufficient"},
    {"TMS-INSTALL-0106", "managed installation state or recovery failed"},
    {"TMS-INSTALL-0107", "local filesystem operation failed"},
    {"TMS-INSTALL-0108", "Java runtime preparation failed"},
    {"TMS-GAME-0001", "game launch prerequisites are not satisfied"},
    {"TMS-GAME-0002", "game is already running"},
    {"TMS-STUDIO-0001", "Note Block Studio is not part of the installed client"},
    {"TMS-STUDIO-0002", "Note Block Studio files failed verification"},
    {"TMS-STUDIO-0003", "Note Block Studio is already running"},
    {"TMS-STUDIO-0004", "Note Block Studio could not be started"},
    {"TMS-SKIN-0001", "skin file is invalid"},
    {"TMS-SKIN-0002", "skin operation failed"},
    {"TMS-MUSIC-0001", "song folder could not be prepared"},
    {"TMS-MUSIC-0002", "song file is missing or unreadable"},
    {"TMS-MUSIC-0003", "file is not a Note Block Studio song"},
    {"TMS-MUSIC-0004", "song request is invalid"},
}};

static_assert(static_cast<std::size_t>(CommandError::Kind::SongRequestInvalid) + 1 ==
              CommandError::kind_count);

const Entry& entry_of(CommandError::Kind kind) {
    const auto index = static_cast<std::size_t>(kind);
    // Only a cast can give another value; answering with the generic installation error keeps
    // the reply a launcher error the page understands.
    return index < entries.size()
               ? entries[index]
               : entries[static_cast<std::size_t>(CommandError::Kind::InstallationFailed)];
}

void append_decimal(std::string& sink, std::int32_t value) {
    std::array<char, 12> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    sink.append(digits.data(), end);
}

}  // namespace

CommandError CommandError::transport_failed() {
    return CommandError(Kind::TransportFailed, std::string(unclassified_transport_detail));
}

CommandError CommandError::transport_failed(std::string_view path, std::string_view host,
                                            std::string_view reason) {
    std::string detail;
    detail.reserve(path.size() + host.size() + reason.size() + 24);
    detail += "path=";
    detail += path;
    detail += ", host=";
    detail += host;
    detail += ", reason=";
    detail += reason;
    return CommandError(Kind::TransportFailed, std::move(detail));
}

CommandError CommandError::filesystem_failed(platform::IoErrorKind kind,
                                             std::optional<std::int32_t> os_code) {
    return CommandError(Kind::FilesystemFailed, FilesystemDetail{kind, os_code});
}

CommandError CommandError::java_runtime_failed(std::string detail) {
    return CommandError(Kind::JavaRuntimeFailed, std::move(detail));
}

std::string_view CommandError::code() const {
    return entry_of(kind_).code;
}

void CommandError::fmt(std::string& sink) const {
    const Entry& entry = entry_of(kind_);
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

}  // namespace tamsel::commands
