// Game-file downloads: bringing every file of a verified release into the artifact store.
//
// One file is fetched by download_artifact: an intact store copy ends it without a request;
// otherwise up to `attempts` GETs alternate between the file's own address (the primary route)
// and its mirror, each streamed into a staging file (staging_writer.hpp) and checked for size and
// SHA-256 before it enters the store. Retryable failures back off between attempts; the last
// failure is reduced to one Transport error naming the file, the host and a reason word.
//
// The download phase of an installation, download_release_files, runs those downloads on W
// worker threads with one HTTP session each, reports progress to its caller, and stops every
// worker at once on the first failure or on cancellation.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "concurrency/notifier.hpp"
#include "distribution/artifact_store.hpp"
#include "distribution/install_error.hpp"
#include "distribution/mirror_route.hpp"
#include "distribution/staging_writer.hpp"
#include "game_folder/game_folder.hpp"
#include "game_folder/managed_layout.hpp"
#include "manifest/client_manifest.hpp"
#include "net/http.hpp"
#include "net/url.hpp"

namespace tamsel::distribution {

// What the installation asks for.
inline constexpr std::chrono::milliseconds artifact_connect_timeout{10'000};
inline constexpr std::chrono::milliseconds artifact_total_timeout{120'000};
inline constexpr std::uint8_t artifact_attempts = 5;
inline constexpr std::chrono::nanoseconds artifact_retry_delay = std::chrono::seconds(1);

// The limits build_download_settings enforces.
inline constexpr std::size_t max_download_workers = 8;
inline constexpr std::uint8_t max_download_attempts = 5;
inline constexpr std::chrono::nanoseconds max_retry_delay = std::chrono::seconds(30);

// A small file on a primary route that has a mirror gets this long before the mirror is tried.
inline constexpr std::uint64_t small_artifact_max_bytes = 1'048'576;
inline constexpr std::chrono::nanoseconds small_artifact_primary_deadline =
    std::chrono::seconds(20);

// An attempt of which no byte arrives for this long, once connected, ends as a time-out and the
// next attempt takes the next route, however long the file's whole-request limit still runs.
inline constexpr std::chrono::milliseconds artifact_stall_timeout{120'000};

// A large file's whole-request time-out grows with its size, so that a slow but steady link can
// still fetch it: at least the client's own limit, and at least size ÷ this rate.
inline constexpr std::uint64_t artifact_min_bytes_per_second = 64 * 1024;

// The whole-request time-out of a file of `size` bytes: the larger of `client_timeout` and
// size ÷ 64 KiB/s in whole seconds rounded up, at most about 24 days (what a 32-bit time-out
// holds) unless the client's own limit is longer.
std::chrono::milliseconds artifact_request_timeout(std::chrono::milliseconds client_timeout,
                                                   std::uint64_t size);

// The downloader's settings, one per installation; every worker makes its own HTTP session from
// `http` and shares `mirror_routes` (and its flag) with the installation's release fetch.
struct DownloadSettings {
    MirrorRouteState mirror_routes;
    std::chrono::nanoseconds retry_delay{};
    // The launcher's client settings with the artifact time-outs.
    net::HttpSettings http;
    std::size_t workers = 1;
    std::uint8_t attempts = 1;
    // The 20-second deadline of small primary attempts; only tests change it.
    std::chrono::nanoseconds small_file_deadline = small_artifact_primary_deadline;
    // The least time between two progress deliveries of the download phase; zero delivers every
    // message. See download_release_files.
    std::chrono::nanoseconds progress_interval{};
};

// InvalidState unless workers is 1..8, attempts 1..5, both time-outs positive and retry_delay
// between 0 and 30 s (30 s itself passes); DownloadFailed when no HTTP session can be made from
// the launcher's client settings with these time-outs.
std::expected<DownloadSettings, InstallError> build_download_settings(
    std::chrono::milliseconds connect_timeout, std::chrono::milliseconds total_timeout,
    MirrorRouteState mirror_routes, std::size_t workers, std::uint8_t attempts,
    std::chrono::nanoseconds retry_delay);

// One progress message: the file that made progress, the bytes of all files present so far, the
// release's total and the 1-based attempt that made it.
struct ProgressUpdate {
    std::string path;
    std::uint64_t received_bytes = 0;
    std::uint64_t total_bytes = 0;
    std::uint8_t attempt = 0;

    friend bool operator==(const ProgressUpdate&, const ProgressUpdate&) = default;
};

// The per-file byte counters of one phase, their running total, and the progress message not yet
// taken by the phase's delivery. A counter changes only by its own file's download; each change
// moves the total by the difference and, when reported, makes the message whose received_bytes is
// the total just after that change. Changes are serialised, so the messages are made in the order
// of the totals they carry: after the last file the last message carries the full total.
//
// Reporting never waits for the delivery: a message not yet taken is replaced by the next one
// (the delivery is paced and takes only the latest; the phase's first message is kept until it is
// taken, as it is delivered at once), unless every message is to be delivered, in which case a
// report waits until the one before it was taken. Nor does it wake the delivery
// while the delivery waits for its pace: only one that waits for any message at all.
class ProgressCounters {
public:
    using Clock = std::chrono::steady_clock;

    // The paths of `files` are referred to, not copied, until a message is taken: `files` must
    // outlive the counters.
    ProgressCounters(std::span<const manifest::ManifestFile> files, std::uint64_t total_bytes,
                     bool every_message = false);

    std::uint64_t total_bytes() const { return total_bytes_; }
    std::uint64_t received_bytes() const;

    // Sets file `index`'s counter to `value` without a message (a new attempt restarting at 0).
    void set(std::size_t index, std::uint64_t value);
    // Sets it and makes a message naming the file and the 1-based attempt (dropped once closed).
    void report(std::size_t index, std::uint64_t value, std::uint8_t attempt);
    // No more messages come: the delivery takes what is left and ends.
    void close();

    // The latest message not yet taken, once it is `not_before` or later (at once once closed);
    // nullopt when the counters are closed and every message was taken.
    std::optional<ProgressUpdate> take(Clock::time_point not_before);

private:
    std::span<const manifest::ManifestFile> files_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::uint64_t> counters_;
    std::uint64_t received_ = 0;
    std::uint64_t total_bytes_;
    const bool every_message_;
    // A message not yet taken: its file, its total and its attempt.
    struct Message {
        std::size_t index = 0;
        std::uint64_t received = 0;
        std::uint8_t attempt = 0;
    };
    // The phase's first message until it is taken, and the latest after it.
    std::optional<Message> first_;
    std::optional<Message> latest_;
    bool first_made_ = false;
    // Whether the delivery waits for any message (and so must be woken by the next).
    bool idle_ = false;
    // Whether a report waits for the message before it to be taken.
    bool reporter_waits_ = false;
    bool closed_ = false;
};

// Which address an attempt uses.
enum class DownloadRoute : std::uint8_t { Primary, Mirror };

// The route of attempt `n` (1-based) of `attempts`: the mirror when there is one and n is the
// last attempt, or n is even while the mirror is not preferred, or odd while it is.
DownloadRoute attempt_route(unsigned n, unsigned attempts, bool has_mirror, bool preferred);

// The wait after failed attempt `n` (1-based): retry_delay × 2^(n−1), the largest duration on
// overflow.
std::chrono::nanoseconds backoff_delay(std::chrono::nanoseconds retry_delay, unsigned n);

// A Retry-After value in seconds (blanks around it ignored, one leading "+", decimal digits only,
// fitting 64 bits), capped at 30 s; nullopt for anything else, the HTTP-date form included.
std::optional<std::chrono::seconds> parse_retry_after(std::string_view value);

// Whether a status asks for a later retry (408, 425, 429, 500, 502, 503, 504).
bool is_retryable_status(int status);

// How a request of the download client failed.
struct ClientFailure {
    net::HttpErrorKind kind = net::HttpErrorKind::Transport;
    bool timed_out = false;
};

// The reason word of a client failure: "timeout" for any time-out, "connect" when no connection
// was made (name resolution, TCP, TLS), "network" for everything else (a body cut short included).
std::string_view client_failure_reason(const ClientFailure& failure);

// The last failure of a file's download as the installation reports it: UnexpectedResponse,
// ServerUnavailable, RouteTimeout and DownloadFailed become Transport with the file's path, the
// host of `address` ("unknown" without one) and a reason ("unexpected-response", "http-NNN",
// "timeout", or client_failure_reason of `cause`, which a DownloadFailed carries); every other
// error is returned unchanged.
InstallError classify_transport_error(std::string_view path, const net::Url& address,
                                      InstallError error,
                                      std::optional<ClientFailure> cause = std::nullopt);

// What one file's download shares with the rest of its phase.
struct DownloadContext {
    const DownloadSettings& settings;
    // The phase's hold of the staging and store folders, walked to once for all its files: every
    // lookup and every staging file goes through them.
    const DownloadFolders& folders;
    // The phase's stop: the installation's cancellation, or another file's failure.
    const concurrency::CancelToken& cancel;
    ProgressCounters& progress;
    // The installation's proven files, when it keeps them: store lookups go through them and
    // every finished download is recorded there.
    game_folder::ProvenFiles* proofs = nullptr;
};

// Downloads file `index` of the manifest into the store over `session`, on the calling thread
// (see the top of this file). Succeeds once the store holds an intact copy. Cancelled as soon as
// `context.cancel` fires, at whatever wait (the connection, the head, the body, a back-off).
// InsecureUrl at once, without a request, for an address that is not https or carries a user
// name or password. Leaves no staging file on any outcome.
std::expected<void, InstallError> download_artifact(const DownloadContext& context,
                                                    net::HttpSession& session,
                                                    const manifest::ManifestFile& file,
                                                    std::size_t index);

// The download phase of an installation: brings every file of `files` into the store of the game
// directory whose root `game` holds (`layout` gives the paths).
//
// - Threads: min(settings.workers, files.size()) worker threads, started here and all joined
//   before this returns; each owns one HTTP session and takes the next file in manifest order
//   until none is left. At most `workers` downloads (back-offs included) run at once; a file in
//   back-off keeps its worker.
// - Progress: `on_progress` runs on the calling thread only, in the order the messages were sent,
//   at most once per `settings.progress_interval`: the first message at once, then, once the
//   interval has passed since the last delivery, the latest message (the next one to arrive, or
//   the one held since, when the interval ends with none arriving); the ones in between are never
//   delivered. A page that draws each delivery is not flooded by a release of thousands of files
//   or by a fast line (one message per received chunk). With a zero interval every message is
//   delivered. On success the last message is always delivered, carrying received_bytes ==
//   total_bytes; after the first failure no further call is made. received_bytes never exceeds
//   total_bytes but can go down when a file starts over.
// - Failure: the first error of any file (Cancelled when `cancel` fires) stops every other worker
//   at once, waking its wait, and is returned once all have ended. A worker that throws ends the
//   phase with WorkerFailed. A sum of sizes beyond 64 bits is SizeMismatch, before any work.
// - Cancellation is looked at only while downloads run: once every file is in the store the phase
//   succeeds whatever the flag says. An empty list returns at once.
// - On disk: files already completed stay in the store (the next installation finds them); no
//   ".part" file is left in the staging folder; the game directory is never touched. The staging
//   and store folders are walked to once, before the workers start (DownloadFolders), and every
//   worker acts relative to them.
//
// `on_progress` should not throw; if it does, the workers are stopped and joined and the
// exception is rethrown.
std::expected<void, InstallError> download_release_files(
    const DownloadSettings& settings, const game_folder::GameFolder& game,
    const game_folder::ManagedLayout& layout, std::span<const manifest::ManifestFile> files,
    const concurrency::CancelToken& cancel,
    const std::function<void(const ProgressUpdate&)>& on_progress,
    game_folder::ProvenFiles* proofs = nullptr);

}  // namespace tamsel::distribution
