// The downloads against the stand-in server, under the build's real host names: the primary
// route on the apex domain, its mirror on the release host, and a mod CDN without a mirror.
// Every stall is the server's and never ends by itself, so no wait here depends on speed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "api/stand_in_api.hpp"
#include "build_config.hpp"
#include "core/sha256.hpp"
#include "devnet/server.hpp"
#include "distribution/artifact_store.hpp"
#include "distribution/download.hpp"
#include "support/bounded_wait.hpp"
#include "support/held_root.hpp"
#include "support/rendezvous.hpp"
#include "support/temp_dir.hpp"

#if TAMSEL_STAND_IN_TRANSPORT

namespace tamsel::distribution {

using game_folder::ManagedLayout;
using game_folder::prepare_managed_layout;
using game_folder::verify_file;

namespace {

using manifest::ManifestFile;
using testing::TempDir;
using Kind = InstallError::Kind;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

// The value of a result the test needs; a failure ends the test with the error's text.
template <class T, class E>
T take(std::expected<T, E> result) {
    // The throw works inside helpers and fixture code where ASSERT macros do not fit, since those
    // can only return from a void function; GoogleTest turns the exception into a test failure.
    if (!result) throw std::runtime_error(result.error().to_string());
    // The parameter is the function's own copy, so its value can be moved out. Without the move,
    // the result type would have to be copyable.
    return std::move(*result);
}

// These three are initialised in the order they stand here. The CDN name is built from the apex
// name, so it has to stay below it.
const std::string apex(build::apex_domain);
const std::string release_host(build::release_host);
const std::string cdn_host = "mods." + apex;

// Replaces whatever the file held and writes the bytes unchanged. It neither creates the parent
// directory nor reports a failed open, so the directory has to exist beforehand.
void write_file(const stdfs::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// Builds repeatable bytes: the same size and seed give the same content, so a test can call it
// again in place of keeping a copy. The offset is (i * 7) % 251, so seed 'a' starts with 97, 104,
// 111. Two different letters as seeds differ at each position, which gives files of one size
// different digests.
std::string content_of(std::size_t size, char seed) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(seed + i * 7 % 251);
    return content;
}

// GoogleTest builds a new fixture for each test, so the directory, the server's request log and
// the registered files start empty every time. Tests that loop over cases share one fixture and
// have to clear what one case leaves for the next.
class DownloadWire : public ::testing::Test {
protected:
    // Some tests drop a connection while its body is still being sent. Writing to a closed socket
    // raises SIGPIPE, which ends the process by default; ignored, the write just returns an error.
    static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }

    // Prepares the managed folders first, then gives each host a route that looks up what the test
    // registers later. The handlers read the maps per request, so files can be added after this
    // point.
    void SetUp() override {
        layout_ = take(prepare_managed_layout(dir_ / "game"));
        server().route({"GET", apex, "/sha256/{sha}"}, [this](const devnet::Request& request) {
            return answer(request.param("sha"));
        });
        // The mirror's path ends in the digest plus ".bin", so the wildcard takes the whole rest
        // and the handler cuts the suffix off before the lookup.
        server().route({"GET", release_host, "/artifacts/sha256/*"},
                       [this](const devnet::Request& request) {
                           std::string name(request.param("*"));
                           // The suffix test has to come before the cut: it proves that the name
                           // has at least four characters, so the subtraction below cannot wrap
                           // around.
                           if (!name.ends_with(".bin")) return devnet::Answer(not_found());
                           name.resize(name.size() - 4);
                           return answer(name);
                       });
        server().route({"GET", cdn_host, "/mods/{name}"}, [this](const devnet::Request& request) {
            // Handlers run while the test's own thread may be registering files, so both sides
            // take this lock around the maps.
            std::lock_guard lock(lock_);
            const auto found = by_name_.find(std::string(request.param("name")));
            if (found == by_name_.end()) return devnet::Answer(not_found());
            return devnet::Answer(devnet::Response::bytes(found->second));
        });
    }

    devnet::Server& server() { return network_.server(); }

    // A file on the apex domain's content-addressed path (it has a mirror).
    ManifestFile apex_file(std::string path, std::string content) {
        // The record has to be made before the content is moved into the map below, because it
        // takes the size and digest from it.
        ManifestFile file = record(std::move(path), content);
        file.url = "https://" + apex + "/sha256/" + file.sha256;
        std::lock_guard lock(lock_);
        // The key is the digest that also ends the URL. The primary and the mirror both read this
        // one entry, so a file registered here is served by either.
        by_sha_[file.sha256] = std::move(content);
        return file;
    }

    // A file on the mod CDN (no mirror), served under `name`.
    ManifestFile cdn_file(std::string name, std::string content) {
        // The "mods/" prefix goes into the path only; the map is keyed by the bare name. The key
        // builder for the CDN relies on this prefix and strips it again.
        ManifestFile file = record("mods/" + name, content);
        file.url = "https://" + cdn_host + "/mods/" + name;
        std::lock_guard lock(lock_);
        // Registering a name a second time replaces the content served under it.
        by_name_[name] = std::move(content);
        return file;
    }

