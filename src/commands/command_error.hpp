// The launcher's closed list of errors: what every command fails with and what the page receives
// (as the text "<code>: <message>", whose code it acts on). Domain errors become one of these
// only at the command boundary, in the command layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "platform/io_error.hpp"

namespace tamsel::commands {

class CommandError {
public:
    // The order is the list's own; each comment is the case's code.
    enum class Kind : std::uint8_t {
        WindowRejected,            // TMS-NATIVE-0001
        AppDataUnavailable,        // TMS-NATIVE-0002
        SettingsUnreadable,        // TMS-NATIVE-0003
        SettingsInvalid,           // TMS-NATIVE-0004
        SettingsNotSaved,          // TMS-NATIVE-0005
        ApiNotConfigured,          // TMS-API-0001
        ApiPolicyRejected,         // TMS-API-0002
        ApiConnectionFailed,       // TMS-NET-0001
        Unauthorized,              // TMS-AUTH-0401
        ApiUnavailable,            // TMS-API-0503
        ApiInvalidResponse,        // TMS-API-0003
        CredentialStoreFailed,     // TMS-AUTH-0003
        LocalLoginInvalid,         // TMS-AUTH-0004
        InstallationFailed,        // TMS-INSTALL-0001
        InstallationRunning,       // TMS-INSTALL-0002
        InstallationCancelled,     // TMS-INSTALL-0003
        DistributionTrustMissing,  // TMS-INSTALL-0004
        UnsafeFilesystem,          // TMS-INSTALL-0101
        VerificationFailed,        // TMS-INSTALL-0102
        ArtifactMissing,           // TMS-INSTALL-0103
        TransportFailed,           // TMS-INSTALL-0104, with a detail
        DiskSpace,                 // TMS-INSTALL-0105
        InstallStateFailed,        // TMS-INSTALL-0106
        FilesystemFailed,          // TMS-INSTALL-0107, with the failure's class and number
        JavaRuntimeFailed,         // TMS-INSTALL-0108, with a detail
        GamePrerequisites,         // TMS-GAME-0001
        GameRunning,               // TMS-GAME-0002
        StudioMissing,             // TMS-STUDIO-0001
        StudioVerificationFailed,  // TMS-STUDIO-0002
        StudioRunning,             // TMS-STUDIO-0003
        StudioStartFailed,         // TMS-STUDIO-0004
        SkinInvalid,               // TMS-SKIN-0001
        SkinFailed,                // TMS-SKIN-0002
        SongFolderFailed,          // TMS-MUSIC-0001
        SongFileUnreadable,        // TMS-MUSIC-0002
        NotASong,                  // TMS-MUSIC-0003
        SongRequestInvalid,        // TMS-MUSIC-0004
    };
    static constexpr std::size_t kind_count = 37;

    // The detail of a transport failure the installer could not attribute to a file and host.
    static constexpr std::string_view unclassified_transport_detail =
        "unclassified transport failure";

