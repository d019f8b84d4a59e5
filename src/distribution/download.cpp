/*
 * Downloads a release's files into the artifact store with several worker threads while the
 * calling thread delivers progress. Workers draw file indexes from one shared counter; each file
 * goes through a loop of attempts that alternates between the primary address and a mirror, and
 * each attempt streams the response into a staging file. Progress passes through a locked pair of
 * message slots, so slow delivery does not pile up messages. The first failure is kept and stops
 * the other workers. The last worker to end closes the progress, which lets the calling thread
 * leave its delivery loop, join the threads and return the result.
 */
#include "distribution/download.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "distribution/artifact_store.hpp"
#include "distribution/staging_writer.hpp"
#include "net/build_transport.hpp"

namespace tamsel::distribution {

using game_folder::ManagedLayout;
using game_folder::ProvenFiles;
namespace {

using Clock = std::chrono::steady_clock;
using Kind = InstallError::Kind;

// Failures that another attempt, perhaps by the other route, may cure. The rest, such as a
// cancellation or an unexpected response, end the file at once.
bool is_retryable(Kind kind) {
    switch (kind) {
        case Kind::SizeMismatch:
        case Kind::DigestMismatch:
        case Kind::ServerUnavailable:
        case Kind::RouteTimeout:
        case Kind::DownloadFailed:
            return true;
        default:
            return false;
    }
}

struct AttemptFailure {
    InstallError error;
    // Set only when the HTTP client itself failed, or ended without a usable response; it refines
    // the reason given for a DownloadFailed error.
    std::optional<ClientFailure> cause;
};

std::unexpected<AttemptFailure> attempt_failed(InstallError error,
                                               std::optional<ClientFailure> cause = std::nullopt) {
    return std::unexpected(AttemptFailure{std::move(error), cause});
}

// Judges the head, then streams the body into a staging file while reporting progress.
class ArtifactSink final : public net::HttpSink {
public:
    ArtifactSink(const DownloadContext& context, const manifest::ManifestFile& file,
                 std::size_t index, std::uint8_t attempt)
        : context_(context), file_(file), index_(index), attempt_(attempt) {}

    bool on_head(const net::HttpHead& head) override {
        // Judged before the check for 200, so that a 503 keeps its status and Retry-After for the
        // wait between attempts. A 404 falls to the next check and is not retried.
        if (is_retryable_status(head.status)) {
            std::optional<std::chrono::seconds> retry_after;
            if (const net::HttpHeader* header = head.first("Retry-After")) {
                retry_after = parse_retry_after(header->value);
            }
            error = InstallError::server_unavailable(static_cast<std::uint16_t>(head.status),
                                                     retry_after);
            return false;
        }
        if (head.status != 200) {
            error = InstallError::unexpected_response();
            return false;
        }
        if (const net::HttpHeader* length = head.first("Content-Length")) {
            const auto declared = net::parse_content_length(length->value);
            // Refuses a wrong length before a staging file is opened. A length that is absent or
            // cannot be parsed does not refuse the response here.
            if (declared && *declared != file_.size) {
                error = InstallError::size_mismatch();
                return false;
            }
        }
        auto opened = StagingWriter::open(context_.folders, file_);
        if (!opened) {
            error = std::move(opened.error());
            return false;
        }
        writer.emplace(std::move(*opened));
        return true;
    }

    bool on_body(std::span<const std::uint8_t> chunk) override {
        // Without a writer there is nowhere to put the bytes; this also holds after a failed
        // write, which drops the writer.
        if (!writer) return false;
        if (auto written = writer->write(chunk); !written) {
            error = std::move(written.error());
            writer.reset();
            return false;
        }
        // Reports the attempt's running total, not the chunk's size, because the counters take
        // absolute values per file.
        context_.progress.report(index_, writer->bytes_written(), attempt_);
        return true;
    }

