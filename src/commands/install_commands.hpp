// install_current_beta and cancel_installation: installing or repairing the current beta release
// in the managed game directory, with its progress sent to the page as "installation-progress",
// and asking a running installation to stop.
//
// One installation runs at a time per process (the job slot of InstallationState) and per game
// directory across processes (the update lock, held from before the recovery of an interrupted
// transaction until the release is applied). A cancel is seen once before the downloads and at
// every wait of every download; once the downloads have completed the installation no longer stops.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command_error.hpp"
#include "commands/managed_states.hpp"
#include "commands/session_commands.hpp"
#include "commands/shell_handle.hpp"
#include "core/json_record.hpp"
#include "distribution/download.hpp"
#include "distribution/release.hpp"
#include "game_folder/managed_layout.hpp"
#include "java_runtime/runtime_profile.hpp"
#include "java_runtime/runtime_verification.hpp"
#include "manifest/client_manifest.hpp"
#include "manifest/trusted_keys.hpp"

namespace tamsel::commands {

inline constexpr std::string_view installation_progress_event = "installation-progress";

// The stages an "installation-progress" event names; the page's generated table holds them too.
namespace installation_stage {
inline constexpr std::string_view checking = "checking";
inline constexpr std::string_view downloading = "downloading";
inline constexpr std::string_view installing = "installing";
inline constexpr std::string_view verifying = "verifying";
// In the order an installation reaches them.
inline constexpr std::array all{checking, downloading, installing, verifying};
}  // namespace installation_stage

// The payload of one "installation-progress" event. The byte counts, the path and the attempt
// are filled in "downloading" events only.
struct InstallationProgress {
    std::string stage;  // one of installation_stage
    std::uint8_t progress = 0;
    std::uint64_t receivedBytes = 0;
    std::uint64_t totalBytes = 0;
    std::optional<std::string> currentPath;
    std::optional<std::uint8_t> attempt;

    friend bool operator==(const InstallationProgress&, const InstallationProgress&) = default;
};

// The answer: the release the managed state now records.
struct InstallResult {
    std::string releaseId;
    std::uint64_t sequence = 0;

    friend bool operator==(const InstallResult&, const InstallResult&) = default;
};

// Everything the installation takes from outside; the defaults are the launcher's own.
// "downloading" events go out at most this often, each with the latest counters (the first at
// once, the last before "installing" always): one per received chunk would reach the page by the
// thousand a second, and delivering them alone would stall the page's drawing and its clicks, the
// cancel among them.
inline constexpr std::chrono::milliseconds installation_progress_interval{100};

struct InstallEnvironment {
    ApiClientBuilder build_client;
    manifest::TrustedKeys trusted_keys;
    distribution::ReleaseFetchOptions release_fetch;
    // The base back-off between attempts of one file, and the deadline of a small file on a
    // primary route that has a mirror (tests shorten both).
    std::chrono::nanoseconds retry_delay = distribution::artifact_retry_delay;
    std::chrono::nanoseconds small_file_deadline = distribution::small_artifact_primary_deadline;
    // The least time between two "downloading" events.
    std::chrono::nanoseconds progress_interval = installation_progress_interval;
    // The one Java runtime accepted, and the limits of its self-check.
    java_runtime::ExpectedJavaRuntime expected_runtime;
    java_runtime::SelfCheckLimits self_check;
    // Whether a game may be running from the installed runtime, which then stays where it is
    // whatever its proof says (empty: none can be).
    std::function<bool()> runtime_in_use;
};
// The launcher's own environment; a runtime is in use while `game` holds a running game.
InstallEnvironment launcher_install_environment(GameState& game);

// The "downloading" event of one progress message: progress is receivedBytes × 90 ÷ totalBytes
// (truncated, at most 90; 90 when the release has no bytes at all).
InstallationProgress downloading_progress(const distribution::ProgressUpdate& update);

// Installs or repairs the current beta release and answers the release recorded. The page's
// window has been checked by the dispatcher.
std::expected<InstallResult, CommandError> install_current_beta(
    ShellHandle& shell, InstallationState& installation, const InstallEnvironment& environment);
std::expected<InstallResult, CommandError> install_current_beta(ShellHandle& shell,
                                                                InstallationState& installation,
                                                                GameState& game);

// Asks the running installation to stop: true when one runs (its flag is set and every wait of it
// woken), false when none does. Does not wait for it to end.
bool cancel_installation(InstallationState& installation);

}  // namespace tamsel::commands

template <>
struct tamsel::core::JsonRecord<tamsel::commands::InstallationProgress> {
    using S = tamsel::commands::InstallationProgress;
    static constexpr std::string_view name = "InstallationProgress";
    static constexpr auto fields = std::make_tuple(
        json_field("stage", &S::stage), json_field("progress", &S::progress),
        json_field("receivedBytes", &S::receivedBytes), json_field("totalBytes", &S::totalBytes),
        json_field("currentPath", &S::currentPath), json_field("attempt", &S::attempt));
};

template <>
struct tamsel::core::JsonRecord<tamsel::commands::InstallResult> {
    using S = tamsel::commands::InstallResult;
    static constexpr std::string_view name = "InstallResult";
    static constexpr auto fields = std::make_tuple(json_field("releaseId", &S::releaseId),
                                                   json_field("sequence", &S::sequence));
};
