/*
 * A launch runs as one straight sequence: the first step that fails ends it, and its error goes
 * out as a launcher error. The account, the prepared game folder, the proven manifest, the Java
 * runtime and the settings are gathered first and meet in the launch plan. Only with a plan in
 * hand is a ticket requested and the process spawned. The helpers in the unnamed namespace cover
 * the exchanges with the release service and the ticket endpoint, while polling touches nothing
 * but the process record that the spawn also uses.
 */
#include "commands/game_commands.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "api/read_json.hpp"
#include "api/session.hpp"
#include "commands/error_conversions.hpp"
#include "core/ascii.hpp"
#include "core/json_codecs.hpp"
#include "core/json_record.hpp"
#include "core/secret.hpp"
#include "distribution/managed_state.hpp"
#include "distribution/mirror_route.hpp"
#include "distribution/saved_release_documents.hpp"
#include "game_folder/managed_layout.hpp"
#include "game_launch/game_process.hpp"
#include "game_launch/launch_plan.hpp"
#include "game_launch/resource_pack_options.hpp"
#include "java_runtime/runtime_store.hpp"
#include "settings/app_data.hpp"
#include "settings/settings_file.hpp"

namespace tamsel::commands {

// The ticket answer, as the API writes it. The ticket is a secret from the moment it is read, so
// an answer refused after it leaves no copy of it behind.
struct GameTicketResponse {
    core::SecretString ticket;
    // Checked for length only; the text is neither parsed nor compared with a clock here.
    std::string expiresAt;
    std::string serverId;
};

}  // namespace tamsel::commands

// The namespace is closed around this specialization because it has to be declared in a namespace
// that encloses the template's own. It must also stand before the first read of a
// GameTicketResponse below.
template <>
struct tamsel::core::JsonRecord<tamsel::commands::GameTicketResponse> {
    static constexpr std::string_view name = "GameTicketResponse";
    static constexpr auto fields =
        std::make_tuple(json_field("ticket", &commands::GameTicketResponse::ticket),
                        json_field("expiresAt", &commands::GameTicketResponse::expiresAt),
                        json_field("serverId", &commands::GameTicketResponse::serverId));
};