    std::optional<InstallError> error;
    std::optional<StagingWriter> writer;

private:
    // Both references must outlive the sink, which lives only for the one request in run_attempt.
    const DownloadContext& context_;
    const manifest::ManifestFile& file_;
    std::size_t index_;
    std::uint8_t attempt_;
};

// One attempt by one route: looks in the store, sends the request, then finishes the staged file.
// Success means that the store holds the file; a failure carries what the retry decision and the
// final message need.
std::expected<void, AttemptFailure> run_attempt(const DownloadContext& context,
                                                net::HttpSession& session,
                                                const manifest::ManifestFile& file,
                                                std::size_t index, std::uint8_t attempt,
                                                const net::Url& address,
                                                std::optional<Clock::time_point> deadline) {
    if (context.cancel.is_cancelled()) return attempt_failed(InstallError::cancelled());

    // An intact entry completes the attempt with no request, and still reports the full size so
    // that the total adds up. This is asked again on each attempt.
    auto stored = context.folders.holds_intact(file, context.proofs);
    if (!stored) return attempt_failed(std::move(stored.error()));
    if (*stored) {
        context.progress.report(index, file.size, attempt);
        return {};
    }

    net::HttpRequest request{net::HttpMethod::Get, address, {}, {}, {}, deadline};
    ArtifactSink sink(context, file, index, attempt);
    auto head = session.send(request, sink, &context.cancel);
    // The sink's error comes before the client's: when the sink refused the response, it knows the
    // reason, while the client knows only that the transfer was stopped.
    if (sink.error) return attempt_failed(std::move(*sink.error));
    if (!head) {
        switch (head.error().kind) {
            case net::HttpErrorKind::Cancelled:
                return attempt_failed(InstallError::cancelled());
            case net::HttpErrorKind::DeadlinePassed:
                // Becomes a retryable error, so a primary route that ran out of its short deadline
                // can give way to the mirror.
                return attempt_failed(InstallError::route_timeout());
            default:
                return attempt_failed(InstallError::download_failed(),
                                      ClientFailure{head.error().kind, head.error().timed_out});
        }
    }
    // A request can end without error and still have opened no writer; finishing would then
    // dereference an empty optional.
    if (!sink.writer) {
        return attempt_failed(InstallError::download_failed(), ClientFailure{});
    }
    // Finishing consumes the writer, and the moved-from rest is dropped at once. The full size is
    // reported only after this has succeeded.
    auto finished = std::move(*sink.writer).finish(context.proofs);
    sink.writer.reset();
    if (!finished) return attempt_failed(std::move(finished.error()));
    context.progress.report(index, file.size, attempt);
    return {};
}

}  // namespace

// The time allowed for a request grows with the file: its size at the minimum rate, rounded up to
// whole seconds, or the client's timeout if that is longer. At a rate of r bytes per second, r + 1
// bytes get 2 seconds.
std::chrono::milliseconds artifact_request_timeout(std::chrono::milliseconds client_timeout,
                                                   std::uint64_t size) {
    constexpr std::uint64_t max_ms = std::numeric_limits<std::int32_t>::max();
    // Dividing and then adding one for a remainder cannot overflow, as adding to the size first
    // could near the 64-bit limit.
    const std::uint64_t seconds =
        size / artifact_min_bytes_per_second + (size % artifact_min_bytes_per_second != 0);
    // Capped at 2147483 seconds before multiplying, so the product stays within a signed 32-bit
    // count of milliseconds. Only a client timeout can exceed that.
    const std::uint64_t by_size = std::min(seconds, max_ms / 1000) * 1000;
    const auto client =
        static_cast<std::uint64_t>(std::max<std::int64_t>(client_timeout.count(), 0));
    return std::chrono::milliseconds(
        static_cast<std::int64_t>(std::min(std::max(client, by_size), std::max(client, max_ms))));
}

std::expected<DownloadSettings, InstallError> build_download_settings(
    std::chrono::milliseconds connect_timeout, std::chrono::milliseconds total_timeout,
    MirrorRouteState mirror_routes, std::size_t workers, std::uint8_t attempts,
    std::chrono::nanoseconds retry_delay) {
    // The ranges matter further on: with no worker nothing would ever close the progress and
    // delivery would wait forever, and with no attempt the download loop would not run. A retry
    // delay of zero is allowed, a timeout of zero is not.
    if (workers < 1 || workers > max_download_workers || attempts < 1 ||
        attempts > max_download_attempts || connect_timeout.count() <= 0 ||
        total_timeout.count() <= 0 || retry_delay.count() < 0 || retry_delay > max_retry_delay) {
        return std::unexpected(InstallError::invalid_state());
    }
    net::HttpSettings http = net::launcher_http_settings();
    http.connect_timeout = connect_timeout;
    http.total_timeout = total_timeout;
    http.stall_timeout = artifact_stall_timeout;
    // Every worker makes its own session from these; one made now shows they can be made.
    if (!net::HttpSession::create(http)) return std::unexpected(InstallError::download_failed());
    return DownloadSettings{.mirror_routes = std::move(mirror_routes),
                            .retry_delay = retry_delay,
                            .http = std::move(http),
                            .workers = workers,
                            .attempts = attempts,
                            .small_file_deadline = small_artifact_primary_deadline};
}

// Starts one counter per file at zero. The file list is held as a view and must outlive this
// object, because take() reads the paths from it.
ProgressCounters::ProgressCounters(std::span<const manifest::ManifestFile> files,
                                   std::uint64_t total_bytes, bool every_message)
    : files_(files),
      counters_(files.size(), 0),
      total_bytes_(total_bytes),
      every_message_(every_message) {}

std::uint64_t ProgressCounters::received_bytes() const {
    std::lock_guard lock(lock_);
    return received_;
}

// Changes a file's count without making a message; a new attempt uses it to take back what the
// last one had counted. Going from 300 to 0 adds 2^64 - 300, which lowers the total by 300. An
// index out of range throws in at().
void ProgressCounters::set(std::size_t index, std::uint64_t value) {
    std::lock_guard lock(lock_);
    // Unsigned wrap-around moves the total down as well as up; it never leaves 0..total.
    received_ += value - counters_.at(index);
    counters_[index] = value;
}

void ProgressCounters::report(std::size_t index, std::uint64_t value, std::uint8_t attempt) {
    std::unique_lock lock(lock_);
    if (every_message_) {
        // In this mode a reporter waits until both slots are empty, so no message is replaced
        // before it is taken. Waiting releases the lock, and closing ends the wait.
        while ((first_ || latest_) && !closed_) {
            reporter_waits_ = true;
            changed_.wait(lock);
        }
    }
    // The counts are kept up even after closing; only the message is left out.
    received_ += value - counters_.at(index);
    counters_[index] = value;
    if (closed_) return;
    const Message message{index, received_, attempt};
    // The first message has its own slot, so later ones cannot replace it before it is delivered.
    // All others share one slot: three reports between two deliveries leave only the newest, whose
    // total already includes the earlier ones.
    if (first_made_) {
        latest_ = message;
    } else {
        first_ = message;
        first_made_ = true;
    }
    // Wakes the taker only if it waits with nothing to deliver. A taker that is pacing itself
    // finds the newest message when its time comes.
    if (idle_) changed_.notify_all();
}

void ProgressCounters::close() {
    std::lock_guard lock(lock_);
    // Messages still in the slots are not lost: take() hands them out before it answers that
    // nothing is left.
    closed_ = true;
    changed_.notify_all();
}

// Blocks until a message may be delivered. The first goes out regardless of not_before, later ones
// from that time on or once closed; nullopt comes only when the progress is closed and both slots
// are empty.
std::optional<ProgressUpdate> ProgressCounters::take(Clock::time_point not_before) {
    std::unique_lock lock(lock_);
    while (true) {
        std::optional<Message> taken;
        if (first_) {
            taken = std::exchange(first_, std::nullopt);
        } else if (latest_ && (closed_ || Clock::now() >= not_before)) {
            taken = std::exchange(latest_, std::nullopt);
        }
        if (taken) {
            // The flag avoids a wake-up when no reporter waits. A woken reporter checks the slots
            // again and sets the flag anew if it must go on waiting.
            if (reporter_waits_) {
                reporter_waits_ = false;
                changed_.notify_all();
            }
            return ProgressUpdate{std::string(files_[taken->index].path), taken->received,
                                  total_bytes_, taken->attempt};
        }
        // Comes after the slots have been tried, so closing never cuts off a message that is still
        // held.
        if (closed_) return std::nullopt;
        if (latest_) {
            // Paced: the reports meanwhile only replace the message; closing wakes it early.
            changed_.wait_until(lock, not_before);
        } else {
            // Set and cleared under the lock: a report either comes before this wait and is seen
            // by the loop, or finds the flag set and wakes the taker. The loop also absorbs
            // spurious wake-ups.
            idle_ = true;
            changed_.wait(lock);
            idle_ = false;
        }
    }
}

// Attempts count from 1. With a mirror and 4 attempts the routes are primary, mirror, primary,
// mirror; if the mirror is preferred they are mirror, primary, mirror, mirror, since the last
// attempt always takes the mirror.
DownloadRoute attempt_route(unsigned n, unsigned attempts, bool has_mirror, bool preferred) {
    if (!has_mirror) return DownloadRoute::Primary;
    const bool even = n % 2 == 0;
    if (n == attempts || (even && !preferred) || (!even && preferred)) return DownloadRoute::Mirror;
    return DownloadRoute::Primary;
}

// Doubles the wait after each failed attempt n: with a delay of 500 ms, 500 ms after the first, 1
// s after the second, 2 s after the third. A negative delay counts as zero once n is at least 1.
std::chrono::nanoseconds backoff_delay(std::chrono::nanoseconds retry_delay, unsigned n) {
    using Rep = std::chrono::nanoseconds::rep;
    constexpr Rep max = std::numeric_limits<Rep>::max();
    if (n == 0) return retry_delay;
    // The multiplier is a 32-bit power of two; beyond that, or beyond the duration's range, the
    // wait is the longest there is.
    if (n - 1 >= 32) return std::chrono::nanoseconds(max);
    const auto multiplier = static_cast<Rep>(std::uint64_t{1} << (n - 1));
    const Rep base = std::max<Rep>(retry_delay.count(), 0);
    // Compared by division, because the signed product itself must not overflow. A base of zero
    // stays zero.
    if (base != 0 && base > max / multiplier) return std::chrono::nanoseconds(max);
    return std::chrono::nanoseconds(base * multiplier);
}

std::optional<std::chrono::seconds> parse_retry_after(std::string_view value) {
    // The seconds form has the grammar of a declared length: blanks around it, at most one
    // leading "+", then decimal digits fitting 64 bits. The date form and anything else is none.
    const auto seconds = net::parse_content_length(value);
    if (!seconds) return std::nullopt;
    // The cap is applied while the value is still unsigned, so a huge number cannot turn negative
    // in the cast.
    const auto cap = static_cast<std::uint64_t>(InstallError::max_retry_after.count());
    return std::chrono::seconds(static_cast<std::int64_t>(std::min(*seconds, cap)));
}

// Statuses that speak of a passing condition: timeouts, too early, too many requests and four
// server errors. Others, 501 among them, are not retried.
bool is_retryable_status(int status) {
    switch (status) {
        case 408:
        case 425:
        case 429:
        case 500:
        case 502:
        case 503:
        case 504:
            return true;
        default:
            return false;
    }
}

std::string_view client_failure_reason(const ClientFailure& failure) {
    // The timeout flag outranks the kind, so a connection attempt that ran out of time reads as
    // "timeout" and not as "connect".
    if (failure.timed_out) return "timeout";
    switch (failure.kind) {
        case net::HttpErrorKind::Timeout:
        case net::HttpErrorKind::DeadlinePassed:
            return "timeout";
        case net::HttpErrorKind::Resolve:
        case net::HttpErrorKind::Connect:
        case net::HttpErrorKind::Tls:
            return "connect";
        case net::HttpErrorKind::Setup:
        case net::HttpErrorKind::NotHttps:
        case net::HttpErrorKind::Transport:
        case net::HttpErrorKind::StoppedBySink:
        case net::HttpErrorKind::Cancelled:
            return "network";
    }
    return "network";
}

// Turns the network-side failures into one transport error with path, host and a short reason,
// such as "http-503". The host is that of the last attempt, so it may be the mirror's.
InstallError classify_transport_error(std::string_view path, const net::Url& address,
                                      InstallError error, std::optional<ClientFailure> cause) {
    std::string reason;
    switch (error.kind()) {
        case Kind::UnexpectedResponse:
            reason = "unexpected-response";
            break;
        case Kind::ServerUnavailable: {
            const auto* info = error.server_unavailable_info();
            reason = "http-" + std::to_string(info != nullptr ? info->status : 0);
            break;
        }
        case Kind::RouteTimeout:
            reason = "timeout";
            break;
        case Kind::DownloadFailed:
            reason = cause ? std::string(client_failure_reason(*cause)) : "network";
            break;
        default:
            // Errors that are not about the route, such as a cancellation or a digest mismatch,
            // keep their own kind.
            return error;
    }
    std::string host = address.hostname();
    if (host.empty()) host = "unknown";
    return InstallError::transport(std::string(path), std::move(host), std::move(reason));
}

// Takes one file through all its attempts. The session is reused from file to file, the routes are
// fixed at the start, and only the final failure is turned into the error shown to the caller.
std::expected<void, InstallError> download_artifact(const DownloadContext& context,
                                                    net::HttpSession& session,
                                                    const manifest::ManifestFile& file,
                                                    std::size_t index) {
    // The worker is the permit: like waiting for one, starting a file looks at the flag first.
    if (context.cancel.is_cancelled()) return std::unexpected(InstallError::cancelled());

    const auto primary = net::parse_url(file.url);
    // The manifest's address must be HTTPS and carry no user name or password; this is settled
    // before a mirror address is derived from it.
    if (!primary || primary->scheme() != net::Scheme::Https || !primary->username().empty() ||
        !primary->password().empty()) {
        return std::unexpected(InstallError::insecure_url());
    }
    const std::optional<net::Url> mirror = mirror_artifact_url(*primary);
    const DownloadSettings& settings = context.settings;
    // Read once, so the order of routes holds for all attempts at this file even if another worker
    // changes the shared state meanwhile.
    const bool preferred = settings.mirror_routes.preferred();

    // Set for every file, because the session still has the limit computed for the size of the one
    // before.
    if (auto timeout = session.set_total_timeout(
            artifact_request_timeout(settings.http.total_timeout, file.size));
        !timeout) {
        return std::unexpected(InstallError::download_failed());
    }

    const unsigned attempts = settings.attempts;
    for (unsigned n = 1; n <= attempts; ++n) {
        // Takes this file's bytes from a failed attempt out of the total, so that they are not
        // counted twice.
        context.progress.set(index, 0);
        const DownloadRoute route = attempt_route(n, attempts, mirror.has_value(), preferred);
        const net::Url& address = route == DownloadRoute::Mirror ? *mirror : *primary;
        std::optional<Clock::time_point> deadline;
        // A short deadline applies only where there is something to fall back on: a small file, on
        // the primary route, with a mirror. Large files have just the session's limits.
        if (route == DownloadRoute::Primary && mirror && file.size <= small_artifact_max_bytes) {
            deadline = Clock::now() +
                       std::chrono::duration_cast<Clock::duration>(settings.small_file_deadline);
        }

        auto result = run_attempt(context, session, file, index, static_cast<std::uint8_t>(n),
                                  address, deadline);
        if (result) {
            if (route == DownloadRoute::Mirror) settings.mirror_routes.store_mirror_route();
            return {};
        }
        AttemptFailure failure = std::move(result.error());
        if (n < attempts && is_retryable(failure.error.kind())) {
            // Noted before the wait, so files that other workers start in the meantime can already
            // see it.
            if (route == DownloadRoute::Primary && mirror) {
                settings.mirror_routes.store_mirror_route();
            }
            auto delay = backoff_delay(settings.retry_delay, n);
            // The longer of the two waits counts: with a backoff of 1 s and a Retry-After of 30 s
            // the next attempt starts after 30 s.
            if (const auto* info = failure.error.server_unavailable_info();
                info != nullptr && info->retry_after) {
                delay = std::max<std::chrono::nanoseconds>(delay, *info->retry_after);
            }
            // The wait ends early on cancellation, which sleep_for answers with false.
            if (!context.cancel.sleep_for(std::chrono::duration_cast<Clock::duration>(delay))) {
                return std::unexpected(InstallError::cancelled());
            }
            continue;
        }
        return std::unexpected(
            classify_transport_error(file.path, address, std::move(failure.error), failure.cause));
    }
    // Not reached: the last attempt always returns above.
    return std::unexpected(InstallError::download_failed());
}

namespace {

// The sum of the files' sizes; SizeMismatch when it does not fit in 64 bits.
std::expected<std::uint64_t, InstallError> total_size(
    std::span<const manifest::ManifestFile> files) {
    std::uint64_t total = 0;
    for (const auto& file : files) {
        // Tests the room left instead of the sum, which would wrap around: with 5 left below the
        // maximum, a size of 6 is refused.
        if (file.size > std::numeric_limits<std::uint64_t>::max() - total) {
            return std::unexpected(InstallError::size_mismatch());
        }
        total += file.size;
    }
    return total;
}

// The download phase's first failure, and its stop: the first failure (or the installation's
// cancellation, forwarded) stops every worker.
class PhaseStop {
public:
    explicit PhaseStop(const concurrency::CancelToken& cancel)
        : forward_(cancel.notifier().on_notify([stop = stop_] { stop.cancel(); })) {
        // Checked after the callback is registered: a cancellation before that is caught here and
        // a later one by the callback, so none falls between the two.
        if (cancel.is_cancelled()) stop_.cancel();
    }