    // Names one concrete path, not the pattern the route was set up with, so an injected answer
    // meets this file's requests and no others.
    static devnet::RouteKey primary_key(const ManifestFile& file) {
        return {"GET", apex, "/sha256/" + file.sha256};
    }
    static devnet::RouteKey mirror_key(const ManifestFile& file) {
        return {"GET", release_host, "/artifacts/sha256/" + file.sha256 + ".bin"};
    }
    static devnet::RouteKey cdn_key(const ManifestFile& file) {
        // Drops the five characters of "mods/", so "mods/x.jar" becomes "x.jar". A path shorter
        // than five characters would make substr throw.
        return {"GET", cdn_host, "/mods/" + file.path.substr(5)};
    }

    // Loads the route preference from disk on each call, so settings built after an earlier run in
    // the same test see the route file that run wrote. The attempts count includes the first try:
    // 5 means at most five requests for a file. The 1 ms default delay keeps retries quick.
    DownloadSettings settings(std::size_t workers = 2, std::uint8_t attempts = 5,
                              std::chrono::nanoseconds delay = 1ms, UnixClock clock = {}) {
        auto built = build_download_settings(10s, 120s, load_mirror_route(dir_ / "app", clock),
                                             workers, attempts, delay);
        return take(std::move(built));
    }

    // Holds what a finished phase returned together with its progress reports in the order they
    // arrived.
    struct Outcome {
        std::expected<void, InstallError> result;
        std::vector<ProgressUpdate> progress;
    };

    // Runs a whole phase under a time bound, so a hang fails the test instead of blocking the
    // suite. Tests that must act while the phase is running start it with std::async instead.
    Outcome run(const DownloadSettings& with, const std::vector<ManifestFile>& files,
                const concurrency::CancelToken& cancel = {}) {
        Outcome outcome{{}, {}};
        testing::run_bounded(
            [&] {
                // The callback appends without a lock. That relies on the reports coming one at a
                // time and on the vector being read only after the phase has returned.
                outcome.result = download_release_files(
                    with, testing::held_root(layout_.root), layout_, files, cancel,
                    [&](const ProgressUpdate& update) { outcome.progress.push_back(update); });
            },
            "the download phase");
        return outcome;
    }

    // Checks size and digest, not mere existence. An error from the check counts as "not in the
    // store", so a false result does not tell a missing file from a damaged one.
    bool in_store(const ManifestFile& file) const {
        return verify_file(store_entry_path(layout_, file.sha256), file.size, file.sha256)
            .value_or(false);
    }

    // Counts direct entries of the staging folder. The iterator throws if the folder is gone, so a
    // phase may empty it but must not remove it.
    std::size_t staging_count() const {
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& entry : stdfs::directory_iterator(layout_.staging_dir)) {
            ++count;
        }
        return count;
    }

    // Lists hosts in the order the server recorded the requests. With a single file this is the
    // route of each attempt in turn; an attempt that ended before it connected leaves no entry.
    std::vector<std::string> hosts_seen() const {
        std::vector<std::string> hosts;
        for (const auto& request : network_.server().requests()) hosts.push_back(request.host);
        return hosts;
    }

    // The file appears once a run has turned the mirror preference on, so its absence shows that
    // the preference was left alone.
    bool route_file_exists() const { return stdfs::exists(dir_ / "app" / route_cache_file_name); }

    // Declared before the other members and so destroyed after them: the folder outlives
    // everything that holds paths into it.
    TempDir dir_;
    ManagedLayout layout_;

private:
    // Takes size and digest from the same bytes, so a record is consistent until a test alters it
    // on purpose. The URL is left for the caller to fill in.
    static ManifestFile record(std::string path, const std::string& content) {
        ManifestFile file;
        file.path = std::move(path);
        file.size = content.size();
        file.sha256 = core::sha256_hex(content).value();
        return file;
    }

    static devnet::Response not_found() { return devnet::Response::error(404, "not found"); }

    // Takes the lock itself, and the mutex is not recursive, so no caller may hold it already. A
    // digest that was not registered gets a 404.
    devnet::Answer answer(std::string_view sha) {
        std::lock_guard lock(lock_);
        const auto found = by_sha_.find(std::string(sha));
        if (found == by_sha_.end()) return not_found();
        return devnet::Response::bytes(found->second);
    }

    // Only these three names are served. The redirect target used in one of the tests is
    // deliberately not among them.
    testing::StandInApi network_{{apex, release_host, cdn_host}};
    std::mutex lock_;
    // Content by digest, for the apex and release hosts.
    std::map<std::string, std::string> by_sha_;
    // Content by bare file name, for the CDN.
    std::map<std::string, std::string> by_name_;
};

// The store copy is made from the same size and seed as the record, so it passes the check. The
// single report already holds all 5000 bytes and names attempt 1, although nothing was requested.
TEST_F(DownloadWire, AStoreHitSendsNoRequestAndReportsTheWholeFileOnce) {
    const auto file = apex_file("client.jar", content_of(5000, 'a'));
    write_file(store_entry_path(layout_, file.sha256), content_of(5000, 'a'));
    const auto outcome = run(settings(), {file});
    ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().to_string();
    EXPECT_EQ(server().request_count(), 0u);
    EXPECT_EQ(outcome.progress, (std::vector<ProgressUpdate>{{"client.jar", 5000, 5000, 1}}));
}

// The seven bytes of "damaged" match neither the size nor the digest. The entry must not count as
// a hit, and one request has to put the right content in its place.
TEST_F(DownloadWire, ADamagedStoreCopyIsReplaced) {
    const auto file = apex_file("client.jar", content_of(5000, 'a'));
    write_file(store_entry_path(layout_, file.sha256), "damaged");
    const auto outcome = run(settings(), {file});
    ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().to_string();
    EXPECT_EQ(server().request_count(), 1u);
    EXPECT_TRUE(in_store(file));
}