namespace tamsel::commands {

namespace {

constexpr std::string_view game_tickets_endpoint = "api/v1/game-tickets";
constexpr std::size_t ticket_length = 43;
constexpr std::size_t max_expires_at_bytes = 64;

// A refused request has no launcher error of its own here: the launch's prerequisites are not met.
CommandError api_error(api::ApiErrorKind kind) {
    // Without the second argument a Rejected answer would come out as "TMS-SKIN-0001"; the other
    // kinds keep their codes from the shared table.
    return to_command_error(kind, CommandError::game_prerequisites());
}

bool is_ticket_text(std::string_view text) {
    // The length must match exactly, so 42 or 44 characters are refused, and so is an empty
    // ticket.
    if (text.size() != ticket_length) return false;
    // The URL-safe base64 alphabet, without padding.
    return std::ranges::all_of(
        text, [](char c) { return core::is_ascii_alnum(c) || c == '_' || c == '-'; });
}

// The ticket, read and checked; wiped from the answer's text and record once taken.
std::expected<core::SecretString, CommandError> request_ticket(const api::ApiClient& client,
                                                               std::string_view access_token) {
    auto answer = api::read_json<GameTicketResponse>(
        client,
        api::ApiRequest::post_without_body(game_tickets_endpoint).with_bearer(access_token));
    if (!answer) return std::unexpected(api_error(answer.error()));
    // One failed check refuses the whole answer: a malformed ticket, a server other than the
    // primary host, or an expiry text above 64 bytes (64 itself passes).
    if (!is_ticket_text(answer->ticket.view()) ||
        answer->serverId != game_launch::GameServerHost::primary ||
        answer->expiresAt.size() > max_expires_at_bytes) {
        return std::unexpected(CommandError::api_invalid_response());
    }
    // The explicit move is needed because the ticket is a member of a local, which a return
    // statement would otherwise copy from.
    return std::move(answer->ticket);
}

// The installed release's manifest, proven online (and its documents saved again) or, when the
// release service cannot be reached, from the saved documents.
std::expected<manifest::ClientManifest, CommandError> installed_release(
    const api::ApiClient& client, const LaunchEnvironment& environment,
    const game_folder::PreparedGameFolder& prepared, const distribution::MirrorRouteState& routes,
    std::uint64_t installed) {
    auto release = distribution::fetch_current_release(client, environment.trusted_keys, routes,
                                                       installed, manifest::ReleaseChannel::Beta,
                                                       environment.release_fetch);
    if (release) {
        // The match is exact in both directions: with 7 installed and 8 current the launch stops
        // here, and the newer release has to be installed first.
        if (release->manifest.sequence != installed) {
            return std::unexpected(CommandError::game_prerequisites());
        }
        (void)distribution::save_release_manifest_files(
            prepared.folder, prepared.layout, release->manifest_bytes, release->signature_bytes);
        return std::move(release->manifest);
    }
    // Only a service that could not be reached or was unavailable leads on to the saved documents.
    // Any other kind, such as an invalid response, ends the launch, so older documents on disk
    // cannot stand in for an answer that was refused.
    if (release.error() != api::ApiErrorKind::Transport &&
        release.error() != api::ApiErrorKind::Unavailable) {
        return std::unexpected(api_error(release.error()));
    }
    const auto saved = distribution::load_release_manifest_files(prepared.folder);
    // The missing connection is reported rather than the unreadable documents, since it is what
    // made them necessary.
    if (!saved) return std::unexpected(CommandError::api_connection_failed());
    // Documents from disk get no credit for having been saved: they are verified again with the
    // same keys and channel as the online path, and their sequence is compared again below.
    auto verified = distribution::verify_release_documents(client.base_url(), *saved,
                                                           manifest::ReleaseChannel::Beta,
                                                           environment.trusted_keys, installed);
    if (!verified) return std::unexpected(api_error(verified.error()));
    if (verified->sequence != installed) {
        return std::unexpected(CommandError::game_prerequisites());
    }
    return std::move(*verified);
}

}  // namespace

LaunchEnvironment launcher_launch_environment() {
    return LaunchEnvironment{
        .session = launcher_session_services(),
        .trusted_keys = manifest::built_in_trusted_keys(),
        .release_fetch = {},
        .expected_runtime = java_runtime::built_in_expected_java_runtime(),
        .self_check = {},
    };
}

std::expected<std::uint32_t, CommandError> launch_game(ShellHandle& shell, AuthState& auth,
                                                       GameState& game,
                                                       const LaunchEnvironment& environment) {
    // Both locks last until the function returns, so a second launch waits for the whole of this
    // one, spawn included. They are taken in the order launch, operation, then account or access
    // token; code that takes several of them must keep that order to avoid a deadlock.
    const auto launch = game.launch.lock();
    const auto operation = auth.operation.lock();
    auto client = environment.session.build_client();
    if (!client) return std::unexpected(to_command_error(client.error()));
    // This has to precede the reads of the account and the token below, which then see the session
    // it has ensured.
    if (auto session = api::ensure_session(*client, auth, environment.session.tokens); !session) {
        return std::unexpected(to_command_error(session.error()));
    }
    std::string username;
    core::Uuid minecraft_uuid;
    {
        // The two values are copied out so that the account lock is released before the file and
        // network work begins.
        const auto account = auth.account.lock();
        if (!account->has_value()) return std::unexpected(CommandError::unauthorized());
        username = (*account)->username;
        minecraft_uuid = (*account)->minecraftUuid;
    }
    // Held to the end: the ticket request carries it.
    const auto token = auth.access_token.lock();
    if (!token->has_value()) return std::unexpected(CommandError::unauthorized());

    const auto app_data = shell.app_data_environment();
    auto game_directory = settings::managed_game_directory(app_data);
    if (!game_directory) return std::unexpected(to_command_error(game_directory.error()));
    // The root is opened here, once: every step below reaches the game directory through this
    // handle, whatever the folders above it come to name meanwhile.
    auto prepared = game_folder::prepare_game_folder(*game_directory);
    if (!prepared) return std::unexpected(to_command_error(std::move(prepared.error())));
    auto installed = distribution::installed_sequence(prepared->folder, prepared->layout);
    if (!installed) return std::unexpected(to_command_error(std::move(installed.error())));
    // Sequence 0 means that nothing is installed, so there is no release to check.
    if (*installed == 0) return std::unexpected(CommandError::game_prerequisites());

    auto app_folder = settings::application_data_directory(app_data);
    if (!app_folder) return std::unexpected(to_command_error(app_folder.error()));
    const auto routes = distribution::load_mirror_route(*app_folder);
    auto manifest = installed_release(*client, environment, *prepared, routes, *installed);
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    // A document served by the mirror in the check above has turned the preference on.
    const bool mirror = routes.preferred();

    // This write is not undone when a later step fails.
    if (auto options = game_launch::write_resource_pack_options(prepared->folder, *game_directory);
        !options) {
        return std::unexpected(to_command_error(options.error()));
    }
    auto paths = java_runtime::java_runtime_paths(prepared->folder, prepared->layout.root);
    if (!paths) return std::unexpected(to_command_error(std::move(paths.error())));
    auto java = java_runtime::load_active_runtime(
        prepared->folder, *paths, environment.expected_runtime, environment.self_check);
    if (!java) return std::unexpected(to_command_error(std::move(java.error())));

    auto settings_path = settings::settings_file_path(app_data);
    if (!settings_path) return std::unexpected(to_command_error(settings_path.error()));
    auto settings = settings::load_settings_file(*settings_path, settings::total_memory_mib());
    if (!settings) return std::unexpected(to_command_error(settings.error()));

    // The runtime is moved into the plan, so `java` must not be used afterwards. A plan that
    // cannot be built is reported as unmet prerequisites, whatever the cause.
    auto plan = game_launch::build_launch_plan(prepared->folder, *game_directory, *manifest,
                                               std::move(*java), *settings, username,
                                               minecraft_uuid, mirror);
    if (!plan) return std::unexpected(CommandError::game_prerequisites());

    // The ticket comes last because it is single-use and expires: a failure in any step above then
    // costs none, and little time passes before the game receives it.
    auto ticket = request_ticket(*client, (*token)->view());
    if (!ticket) return std::unexpected(std::move(ticket.error()));
    auto started = game_launch::spawn_game_process(game.process, *plan, ticket->view());
    if (!started) {
        // A game that still runs is told apart here, from the spawn's own error; every other spawn
        // failure becomes unmet prerequisites.
        return std::unexpected(started.error().kind ==
                                       game_launch::LaunchError::Kind::AlreadyRunning
                                   ? CommandError::game_running()
                                   : CommandError::game_prerequisites());
    }
    return *started;
}

std::expected<std::uint32_t, CommandError> launch_game(ShellHandle& shell, AuthState& auth,
                                                       GameState& game) {
    return launch_game(shell, auth, game, launcher_launch_environment());
}

std::expected<std::optional<std::int32_t>, CommandError> poll_game(GameState& game) {
    auto polled = game_launch::poll_game_process(game.process);
    if (!polled) return std::unexpected(CommandError::game_prerequisites());
    // An empty optional is a successful answer, distinct from the error above: there is no exit
    // status to report.
    return *polled;
}

}  // namespace tamsel::commands