    concurrency::CancelToken token() const { return stop_.token(); }
    // Stops the workers without marking a failure, for when the progress callback threw.
    void stop() const { stop_.cancel(); }
    // Keeps the first failure of any worker and stops the others.
    void fail(InstallError error) {
        {
            std::lock_guard lock(lock_);
            // Workers stopped by the first failure then fail with Cancelled; those later errors
            // are dropped here, so the real cause survives.
            if (!first_error_) first_error_.emplace(std::move(error));
        }
        // Set before the stop goes out, so delivery is already silenced when the other workers
        // begin to wind down.
        failed_.store(true);
        stop_.cancel();
    }
    bool failed() const { return failed_.load(); }
    // Once every worker has ended: the failure kept, and no more forwarding.
    std::optional<InstallError> finish() {
        forward_.reset();
        std::lock_guard lock(lock_);
        return std::move(first_error_);
    }

private:
    // Declared before the registration, whose callback copies it: members are initialized in the
    // order of their declaration.
    const concurrency::CancelSource stop_;
    concurrency::Notifier::Registration forward_;
    std::mutex lock_;
    std::optional<InstallError> first_error_;
    std::atomic<bool> failed_{false};
};

// Starts min(workers, files) threads, each with its own session, taking the next file in manifest
// order until none is left or the phase stops. The last to end closes the progress, which ends
// its delivery. A thread the system refuses ends the phase with WorkerFailed.
std::vector<std::thread> start_workers(const DownloadContext& context,
                                       std::span<const manifest::ManifestFile> files,
                                       PhaseStop& phase, std::atomic<std::size_t>& next,
                                       std::atomic<std::size_t>& running) {
    // The caller sets the count before any thread starts. Counting up as they start could let a
    // quick first worker reach zero and close the progress too early.
    const std::size_t worker_count = running.load();
    const auto worker_done = [&context, &running] {
        // fetch_sub gives the value before the subtraction, so 1 marks the last worker.
        if (running.fetch_sub(1) == 1) context.progress.close();
    };
    const auto work = [&context, files, &phase, &next, worker_done] {
        try {
            auto session = net::HttpSession::create(context.settings.http);
            if (!session) {
                phase.fail(InstallError::download_failed());
            } else {
                while (true) {
                    // Hands each index to exactly one worker. The counter runs past the end as
                    // workers find nothing left, so it must not be read as a number of files done.
                    const std::size_t index = next.fetch_add(1);
                    if (index >= files.size()) break;
                    auto done = download_artifact(context, *session, files[index], index);
                    if (!done) {
                        phase.fail(std::move(done.error()));
                        break;
                    }
                }
            }
        } catch (...) {
            // An exception that left the thread's function would terminate the process; it becomes
            // an ordinary failure of the phase instead.
            phase.fail(InstallError::worker_failed());
        }
        // Outside the try block, so it runs after success, failure and exception alike; without it
        // the delivery loop would never end.
        worker_done();
    };
    std::vector<std::thread> workers;
    // Reserved before the first start, so adding a thread never has to move the vector's storage.
    workers.reserve(worker_count);
    for (std::size_t i = 0; i < worker_count; ++i) {
        try {
            workers.emplace_back(work);
        } catch (...) {
            phase.fail(InstallError::worker_failed());
            // Counts off the threads that never started. With 4 wanted and the third refused (i =
            // 2) this runs twice, and the two running workers bring the count to zero.
            for (std::size_t left = i; left < worker_count; ++left) worker_done();
            break;
        }
    }
    return workers;
}

// Delivers the progress on the calling thread until the workers are done: the first message at
// once, then the latest once the interval has passed since the last delivery, and what is left at
// the end at once; nothing after a failure. A throwing `on_progress` stops the phase; its
// exception is returned.
std::exception_ptr deliver_progress(ProgressCounters& progress, std::chrono::nanoseconds interval,
                                    const std::function<void(const ProgressUpdate&)>& on_progress,
                                    PhaseStop& phase) {
    std::exception_ptr fault;
    auto next_delivery = std::chrono::steady_clock::time_point::min();
    // Goes on taking messages after a failure or a fault, though it delivers none: reporters may
    // be waiting for an empty slot, and only closing ends the loop.
    while (auto update = progress.take(next_delivery)) {
        if (!phase.failed() && !fault) {
            try {
                on_progress(*update);
            } catch (...) {
                fault = std::current_exception();
                phase.stop();
            }
        }
        // Measured from the end of the callback, so a slow one still leaves the full interval
        // before the next delivery.
        next_delivery = std::chrono::steady_clock::now() + interval;
    }
    return fault;
}

}  // namespace

std::expected<void, InstallError> download_release_files(
    const DownloadSettings& settings, const game_folder::GameFolder& game,
    const ManagedLayout& layout, std::span<const manifest::ManifestFile> files,
    const concurrency::CancelToken& cancel,
    const std::function<void(const ProgressUpdate&)>& on_progress, ProvenFiles* proofs) {
    auto total = total_size(files);
    if (!total) return std::unexpected(std::move(total.error()));
    // With no files no worker would start, and nothing would close the progress that the delivery
    // loop waits on.
    if (files.empty()) return {};

    PhaseStop phase(cancel);
    // The workers watch the phase's own token, which both the caller's cancellation and a failure
    // inside the phase trigger.
    const concurrency::CancelToken stop_token = phase.token();
    ProgressCounters progress(files, *total, settings.progress_interval.count() <= 0);
    // Walked to once for the phase; the workers share the held folders as they share the root.
    const DownloadFolders folders(game, layout);
    const DownloadContext context{settings, folders, stop_token, progress, proofs};

    std::atomic<std::size_t> next{0};
    // No more threads than files: 8 workers for 3 files gives 3.
    std::atomic<std::size_t> running{std::min(settings.workers, files.size())};
    auto workers = start_workers(context, files, phase, next, running);
    const auto fault = deliver_progress(progress, settings.progress_interval, on_progress, phase);
    // The threads use the locals above by reference, so all must have ended before this function
    // returns; only then is the first failure final.
    for (auto& worker : workers) worker.join();
    auto first_error = phase.finish();

    // The callback's exception goes first, as the Cancelled errors the workers may have left are
    // only its consequence.
    if (fault) std::rethrow_exception(fault);
    if (first_error) return std::unexpected(std::move(*first_error));
    return {};
}

}  // namespace tamsel::distribution