// Mixes the cases one phase can meet: a large body, a tiny one, a host without a mirror, an empty
// file and a file already stored. The total is 300000 + 10 + 70000 + 0 + 1234 = 371244 bytes.
TEST_F(DownloadWire, APhaseBringsEveryFileAndItsLastReportCarriesTheTotal) {
    std::vector<ManifestFile> files = {
        apex_file("a.jar", content_of(300'000, 'a')),  // many chunks
        apex_file("b.jar", content_of(10, 'b')),
        cdn_file("c.jar", content_of(70'000, 'c')),
        apex_file("empty", ""),
        apex_file("stored", content_of(1234, 's')),
    };
    write_file(store_entry_path(layout_, files[4].sha256), content_of(1234, 's'));
    std::uint64_t total = 0;
    for (const auto& file : files) total += file.size;

    const auto outcome = run(settings(3), files);
    ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().to_string();
    for (const auto& file : files) EXPECT_TRUE(in_store(file)) << file.path;
    // Four requests for five files: the stored one needs none, while the empty one is still
    // fetched.
    EXPECT_EQ(server().request_count(), 4u);
    EXPECT_EQ(staging_count(), 0u);
    // Without a failed primary there is no reason to prefer the mirror, so nothing is written.
    EXPECT_FALSE(route_file_exists());

    ASSERT_FALSE(outcome.progress.empty());
    // More reports than files means that at least one body was reported in several steps.
    EXPECT_GT(outcome.progress.size(), files.size());
    for (const auto& update : outcome.progress) {
        EXPECT_EQ(update.total_bytes, total);
        EXPECT_LE(update.received_bytes, total);
        EXPECT_EQ(update.attempt, 1);
    }
    // The stored file's bytes count towards the total too, so the last report reaches 371244 and
    // not just the downloaded part.
    EXPECT_EQ(outcome.progress.back().received_bytes, total);
}

// These statuses count as final answers. The mirror is not tried, and the route preference stays
// off.
TEST_F(DownloadWire, AnswersThatAreNotRetriedEndAtOnce) {
    for (int status : {501, 302, 404}) {
        SCOPED_TRACE(status);
        server().clear_requests();
        const auto file = apex_file("a" + std::to_string(status), content_of(100, 'x'));
        // The redirect leads to another host, yet the error below names the apex and the count
        // stays at one: the client reports the 302 and does not follow it.
        server().inject(primary_key(file), status == 302
                                               ? devnet::Response::redirect("https://elsewhere/")
                                               : devnet::Response::error(status, "no"));
        const auto outcome = run(settings(), {file});
        ASSERT_FALSE(outcome.result.has_value());
        // This has to be an ASSERT, because the next check dereferences the transport details that
        // belong to this kind of error.
        ASSERT_EQ(outcome.result.error().kind(), Kind::Transport);
        EXPECT_EQ(*outcome.result.error().transport_info(),
                  (InstallError::TransportInfo{file.path, apex, "unexpected-response"}));
        EXPECT_EQ(server().request_count(), 1u);
        EXPECT_FALSE(route_file_exists());
    }
}

// Ten injected answers per route are more than the five attempts can use, so no attempt reaches
// the real file. Attempts 1 and 3 go to the primary, attempts 2, 4 and 5 to the mirror, which is
// why the error names the mirror.
TEST_F(DownloadWire, A503EverywhereAlternatesRoutesAndNamesTheLastHost) {
    const auto file = apex_file("small.jar", content_of(1000, 'x'));
    server().inject(primary_key(file), devnet::Response::error(503, "busy"), 10);
    server().inject(mirror_key(file), devnet::Response::error(503, "busy"), 10);
    const auto outcome = run(settings(), {file});
    ASSERT_FALSE(outcome.result.has_value());
    ASSERT_EQ(outcome.result.error().kind(), Kind::Transport);
    EXPECT_EQ(*outcome.result.error().transport_info(),
              (InstallError::TransportInfo{"small.jar", release_host, "http-503"}));
    EXPECT_EQ(hosts_seen(),
              (std::vector<std::string>{apex, release_host, apex, release_host, release_host}));
    // The primary's first retryable failure turned the preference on.
    EXPECT_TRUE(route_file_exists());
    EXPECT_EQ(staging_count(), 0u);
}

// All five attempts go to the same host. A retryable failure here says nothing about the primary
// route, so it must not turn the mirror preference on.
TEST_F(DownloadWire, AFileWithoutAMirrorStaysOnItsRouteAndKeepsThePreference) {
    const auto file = cdn_file("x.jar", content_of(1000, 'x'));
    server().inject(cdn_key(file), devnet::Response::error(503, "busy"), 10);
    const auto outcome = run(settings(), {file});
    ASSERT_FALSE(outcome.result.has_value());
    EXPECT_EQ(*outcome.result.error().transport_info(),
              (InstallError::TransportInfo{"mods/x.jar", cdn_host, "http-503"}));
    EXPECT_EQ(hosts_seen(), std::vector<std::string>(5, cdn_host));
    EXPECT_FALSE(route_file_exists());
}

// Each case breaks one thing only, so the expected kind shows which check caught it. The file has
// no mirror, which keeps both attempts on the one route with the injected answers.
TEST_F(DownloadWire, SizeAndDigestFailuresAreRetriedThenReportedUnchanged) {
    const std::string content = content_of(2000, 'q');
    const auto file = cdn_file("q.jar", content);
    // Announces 2001 bytes for a file recorded with 2000, while the body itself is correct.
    const auto lying_length = devnet::Response::bytes(content).with_header(
        "Content-Length", std::to_string(content.size() + 1));
    // Same length, different seed: the size check passes and only the digest can tell.
    const std::string tampered = content_of(2000, 'r');
    struct Case {
        const char* what;
        devnet::Answer answer;
        Kind expected;
    };
    // The chunked case sends 2000 bytes and then one more without a Content-Length, so the surplus
    // shows only while the body is counted. The short body drops its first byte and announces its
    // true 1999.
    const Case cases[] = {
        {"a Content-Length one byte larger", lying_length, Kind::SizeMismatch},
        {"an unframed body longer than the size",
         devnet::Script::chunked(200, {}, std::vector<std::string>{content, "x"}),
         Kind::SizeMismatch},
        {"a body one byte short", devnet::Response::bytes(content.substr(1)), Kind::SizeMismatch},
        {"tampered content", devnet::Response::bytes(tampered), Kind::DigestMismatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server().clear_requests();
        // Two injected answers for two attempts: both are used up, so nothing is left over to
        // disturb the next case.
        server().inject(cdn_key(file), c.answer, 2);
        const auto outcome = run(settings(1, 2), {file});
        ASSERT_FALSE(outcome.result.has_value());
        EXPECT_EQ(outcome.result.error().kind(), c.expected);
        EXPECT_EQ(server().request_count(), 2u);
        EXPECT_EQ(staging_count(), 0u);
        EXPECT_FALSE(in_store(file));
        // Stronger than the check above, which would also pass with a wrong file in place: nothing
        // at all may stand under the final name.
        EXPECT_FALSE(stdfs::exists(store_entry_path(layout_, file.sha256)));
    }
    // One lie, then the truth: the retry succeeds.
    server().inject(cdn_key(file), lying_length);
    ASSERT_TRUE(run(settings(1, 2), {file}).result.has_value());
    EXPECT_TRUE(in_store(file));
}

// The file itself is registered and could be served, so the refusal comes from the address alone.
// The cases are a plain http scheme, a user name, a password with an empty user name, and text
// that is no URL.
TEST_F(DownloadWire, AddressesThatAreNotPlainHttpsAreRefusedWithoutARequest) {
    auto file = apex_file("a.jar", "abc");
    // The list needs one common element type, which is why the last entry is spelled out as a
    // std::string.
    for (std::string url :
         {"http://" + apex + "/sha256/" + file.sha256,
          "https://user@" + apex + "/sha256/" + file.sha256,
          "https://:pw@" + apex + "/sha256/" + file.sha256, std::string("nope")}) {
        SCOPED_TRACE(url);
        file.url = url;
        const auto outcome = run(settings(), {file});
        ASSERT_FALSE(outcome.result.has_value());
        EXPECT_EQ(outcome.result.error().kind(), Kind::InsecureUrl);
    }
    EXPECT_EQ(server().request_count(), 0u);
}

// The header counts in seconds, so "1" is a thousand times the base delay. Only the first request
// gets the 503; the second meets the normal route.
TEST_F(DownloadWire, RetryAfterRaisesTheBackOff) {
    const auto file = cdn_file("r.jar", content_of(100, 'r'));
    server().inject(cdn_key(file),
                    devnet::Response::error(503, "busy").with_header("Retry-After", "1"));
    const auto started = std::chrono::steady_clock::now();
    const auto outcome = run(settings(1, 5, 1ms), {file});
    ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().to_string();
    // A lower bound only: the 1 ms base delay alone could never take this long.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_EQ(server().request_count(), 2u);
}

// At 4000 bytes the file is small enough for the short deadline. The stalled primary has recorded
// the request but sends nothing, so only that deadline can free the attempt for the mirror.
TEST_F(DownloadWire, ASmallFileStalledOnThePrimaryFallsOverToTheMirrorAtTheDeadline) {
    const auto file = apex_file("s.jar", content_of(4000, 's'));
    server().inject(primary_key(file), devnet::Script::stall_before_head());
    auto with = settings();
    // The request must reach the stall before the deadline, or the primary is never seen: a
    // deadline no handshake comes near.
    with.small_file_deadline = testing::limit_after_real_steps;
    const auto outcome = run(with, {file});
    ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().to_string();
    EXPECT_EQ(hosts_seen(), (std::vector<std::string>{apex, release_host}));
    EXPECT_TRUE(in_store(file));
    EXPECT_TRUE(route_file_exists());
    // Only its successful attempt reported progress, as attempt 2.
    EXPECT_EQ(outcome.progress.back(), (ProgressUpdate{"s.jar", 4000, 4000, 2}));
}

// Which attempts run under the small-file deadline, read from the hosts the server sees: with a
// deadline of zero, already over when the request would start, an attempt under it ends before
// any connection, while every other attempt reaches the server and gets its 503.
TEST_F(DownloadWire, OnlySmallFilesOnAPrimaryWithAMirrorGetTheShortDeadline) {
    // The expected hosts follow from the order of five attempts, primary on 1 and 3 and mirror on
    // 2, 4 and 5. If the primary attempts end before they connect, three mirror requests remain.
    struct Case {
        const char* what;
        ManifestFile file;
        std::vector<std::string> hosts;
        std::string last_host;
    };
    // The two middle sizes pin the limit from both sides: exactly the maximum still gets the
    // deadline, one byte more does not. The apex files carry the "mods/" prefix because the loop
    // builds a CDN key for each of them as well.
    const Case cases[] = {
        {"a small file",
         apex_file("mods/small", content_of(1000, 'a')),
         {release_host, release_host, release_host},
         release_host},
        {"a file of exactly 1 MiB",
         apex_file("mods/mib", content_of(small_artifact_max_bytes, 'b')),
         {release_host, release_host, release_host},
         release_host},
        {"a file one byte larger",
         apex_file("mods/larger", content_of(small_artifact_max_bytes + 1, 'c')),
         {apex, release_host, apex, release_host, release_host},
         release_host},
        {"a small file without a mirror", cdn_file("cdn.jar", content_of(1000, 'd')),
         std::vector<std::string>(5, cdn_host), cdn_host},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case queues more answers than it uses, so both the log and the leftovers have to go
        // before the next one.
        server().clear_requests();
        server().clear_injected();
        // The case before may have turned the mirror preference on. Left in place, the file would
        // change the order of routes in this case. Removing a file that does not exist is not an
        // error.
        stdfs::remove(dir_ / "app" / route_cache_file_name);
        // Injects on all three routes, so one loop serves files with and without a mirror; keys
        // that match no request simply stay unused.
        for (const auto& key : {primary_key(c.file), mirror_key(c.file), cdn_key(c.file)}) {
            server().inject(key, devnet::Response::error(503, "busy"), 10);
        }
        auto with = settings();
        with.small_file_deadline = std::chrono::nanoseconds(0);
        const auto outcome = run(with, {c.file});
        ASSERT_FALSE(outcome.result.has_value());
        ASSERT_EQ(outcome.result.error().kind(), Kind::Transport);
        EXPECT_EQ(*outcome.result.error().transport_info(),
                  (InstallError::TransportInfo{c.file.path, c.last_host, "http-503"}));
        EXPECT_EQ(hosts_seen(), c.hosts);
    }
}

// A run that starts with the mirror preferred asks the mirror first, and a success there leaves
// the route-cache file as it was.
TEST_F(DownloadWire, AValidRouteCacheSendsTheFirstRequestToTheMirror) {
    // The mirror serves the same registered content, so a single request is enough for success.
    const auto file = apex_file("m.jar", content_of(3000, 'm'));
    const auto route_file = dir_ / "app" / route_cache_file_name;
    // The folder does not exist yet, and the helper that writes the file does not create it.
    stdfs::create_directories(route_file.parent_path());
    const std::string cached = route_cache_text(2'000);
    write_file(route_file, cached);
    // The clock reads 1000 and the file says 2000, so the stored preference has not run out. A
    // fixed clock keeps that independent of the real date.
    const auto outcome = run(settings(2, 5, 1ms, [] { return std::uint64_t{1'000}; }), {file});
    ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().to_string();
    EXPECT_EQ(hosts_seen(), std::vector<std::string>{release_host});
    EXPECT_TRUE(in_store(file));
    // Compares the whole text, so a rewrite with a later time would be noticed as well.
    EXPECT_EQ(testing::read_file(route_file), cached);
}

// A Retry-After shorter than the back-off does not shorten it: the larger of the two is waited.
// Timed between the two arrivals at the server, so only a lower bound is read.
TEST_F(DownloadWire, ARetryAfterBelowTheBackOffKeepsTheBackOff) {
    const auto file = cdn_file("b.jar", content_of(100, 'b'));
    // The arrivals are noted in the server's handlers and read by the test's thread, so both sides
    // lock.
    std::mutex arrivals_lock;
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    const auto arrived = [&] {
        std::lock_guard lock(arrivals_lock);
        arrivals.push_back(std::chrono::steady_clock::now());
    };
    // Injected answers are used up in the order they were added: this one takes the first request,
    // the next one the retry.
    server().inject(cdn_key(file), [&](const devnet::Request&) {
        arrived();
        return devnet::Answer(devnet::Response::error(503, "busy").with_header("Retry-After", "1"));
    });
    server().inject(cdn_key(file), [&](const devnet::Request& request) {
        arrived();
        // Passes the request on to the normal route, so the retry gets the real file and its
        // arrival is still noted.
        return server().route_answer(request);
    });
    // Twice the one second in the header, so a client that took the header's value alone would
    // come back too early and fail the check.
    constexpr auto base = 2s;
    const auto outcome = run(settings(1, 5, base), {file});
    ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().to_string();
    std::lock_guard lock(arrivals_lock);
    ASSERT_EQ(arrivals.size(), 2u);
    EXPECT_GE(arrivals[1] - arrivals[0], base);
}

// With a single attempt there is no retry to hide the time-out. The settings are built directly
// because the helper fixes the whole-request limit at 120 s, and this test needs 3 s.
TEST_F(DownloadWire, AWholeRequestTimeOutIsReportedAsTimeout) {
    const auto file = cdn_file("t.jar", content_of(4000, 't'));
    // The head and ten bytes do arrive, so the attempt has begun its body when time runs out, and
    // its staging file has to be gone afterwards.
    server().inject(cdn_key(file), devnet::Script::stall_after(
                                       devnet::Response::bytes(content_of(4000, 't')), 10));
    // Far above any handshake: only the stalled body can run into it.
    auto built = build_download_settings(10s, 3s, load_mirror_route(dir_ / "app"), 1, 1, 1ms);
    const auto outcome = run(take(std::move(built)), {file});
    ASSERT_FALSE(outcome.result.has_value());
    EXPECT_EQ(*outcome.result.error().transport_info(),
              (InstallError::TransportInfo{"mods/t.jar", cdn_host, "timeout"}));
    EXPECT_EQ(staging_count(), 0u);
}

// A large file's body that stops without closing holds its attempt only for the stall limit,
// not for its size-scaled whole-request limit: the next attempt takes the mirror.
TEST_F(DownloadWire, ABodyThatStopsArrivingEndsItsAttemptAndTheMirrorServes) {
    // One byte above the small-file maximum, so the short deadline does not apply and only the
    // stall limit can end the first attempt early.
    const std::string content = content_of(small_artifact_max_bytes + 1, 'l');
    const auto file = apex_file("large.jar", content);
    server().inject(primary_key(file),
                    devnet::Script::stall_after(devnet::Response::bytes(content), 1000));
    auto with = settings();
    with.http.stall_timeout = 2s;
    const auto outcome = run(with, {file});
    ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().to_string();
    EXPECT_EQ(hosts_seen(), (std::vector<std::string>{apex, release_host}));
    EXPECT_TRUE(in_store(file));
    EXPECT_TRUE(route_file_exists());
    EXPECT_EQ(staging_count(), 0u);

    // Without a mirror, the last attempt's stall is a time-out.
    const auto lone = cdn_file("lone.jar", content_of(5000, 'n'));
    server().inject(cdn_key(lone), devnet::Script::stall_after(
                                       devnet::Response::bytes(content_of(5000, 'n')), 10));
    // One attempt only, so the stall itself becomes the reported error and is not covered up by a
    // retry.
    auto once = settings(1, 1);
    once.http.stall_timeout = 2s;
    const auto stalled = run(once, {lone});
    ASSERT_FALSE(stalled.result.has_value());
    EXPECT_EQ(*stalled.result.error().transport_info(),
              (InstallError::TransportInfo{"mods/lone.jar", cdn_host, "timeout"}));
}

TEST_F(DownloadWire, FourConcurrentFirstFailuresWriteTheRouteFileOnce) {
    // Four different seeds give four digests and so four separate downloads. Files with equal
    // content would share one path.
    std::vector<ManifestFile> files;
    for (int i = 0; i < 4; ++i) {
        files.push_back(apex_file("f" + std::to_string(i), content_of(500, char('a' + i))));
    }
    // Every primary answer waits until all four primary requests are in, so the four failures
    // happen together.
    std::atomic<int> primaries{0};
    // Takes the place of the primary route from the set-up, while the mirror route stays as it was
    // and serves the retries.
    server().route({"GET", apex, "/sha256/{sha}"}, [&](const devnet::Request& request) {
        ++primaries;
        // This wait ends only when four requests are in at once, so the phase below needs at least
        // four workers.
        while (primaries.load() < 4) {
            // Leaves the loop when the server is stopping, so a failed test can still shut it
            // down.
            if (request.wait_unless_stopped(1ms)) break;
        }
        return devnet::Answer(devnet::Response::error(503, "busy"));
    });
    // The clock may be read from worker threads, so the count is atomic.
    std::atomic<int> clock_reads{0};
    const auto outcome = run(settings(4, 5, 1ms,
                                      [&] {
                                          ++clock_reads;
                                          return system_unix_seconds();
                                      }),
                             files);
    ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().to_string();
    for (const auto& file : files) EXPECT_TRUE(in_store(file));
    // No file to judge when the state was loaded: the one reading is the one write's.
    EXPECT_EQ(clock_reads.load(), 1);
    EXPECT_TRUE(route_file_exists());
    // Four failed requests to the primary and four successful ones to the mirror.
    EXPECT_EQ(server().request_count(), 8u);
}

// Three workers are put into three different kinds of wait before the cancel, so one that does not
// wake shows up as a phase that fails to end.
TEST_F(DownloadWire, CancellationWakesEveryWaitAndLeavesNothingBehind) {
    std::vector<ManifestFile> files;
    for (int i = 0; i < 6; ++i) {
        files.push_back(cdn_file("c" + std::to_string(i), content_of(50'000, char('a' + i))));
    }
    // The first three files are picked up first, one per worker. The other three have no injected
    // answer; if a worker came free they would be fetched normally and show in the log.
    server().inject(cdn_key(files[0]), devnet::Script::stall_before_head());
    server().inject(cdn_key(files[1]), devnet::Script::stall_after(
                                           devnet::Response::bytes(content_of(50'000, 'b')), 10));
    server().inject(cdn_key(files[2]), devnet::Response::error(503, "busy"));

    concurrency::CancelSource source;
    // Here the test reads the reports while the phase is still running, so unlike in the shared
    // helper they need a lock.
    std::mutex progress_lock;
    std::vector<ProgressUpdate> progress;
    // The 30 s delay is there to keep the worker with the 503 in its back-off for the whole test.
    const auto with = settings(3, 5, 30s);
    auto phase = std::async(std::launch::async, [&] {
        return download_release_files(with, testing::held_root(layout_.root), layout_, files,
                                      source.token(), [&](const ProgressUpdate& update) {
                                          std::lock_guard lock(progress_lock);
                                          progress.push_back(update);
                                      });
    });

    // One worker waits for a head, one is stalled mid-body with its staging file open, one has
    // its 503 and backs off for 30 s; the other three files wait for a worker.
    EXPECT_EQ(server().wait_for_stalls(2), 2u);
    // Only the second file has sent body bytes, so a first report shows that its download has
    // begun writing. The staging count below depends on this.
    testing::eventually(
        [&] {
            std::lock_guard lock(progress_lock);
            return !progress.empty();
        },
        "the stalled body's first bytes");
    // Makes sure the third worker has asked too. A cancel before that could leave only two
    // requests and fail the count at the end.
    EXPECT_EQ(server().wait_for_requests(3).size(), 3u);
    EXPECT_EQ(staging_count(), 1u);

    source.cancel();
    // Left alone, the back-off lasts 30 s and the stalls up to the client's two-minute limits:
    // only woken waits end the phase within this.
    ASSERT_EQ(phase.wait_for(testing::limit_after_real_steps), std::future_status::ready)
        << "the cancel did not wake every wait";
    auto result = phase.get();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), Kind::Cancelled);
    EXPECT_EQ(staging_count(), 0u);
    // Every worker has ended: nothing more can be asked of the server.
    const auto seen = server().requests();
    ASSERT_EQ(seen.size(), 3u);
    std::vector<std::string> paths;
    for (const auto& request : seen) paths.push_back(request.path);
    // The three workers race each other, so the order of arrival is not fixed and the paths are
    // compared sorted.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"/mods/c0", "/mods/c1", "/mods/c2"}));
    for (const auto& file : files) EXPECT_FALSE(in_store(file));
}

// The first failure ends the phase as a cancellation would: the downloads under way are woken and
// dropped, not finished, and no file after them is asked for.
TEST_F(DownloadWire, TheFirstFailureStopsEveryOtherDownload) {
    // Six files for three workers: three are under way when the failure comes, and three must
    // never be asked for.
    std::vector<ManifestFile> files;
    for (int i = 0; i < 6; ++i) {
        files.push_back(cdn_file("f" + std::to_string(i), content_of(50'000, char('a' + i))));
    }
    server().inject(cdn_key(files[0]), devnet::Script::stall_before_head());
    server().inject(cdn_key(files[1]), devnet::Script::stall_after(
                                           devnet::Response::bytes(content_of(50'000, 'b')), 10));
    // The failing file is answered only once the other two are certainly under way.
    testing::Latch others_stalled(1);
    server().inject(cdn_key(files[2]), [&others_stalled](const devnet::Request&) {
        others_stalled.wait();
        return devnet::Answer(devnet::Response::error(404, "gone"));
    });

    const auto with = settings(3, 5, 1ms);
    // The token is left empty, so nothing outside can cancel this phase and the stop can only come
    // from the failure.
    auto phase = std::async(std::launch::async, [&] {
        return download_release_files(with, testing::held_root(layout_.root), layout_, files, {},
                                      [](const ProgressUpdate&) {});
    });
    // Left alone, the stalls last up to the client's two-minute limits: only the failure's stop
    // ends the phase within the limit below. No ASSERT before the release: the answer must go.
    EXPECT_EQ(server().wait_for_stalls(2), 2u);
    EXPECT_EQ(server().wait_for_requests(3).size(), 3u);
    // Both stalls and all three requests have been seen by now, so the 404 is certain to meet two
    // unfinished downloads.
    others_stalled.count_down();

    ASSERT_EQ(phase.wait_for(testing::limit_after_real_steps), std::future_status::ready)
        << "the failure did not stop the other downloads";
    auto result = phase.get();
    ASSERT_FALSE(result.has_value());
    // The two woken downloads end as well, but the phase has to report the failure that started it
    // and not a cancellation.
    ASSERT_EQ(result.error().kind(), Kind::Transport);
    EXPECT_EQ(*result.error().transport_info(),
              (InstallError::TransportInfo{files[2].path, cdn_host, "unexpected-response"}));
    EXPECT_EQ(staging_count(), 0u);
    // Nothing was asked for after the failure, and nothing under way was finished.
    std::vector<std::string> paths;
    for (const auto& request : server().requests()) paths.push_back(request.path);
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"/mods/f0", "/mods/f1", "/mods/f2"}));
    for (const auto& file : files) EXPECT_FALSE(in_store(file)) << file.path;
}

// With the cancellation and a finished store lookup both ready, the cancellation wins.
TEST_F(DownloadWire, ACancellationAlreadySetWinsOverFilesAlreadyInTheStore) {
    // The store holds a good copy, so without the cancel this phase would succeed without any
    // request. The error kind and the empty progress are therefore what proves the point, not the
    // request count.
    const auto file = apex_file("a.jar", content_of(100, 'a'));
    write_file(store_entry_path(layout_, file.sha256), content_of(100, 'a'));
    concurrency::CancelSource source;
    source.cancel();
    const auto outcome = run(settings(), {file}, source.token());
    ASSERT_FALSE(outcome.result.has_value());
    EXPECT_EQ(outcome.result.error().kind(), Kind::Cancelled);
    EXPECT_TRUE(outcome.progress.empty());
    EXPECT_EQ(server().request_count(), 0u);
}

// The ten bytes before the stall bring about the first report, whose callback throws while the
// worker sits in a body that never ends. The phase has to wake that worker before it can pass the
// exception on.
TEST_F(DownloadWire, AThrowingProgressCallbackStopsTheWorkersAndIsRethrown) {
    const auto file = cdn_file("p.jar", content_of(200'000, 'p'));
    server().inject(cdn_key(file), devnet::Script::stall_after(
                                       devnet::Response::bytes(content_of(200'000, 'p')), 10));
    const auto with = settings(1);
    testing::run_bounded(
        [&] {
            // The cast drops the returned value, which is never produced here because the call is
            // expected to leave by the exception.
            EXPECT_THROW((void)download_release_files(
                             with, testing::held_root(layout_.root), layout_,
                             std::vector<ManifestFile>{file}, {},
                             [](const ProgressUpdate&) { throw std::runtime_error("page gone"); }),
                         std::runtime_error);
        },
        "the phase with a throwing callback");
    EXPECT_EQ(staging_count(), 0u);
}

// Paced: nothing between the first message and the last one gets through an interval that
// outlasts the phase, and the last one, with the whole total, is never kept back.
TEST_F(DownloadWire, PacedProgressNeverFloodsYetEndsWithTheTotal) {
    // The big file comes first and the forty stored ones could each report at once, so without
    // pacing there would be far more than two messages.
    std::vector<ManifestFile> files = {apex_file("big.jar", content_of(300'000, 'b'))};
    for (int i = 0; i < 40; ++i) {
        // Each size from 1000 to 1039 gives another digest, so the forty files take forty separate
        // store entries.
        const auto content = content_of(1000 + static_cast<std::size_t>(i), 's');
        files.push_back(apex_file("stored/" + std::to_string(i), content));
        write_file(store_entry_path(layout_, files.back().sha256), content);
    }
    // 300000 for the big file plus 40780 for the stored ones makes 340780.
    std::uint64_t total = 0;
    for (const auto& file : files) total += file.size;
    auto with = settings(2);
    with.progress_interval = std::chrono::hours(1);

    const auto outcome = run(with, files);
    ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().to_string();
    // Exactly two: the first goes out at once and the last is exempt from the interval. Everything
    // between them is held back, because the hour is never over.
    ASSERT_EQ(outcome.progress.size(), 2u);
    EXPECT_LT(outcome.progress.front().received_bytes, total);
    EXPECT_EQ(outcome.progress.back().received_bytes, total);
    EXPECT_EQ(outcome.progress.back().total_bytes, total);
}

// A message held back by the pace goes out once its interval ends, even when no other message
// follows it (a file whose body stalls): the page's counters never stop behind the bytes.
TEST_F(DownloadWire, AHeldProgressMessageGoesOutWhenItsIntervalEnds) {
    const std::string stored_content = content_of(5000, 's');
    const auto stored = apex_file("stored.jar", stored_content);
    write_file(store_entry_path(layout_, stored.sha256), stored_content);
    const auto stalled = cdn_file("stalled.jar", content_of(200'000, 't'));
    // The stall comes after 60000 of 200000 bytes, so this file cannot finish and no final report
    // can push the held message out.
    constexpr std::size_t sent = 60'000;
    server().inject(cdn_key(stalled), devnet::Script::stall_after(
                                          devnet::Response::bytes(content_of(200'000, 't')), sent));
    // With one worker the files are handled in turn. The stored file's report opens the interval,
    // and the bytes that follow within it have to wait for it to end.
    auto with = settings(1);
    with.progress_interval = 300ms;

    concurrency::CancelSource source;
    std::mutex progress_lock;
    std::vector<ProgressUpdate> progress;
    auto phase = std::async(std::launch::async, [&] {
        return download_release_files(with, testing::held_root(layout_.root), layout_,
                                      std::vector<ManifestFile>{stored, stalled}, source.token(),
                                      [&](const ProgressUpdate& update) {
                                          std::lock_guard lock(progress_lock);
                                          progress.push_back(update);
                                      });
    });
    // Every byte before the stall is counted on the page while the body stalls.
    testing::eventually(
        [&] {
            std::lock_guard lock(progress_lock);
            // The stored file's 5000 bytes plus the 60000 sent make 65000, the most this phase can
            // reach.
            return !progress.empty() && progress.back().received_bytes == stored.size + sent;
        },
        "the bytes before the stall");
    // The body would otherwise stall until the client's own limit, so the test ends the phase
    // itself once it has seen the number.
    source.cancel();
    const auto result = testing::await(phase, "the cancelled phase");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), Kind::Cancelled);
}

// An empty list is a success. An overflow is refused before any file is started, including the
// good one listed first.
TEST_F(DownloadWire, AnEmptyListOrAnOverflowingTotalStartsNothing) {
    const auto with = settings();
    EXPECT_TRUE(run(with, {}).result.has_value());
    auto huge = apex_file("huge", "x");
    // Changed after the record was made. Added to the 3 bytes of the other file, the sum would
    // wrap around to 2 and look like a tiny download.
    huge.size = std::numeric_limits<std::uint64_t>::max();
    const auto outcome = run(with, {apex_file("a", "abc"), huge});
    ASSERT_FALSE(outcome.result.has_value());
    EXPECT_EQ(outcome.result.error().kind(), Kind::SizeMismatch);
    EXPECT_TRUE(outcome.progress.empty());
    // Covers both runs, since the log is not cleared between them.
    EXPECT_EQ(server().request_count(), 0u);
}

}  // namespace
}  // namespace tamsel::distribution

#endif  // TAMSEL_STAND_IN_TRANSPORT
