/*
 * Maps the errors of the domain layers onto the closed CommandError list. Errors that wrap another
 * error are unwrapped first and handed to the overload for what they hold, so a folder error
 * inside a Java runtime error ends with the same code as one reported directly. Many source cases
 * share one code, and detail survives only for attributed transport failures, I/O failures and the
 * Java runtime's own text.
 */
#include "commands/error_conversions.hpp"

#include <optional>
#include <utility>

#include "distribution/game_folder_access.hpp"

namespace tamsel::commands {

// Keeps the failure's class and system error number, which become the detail of the filesystem
// error.
CommandError to_command_error(const platform::IoError& error) {
    return CommandError::filesystem_failed(error.kind, error.os_code);
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// newly added kind.
CommandError to_command_error(distribution::InstallError&& error) {
    using enum distribution::InstallError::Kind;
    switch (error.kind()) {
        case UnsafeRoot:
        case ReparsePoint:
            return CommandError::unsafe_filesystem();
        case NotInManifest:
        case ArtifactMissing:
            return CommandError::artifact_missing();
        case SizeMismatch:
        case DigestMismatch:
            return CommandError::verification_failed();
        case AlreadyRunning:
            return CommandError::installation_running();
        case Cancelled:
            return CommandError::installation_cancelled();
        case Transport:
            // Path, host and reason are present only when the failure could be attributed; without
            // them the fixed unclassified detail is used.
            if (const auto* info = error.transport_info()) {
                return CommandError::transport_failed(info->path, info->host, info->reason);
            }
            return CommandError::transport_failed();
        case InsecureUrl:
        case UnexpectedResponse:
        case ServerUnavailable:
        case RouteTimeout:
        case DownloadFailed:
        case WorkerFailed:
            // These kinds carry no attribution here, so all six give the same text as a transport
            // failure without info.
            return CommandError::transport_failed();
        case DiskSpaceUnknown:
        case InsufficientDiskSpace:
            return CommandError::disk_space();
        case RollbackFailed:
        case InvalidState:
            return CommandError::install_state_failed();
        case Io:
            if (const auto* io = error.io_error()) return to_command_error(*io);
            // An Io kind that holds no IoError still becomes a filesystem error, with class Other
            // and no number.
            return CommandError::filesystem_failed(platform::IoErrorKind::Other, std::nullopt);
    }
    // Unreachable for the declared cases; a cast value still gets an installation error.
    return CommandError::installation_failed();
}

// Goes through the install error instead of having a table of its own, so folder failures get the
// TMS-INSTALL codes of the switch above.
CommandError to_command_error(game_folder::FolderError&& error) {
    return to_command_error(distribution::folder_install_error(std::move(error)));
}

// Tries the most specific source first: a held install error, a held folder error, an I/O error,
// and last the error's own text. The kind is checked before each take, so nothing is moved out of
// an error of another kind, and an empty take falls through to the next step.
CommandError to_command_error(java_runtime::JavaRuntimeError&& error) {
    if (error.kind() == java_runtime::JavaRuntimeError::Kind::Install) {
        if (auto held = std::move(error).take_install_error()) {
            return to_command_error(std::move(*held));
        }
    }
    if (error.kind() == java_runtime::JavaRuntimeError::Kind::Folder) {
        if (auto held = std::move(error).take_folder_error()) {
            return to_command_error(std::move(*held));
        }
    }
    if (const auto* io = error.io_error()) return to_command_error(*io);
    return CommandError::java_runtime_failed(error.to_string());
}

// Reports a rejected request as an invalid skin. Where a rejection means something else, use the
// overload with rejected_as.
CommandError to_command_error(api::ApiErrorKind kind) {
    return to_command_error(kind, CommandError::skin_invalid());
}

// The second argument counts only for Rejected. With song_request_invalid() passed in, Rejected
// gives TMS-MUSIC-0004, while Transport still gives TMS-NET-0001.
CommandError to_command_error(api::ApiErrorKind kind, CommandError rejected_as) {
    using enum api::ApiErrorKind;
    switch (kind) {
        case NotConfigured:
            return CommandError::api_not_configured();
        case PolicyRejected:
            return CommandError::api_policy_rejected();
        case Transport:
            return CommandError::api_connection_failed();
        case Unauthorized:
            return CommandError::unauthorized();
        case Unavailable:
            return CommandError::api_unavailable();
        case InvalidResponse:
            return CommandError::api_invalid_response();
        case Rejected:
            return rejected_as;
    }
    // Not a value of the enumeration: treat the answer as unusable.
    return CommandError::api_invalid_response();
}

// The argument is not inspected: every failure with the resource pack options is reported as
// settings that were not saved.
CommandError to_command_error(const game_launch::ResourcePackOptionsError&) {
    return CommandError::settings_not_saved();
}

CommandError to_command_error(settings::SettingsError error) {
    using enum settings::SettingsError;
    switch (error) {
        case AppDataUnavailable:
            return CommandError::app_data_unavailable();
        case Unreadable:
            return CommandError::settings_unreadable();
        case Invalid:
            return CommandError::settings_invalid();
        case NotSaved:
            return CommandError::settings_not_saved();
    }
    // Only a cast gives another value; a save or a read failed somehow.
    return CommandError::settings_unreadable();
}

// A held folder error keeps its filesystem or installation code; a directory error without one is
// reported as invalid settings.
CommandError to_command_error(game_folder::GameDirectoryError&& error) {
    if (auto held = std::move(error).take_folder_error()) {
        return to_command_error(std::move(*held));
    }
    return CommandError::settings_invalid();
}

CommandError to_command_error(credentials::TokenStoreError) {
    return CommandError::credential_store_failed();
}

// Checks the API error first, then the token store error. A session error that holds neither is
// reported as unauthorized.
CommandError to_command_error(const api::SessionError& error) {
    if (const auto* kind = error.api_error()) return to_command_error(*kind);
    if (const auto* store = error.token_store_error()) return to_command_error(*store);
    return CommandError::unauthorized();
}

// InvalidFile is the one value singled out; any other, including one added later, becomes the
// general skin failure.
CommandError to_command_error(api::SkinError error) {
    return error == api::SkinError::InvalidFile ? CommandError::skin_invalid()
                                                : CommandError::skin_failed();
}

CommandError to_command_error(const music::SongFileError& error) {
    using Kind = music::SongFileError::Kind;
    switch (error.kind()) {
        case Kind::InvalidName:
            return CommandError::song_request_invalid();
        case Kind::NotAFile:
            return CommandError::song_file_unreadable();
        case Kind::NotASong:
        case Kind::TooLarge:
            // A file that is too large is reported with the same code as one that is not a song,
            // so the page cannot tell the two apart.
            return CommandError::not_a_song();
        case Kind::Folder:
        case Kind::Io:
            return CommandError::song_folder_failed();
    }
    // Reached only by a value outside the enumeration, which is treated like a folder or I/O
    // failure.
    return CommandError::song_folder_failed();
}

}  // namespace tamsel::commands