    static CommandError window_rejected() { return CommandError(Kind::WindowRejected); }
    static CommandError app_data_unavailable() { return CommandError(Kind::AppDataUnavailable); }
    static CommandError settings_unreadable() { return CommandError(Kind::SettingsUnreadable); }
    static CommandError settings_invalid() { return CommandError(Kind::SettingsInvalid); }
    static CommandError settings_not_saved() { return CommandError(Kind::SettingsNotSaved); }
    static CommandError api_not_configured() { return CommandError(Kind::ApiNotConfigured); }
    static CommandError api_policy_rejected() { return CommandError(Kind::ApiPolicyRejected); }
    static CommandError api_connection_failed() { return CommandError(Kind::ApiConnectionFailed); }
    static CommandError unauthorized() { return CommandError(Kind::Unauthorized); }
    static CommandError api_unavailable() { return CommandError(Kind::ApiUnavailable); }
    static CommandError api_invalid_response() { return CommandError(Kind::ApiInvalidResponse); }
    static CommandError credential_store_failed() {
        return CommandError(Kind::CredentialStoreFailed);
    }
    static CommandError local_login_invalid() { return CommandError(Kind::LocalLoginInvalid); }
    static CommandError installation_failed() { return CommandError(Kind::InstallationFailed); }
    static CommandError installation_running() { return CommandError(Kind::InstallationRunning); }
    static CommandError installation_cancelled() {
        return CommandError(Kind::InstallationCancelled);
    }
    static CommandError distribution_trust_missing() {
        return CommandError(Kind::DistributionTrustMissing);
    }
    static CommandError unsafe_filesystem() { return CommandError(Kind::UnsafeFilesystem); }
    static CommandError verification_failed() { return CommandError(Kind::VerificationFailed); }
    static CommandError artifact_missing() { return CommandError(Kind::ArtifactMissing); }
    // Detail "unclassified transport failure".
    static CommandError transport_failed();
    // Detail "path=<path>, host=<host>, reason=<reason>", the values inserted unchanged.
    static CommandError transport_failed(std::string_view path, std::string_view host,
                                         std::string_view reason);
    static CommandError disk_space() { return CommandError(Kind::DiskSpace); }
    static CommandError install_state_failed() { return CommandError(Kind::InstallStateFailed); }
    static CommandError filesystem_failed(platform::IoErrorKind kind,
                                          std::optional<std::int32_t> os_code);
    // Detail: the Java runtime manager's text for the failure, inserted unchanged.
    static CommandError java_runtime_failed(std::string detail);
    static CommandError game_prerequisites() { return CommandError(Kind::GamePrerequisites); }
    static CommandError game_running() { return CommandError(Kind::GameRunning); }
    static CommandError studio_missing() { return CommandError(Kind::StudioMissing); }
    static CommandError studio_verification_failed() {
        return CommandError(Kind::StudioVerificationFailed);
    }
    static CommandError studio_running() { return CommandError(Kind::StudioRunning); }
    static CommandError studio_start_failed() { return CommandError(Kind::StudioStartFailed); }
    static CommandError skin_invalid() { return CommandError(Kind::SkinInvalid); }
    static CommandError skin_failed() { return CommandError(Kind::SkinFailed); }
    static CommandError song_folder_failed() { return CommandError(Kind::SongFolderFailed); }
    static CommandError song_file_unreadable() { return CommandError(Kind::SongFileUnreadable); }
    static CommandError not_a_song() { return CommandError(Kind::NotASong); }
    static CommandError song_request_invalid() { return CommandError(Kind::SongRequestInvalid); }

    Kind kind() const { return kind_; }
    // The code alone ("TMS-INSTALL-0107").
    std::string_view code() const;
    // "<code>: <message>", with the case's detail where it has one.
    std::string to_string() const;
    // Appends the text to sink.
    void fmt(std::string& sink) const;

    friend bool operator==(const CommandError&, const CommandError&) = default;

private:
    struct FilesystemDetail {
        platform::IoErrorKind kind;
        std::optional<std::int32_t> os_code;
        friend bool operator==(const FilesystemDetail&, const FilesystemDetail&) = default;
    };
    using Detail = std::variant<std::monostate, std::string, FilesystemDetail>;

    // Each detail is built in place: moving a temporary variant trips a false maybe-uninitialized
    // warning of g++ 12 in sanitizer builds.
    explicit CommandError(Kind kind) : kind_(kind) {}
    CommandError(Kind kind, std::string detail)
        : kind_(kind), detail_(std::in_place_type<std::string>, std::move(detail)) {}
    CommandError(Kind kind, FilesystemDetail detail)
        : kind_(kind), detail_(std::in_place_type<FilesystemDetail>, detail) {}

    Kind kind_;
    Detail detail_;
};

// One case of the list: its name as Kind spells it (the page's generated code table keys it so),
// its code and its message.
struct CommandErrorEntry {
    std::string_view name;
    std::string_view code;
    std::string_view message;
};

// Every case, indexed by Kind.
std::span<const CommandErrorEntry, CommandError::kind_count> command_error_table();

}  // namespace tamsel::commands
