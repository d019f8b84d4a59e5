#include "commands/install_commands.hpp"

#include <limits>
#include <memory>
#include <utility>

#include "api/api_client.hpp"
#include "commands/error_conversions.hpp"
#include "distribution/install_transaction.hpp"
#include "distribution/managed_state.hpp"
#include "distribution/mirror_route.hpp"
#include "distribution/saved_release_documents.hpp"
#include "distribution/space_estimate.hpp"
#include "distribution/staging_writer.hpp"
#include "distribution/update_lock.hpp"
#include "game_folder/file_proofs.hpp"
#include "game_launch/game_process.hpp"
#include "game_launch/resource_pack_options.hpp"
#include "java_runtime/runtime_installation.hpp"
#include "settings/app_data.hpp"
#include "settings/settings_file.hpp"

namespace tamsel::commands {
namespace {

namespace stage = installation_stage;

InstallationProgress stage_event(std::string_view stage, std::uint8_t progress) {
    return InstallationProgress{.stage = std::string(stage),
                                .progress = progress,
                                .receivedBytes = 0,
                                .totalBytes = 0,
                                .currentPath = std::nullopt,
                                .attempt = std::nullopt};
}

std::expected<void, CommandError> emit_installation_progress(ShellHandle& shell,
                                                             const InstallationProgress& progress) {
    if (!shell.emit(installation_progress_event, core::to_json(progress))) {
        return std::unexpected(CommandError::installation_failed());
    }
    return {};
}

// A refused release request has no launcher error of its own; the shared table's would name the
// skin file, so the installation reports an invalid response instead.
CommandError release_fetch_error(api::ApiErrorKind kind) {
    return to_command_error(kind, CommandError::api_invalid_response());
}

// Runs with the job published in the slot; the caller empties the slot afterwards.
std::expected<InstallResult, CommandError> run_installation(ShellHandle& shell, InstallJob& job,
                                                            const InstallEnvironment& environment) {
    const auto fail_install = [](distribution::InstallError&& error) {
        return std::unexpected(to_command_error(std::move(error)));
    };
    if (auto sent = emit_installation_progress(shell, stage_event(stage::checking, 0)); !sent) {
        return std::unexpected(sent.error());
    }

    const auto app_data = shell.app_data_environment();
    auto game_directory = settings::managed_game_directory(app_data);
    if (!game_directory) return std::unexpected(to_command_error(game_directory.error()));
    // The root is opened here, once: every step below reaches the game directory through this
    // handle, whatever the folders above it come to name meanwhile.
    auto prepared = game_folder::prepare_game_folder(*game_directory);
    if (!prepared) return std::unexpected(to_command_error(std::move(prepared.error())));
    const game_folder::GameFolder& game = prepared->folder;
    const game_folder::ManagedLayout& layout = prepared->layout;
    auto installed = distribution::installed_sequence(game, layout);
    if (!installed) return fail_install(std::move(installed.error()));

    auto client = environment.build_client();
    if (!client) return std::unexpected(to_command_error(client.error()));
    auto app_folder = settings::application_data_directory(app_data);
    if (!app_folder) return std::unexpected(to_command_error(app_folder.error()));
    auto routes = distribution::load_mirror_route(*app_folder);

    auto release = distribution::fetch_current_release(*client, environment.trusted_keys, routes,
                                                       *installed, manifest::ReleaseChannel::Beta,
                                                       environment.release_fetch);
    if (!release) return std::unexpected(release_fetch_error(release.error()));
    // A manifest too large to be saved beside the installation (the save would refuse it before
    // writing anything) is not held through the downloads and the apply for that save.
    const bool documents_saved =
        release->manifest_bytes.size() <= distribution::max_saved_manifest_bytes;
    if (!documents_saved) std::string().swap(release->manifest_bytes);

    auto settings_path = settings::settings_file_path(app_data);
    if (!settings_path) return std::unexpected(to_command_error(settings_path.error()));
    auto settings = settings::load_settings_file(*settings_path, settings::total_memory_mib());
    if (!settings) return std::unexpected(to_command_error(settings.error()));

    auto downloads = distribution::build_download_settings(
        distribution::artifact_connect_timeout, distribution::artifact_total_timeout,
        std::move(routes), settings->downloadConcurrency, distribution::artifact_attempts,
        environment.retry_delay);
    if (!downloads) return fail_install(std::move(downloads.error()));
    downloads->small_file_deadline = environment.small_file_deadline;
    downloads->progress_interval = environment.progress_interval;

    distribution::ManagedState recorded;
    {
        auto lock = distribution::acquire_update_lock(game);
        if (!lock) return fail_install(std::move(lock.error()));
        if (auto recovered = distribution::recover_transaction(game, layout); !recovered) {
            return fail_install(std::move(recovered.error()));
        }
        // What a killed installation left mid-file would otherwise stay for good. The sweep is
        // a courtesy, like every other sweep of leftovers: a file that cannot go now is tried
        // again by the next installation, and never stops this one.
        (void)distribution::remove_stale_staging_files(game);
        // A cancel that came during the checks, the fetch or the recovery takes effect here.
        if (job.cancel.is_cancelled()) return fail_install(distribution::InstallError::cancelled());
        // A release whose state or journal could not be read back is refused before any download.
        // The state read for it is the apply's: nothing else writes it while the lock is held.
        auto current_state =
            distribution::check_release_documents_fit(game, layout, release->manifest);
        if (!current_state) return fail_install(std::move(current_state.error()));
        // The store and the game directory are read once, on the download workers' count of
        // threads; every check below then finds what is unchanged already proven.
        game_folder::ProvenFiles proofs;
        distribution::prove_release_files(game, release->manifest, proofs, downloads->workers);
        if (auto space = distribution::ensure_install_space(game, layout, release->manifest,
                                                            &proofs, downloads->workers);
            !space) {
            return fail_install(std::move(space.error()));
        }
        const auto cancel = job.cancel.token();
        auto downloaded = distribution::download_release_files(
            *downloads, game, layout, release->manifest.files, cancel,
            [&shell](const distribution::ProgressUpdate& update) {
                // A lost progress event only leaves the bar behind; the answer still comes.
                (void)emit_installation_progress(shell, downloading_progress(update));
            },
            &proofs);
        if (!downloaded) return fail_install(std::move(downloaded.error()));
        auto applied = distribution::apply_release(
            game, layout, release->manifest,
            distribution::ApplyOptions{.proofs = &proofs,
                                       .workers = downloads->workers,
                                       .current_state = std::move(*current_state)});
        if (!applied) return fail_install(std::move(applied.error()));
        recorded = std::move(*applied);
    }  // the update lock is released here, before the steps that run without it

    // The documents only let a later launch prove the release offline; the installation itself
    // has succeeded whether or not they are saved.
    if (documents_saved) {
        (void)distribution::save_release_manifest_files(game, layout, release->manifest_bytes,
                                                        release->signature_bytes);
    }

    if (auto sent = emit_installation_progress(shell, stage_event(stage::installing, 92)); !sent) {
        return std::unexpected(sent.error());
    }
    if (auto runtime = java_runtime::ensure_java_runtime(
            game, layout, release->manifest.files, environment.expected_runtime,
            environment.self_check, environment.runtime_in_use);
        !runtime) {
        return std::unexpected(to_command_error(std::move(runtime.error())));
    }
    if (auto sent = emit_installation_progress(shell, stage_event(stage::verifying, 99)); !sent) {
        return std::unexpected(sent.error());
    }
    if (auto options = game_launch::write_resource_pack_options(game, *game_directory); !options) {
        return std::unexpected(to_command_error(options.error()));
    }
    return InstallResult{.releaseId = std::move(recorded.releaseId), .sequence = recorded.sequence};
}

}  // namespace

InstallEnvironment launcher_install_environment(GameState& game) {
    return InstallEnvironment{
        .build_client = [] { return api::build_api_client(); },
        .trusted_keys = manifest::built_in_trusted_keys(),
        .release_fetch = {},
        .retry_delay = distribution::artifact_retry_delay,
        .small_file_deadline = distribution::small_artifact_primary_deadline,
        .progress_interval = installation_progress_interval,
        .expected_runtime = java_runtime::built_in_expected_java_runtime(),
        .self_check = {},
        .runtime_in_use = [&game] { return game_launch::game_process_running(game.process); },
    };
}

InstallationProgress downloading_progress(const distribution::ProgressUpdate& update) {
    std::uint8_t percent = 90;
    if (update.total_bytes != 0) {
        // receivedBytes × 90, saturating, then divided and capped.
        const std::uint64_t scaled =
            update.received_bytes > std::numeric_limits<std::uint64_t>::max() / 90
                ? std::numeric_limits<std::uint64_t>::max()
                : update.received_bytes * 90;
        const std::uint64_t quotient = scaled / update.total_bytes;
        percent = static_cast<std::uint8_t>(quotient > 90 ? 90 : quotient);
    }
    return InstallationProgress{.stage = std::string(stage::downloading),
                                .progress = percent,
                                .receivedBytes = update.received_bytes,
                                .totalBytes = update.total_bytes,
                                .currentPath = update.path,
                                .attempt = update.attempt};
}

std::expected<InstallResult, CommandError> install_current_beta(
    ShellHandle& shell, InstallationState& installation, const InstallEnvironment& environment) {
    auto job = std::make_shared<InstallJob>();
    {
        auto slot = installation.job.lock();
        if (*slot) return std::unexpected(CommandError::installation_running());
        *slot = job;
    }
    // Every ending from here on empties the slot, whatever a failure or a fault left in it.
    struct EmptySlot {
        InstallationState& installation;
        ~EmptySlot() { installation.job.lock()->reset(); }
    } empty_slot{installation};
    return run_installation(shell, *job, environment);
}

std::expected<InstallResult, CommandError> install_current_beta(ShellHandle& shell,
                                                                InstallationState& installation,
                                                                GameState& game) {
    return install_current_beta(shell, installation, launcher_install_environment(game));
}

bool cancel_installation(InstallationState& installation) {
    auto slot = installation.job.lock();
    if (!*slot) return false;
    (*slot)->cancel.cancel();
    return true;
}

}  // namespace tamsel::commands
