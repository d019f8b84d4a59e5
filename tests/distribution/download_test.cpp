/*
 * Checks the rules that steer a download, then the writer that brings its bytes into the store.
 * The rules choose the route of each attempt, the wait between attempts, the time a request may
 * take, the statuses worth retrying and the way a last failure is reported; tables of values cover
 * them. The writer is followed on real files: it opens a part file in staging, takes chunks, and
 * on finish verifies them and renames the file into the store, while a failure removes the part
 * file. The rename can be replaced through a hook outside the writer, which the fixture resets
 * after each test.
 */
#include "distribution/download.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/sha256.hpp"
#include "distribution/artifact_store.hpp"
#include "distribution/staging_writer.hpp"
#include "support/held_root.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::distribution {

using game_folder::ManagedLayout;
using game_folder::prepare_managed_layout;

namespace {

using manifest::ManifestFile;
using testing::TempDir;
using Kind = InstallError::Kind;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

// The value of a result the test needs; a failure ends the test with the error's text.
template <class T, class E>
T take(std::expected<T, E> result) {
    // Throwing works where ASSERT_ macros do not, in a function that returns a value; GoogleTest
    // reports the exception as the test's failure.
    if (!result) throw std::runtime_error(result.error().to_string());
    // Moves the value out, so types that cannot be copied work as well.
    return std::move(*result);
}

// value() throws if the text does not parse, so a mistyped address fails the test at once.
net::Url url_of(std::string_view text) {
    return net::parse_url(text).value();
}

TEST(DownloadRoutes, AlternateFromThePreferredRouteAndEndOnTheMirror) {
    using enum DownloadRoute;
    struct Case {
        const char* what;
        bool has_mirror;
        bool preferred;
        unsigned attempts;
        std::vector<DownloadRoute> routes;
    };
    // Attempts alternate from the preferred route, but with a mirror the last one goes there
    // whatever the turn. With the preference clear, attempt 5 of 5 would be Primary by turn and
    // becomes Mirror, hence two Mirrors in a row; with it set, the alternation ends there by
    // itself. A single attempt goes straight to the mirror. Without a mirror the preference has no
    // effect.
    const Case cases[] = {
        {"preference clear", true, false, 5, {Primary, Mirror, Primary, Mirror, Mirror}},
        {"preference set", true, true, 5, {Mirror, Primary, Mirror, Primary, Mirror}},
        {"no mirror", false, false, 5, {Primary, Primary, Primary, Primary, Primary}},
        {"no mirror, preference set",
         false,
         true,
         5,
         {Primary, Primary, Primary, Primary, Primary}},
        {"one attempt with a mirror", true, false, 1, {Mirror}},
        {"one attempt, preference set", true, true, 1, {Mirror}},
        {"two attempts", true, false, 2, {Primary, Mirror}},
        {"one attempt without a mirror", false, false, 1, {Primary}},
    };
    for (const auto& c : cases) {
        std::vector<DownloadRoute> routes;
        // Attempts count from 1, so the last one is n == attempts.
        for (unsigned n = 1; n <= c.attempts; ++n) {
            routes.push_back(attempt_route(n, c.attempts, c.has_mirror, c.preferred));
        }
        EXPECT_EQ(routes, c.routes) << c.what;
    }
}

TEST(DownloadBackoff, DoublesFromTheBaseAndSaturates) {
    // The wait after attempt n is base × 2^(n-1): for a base of 1 s, n = 4 gives 1 s × 8 = 8 s.
    EXPECT_EQ(backoff_delay(1s, 1), 1s);
    EXPECT_EQ(backoff_delay(1s, 2), 2s);
    EXPECT_EQ(backoff_delay(1s, 3), 4s);
    EXPECT_EQ(backoff_delay(1s, 4), 8s);
    // The largest wait validated settings can give.
    EXPECT_EQ(backoff_delay(30s, 4), 240s);
    // A base of zero stays zero, which is how retries without a wait are set.
    EXPECT_EQ(backoff_delay(0s, 4), 0s);
    constexpr auto longest = std::chrono::nanoseconds::max();
    EXPECT_EQ(backoff_delay(30s, 32), longest);  // 30 s × 2^31 overflows nanoseconds
    // 2^32 ns is only about 4.3 s and would fit in nanoseconds, yet it saturates, because the
    // multiplier itself has gone past 32 bits.
    EXPECT_EQ(backoff_delay(1ns, 33), longest);  // beyond a 32-bit multiplier
    // The last exact step. The shift is done in 64 bits, since 1 << 31 would not fit a 32-bit int.
    EXPECT_EQ(backoff_delay(1ns, 32), std::chrono::nanoseconds(std::int64_t{1} << 31));
}

TEST(DownloadTimeOuts, ALargeFileGetsAtLeastItsSizeAtSixtyFourKibibytesASecond) {
    using std::chrono::milliseconds;
    constexpr std::uint64_t mib = 1024 * 1024;
    struct Case {
        std::uint64_t size;
        milliseconds expected;
    };
    // The limit is the larger of the client's 120 s and size / 65,536, rounded up. 120 × 65,536 =
    // 7,864,320 bytes take exactly 120 s; 150,000,000 / 65,536 is about 2,288.8, so 2,289 s; 256
    // MiB gives 4,096 s. The largest size is capped at 2,147,483,000 ms, the last whole second
    // whose milliseconds fit a signed 32-bit integer.
    const Case cases[] = {
        {0, 120s},
        {1, 120s},
        {120 * 65'536, 120s},
        {120 * 65'536 + 1, 121s},   // rounded up to a whole second
        {150 * 1'000'000, 2'289s},  // beyond what 120 s allows on a slow link
        {256 * mib, 4'096s},
        {std::numeric_limits<std::uint64_t>::max(), milliseconds(2'147'483'000)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(artifact_request_timeout(120s, c.size), c.expected) << c.size;
    }
    // The client's own limit is never shortened.
    EXPECT_EQ(artifact_request_timeout(milliseconds(500), 0), milliseconds(500));
    // Thirty days are 2,592,000,000 ms, more than the cap in the table above, and still come back
    // unchanged: the cap applies only to the time worked out from the size.
    EXPECT_EQ(artifact_request_timeout(std::chrono::hours(24 * 30), 1),
              std::chrono::hours(24 * 30));
}

TEST(DownloadRetryAfter, OnlyTheSecondsFormCountsCappedAtThirtySeconds) {
    struct Case {
        std::string_view value;
        std::optional<std::chrono::seconds> expected;
    };
    // Accepted are digits with at most one leading plus, after blanks are trimmed. The number is
    // parsed first and capped afterwards: 2^64 - 1 still parses and becomes 30 s, while one more
    // does not fit 64 bits and counts as no value at all. The date form is refused too, so a
    // caller falls back on its own wait.
    const Case cases[] = {
        {"0", 0s},
        {"7", 7s},
        {"+7", 7s},
        {"30", 30s},
        {"31", 30s},
        {"120", 30s},
        {"18446744073709551615", 30s},
        {"18446744073709551616", std::nullopt},
        // Field values are trimmed of blanks, as they arrive from the wire.
        {"7 ", 7s},
        {" \t7", 7s},
        {"-7", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"++7", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"7 8", std::nullopt},
        {"7.5", std::nullopt},
        {"0x10", std::nullopt},
        {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
        {"7\x7f", std::nullopt},
        {"\xef\xbc\x97", std::nullopt},  // a full-width seven
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_retry_after(c.value), c.expected) << '"' << c.value << '"';
    }
}

TEST(DownloadStatuses, OnlyTheTemporaryOnesAreRetried) {
    // The list is explicit, not a range: 501 and 505 below are server errors as well, but asking
    // again would not change the answer.
    for (int status : {408, 425, 429, 500, 502, 503, 504}) {
        EXPECT_TRUE(is_retryable_status(status)) << status;
    }
    for (int status : {200, 204, 206, 301, 302, 304, 400, 401, 403, 404, 410, 501, 505, 599}) {
        EXPECT_FALSE(is_retryable_status(status)) << status;
    }
}

TEST(DownloadClassification, LastFailuresBecomeTransportWithAReasonWord) {
    using net::HttpErrorKind;
    // Two addresses with different hosts, so that the host in the report can be seen to come from
    // the address passed in, without scheme or path.
    const auto primary = url_of("https://localhost/sha256/abc");
    const auto mirror = url_of("https://releases.localhost/artifacts/sha256/abc.bin");
    struct Case {
        InstallError error;
        std::optional<ClientFailure> cause;
        const net::Url* address;
        std::string host;
        std::string reason;
    };
    // Filled one by one because an initializer list would copy its elements, while these errors
    // are moved in and cloned where a second one is needed.
    std::vector<Case> cases;
    cases.push_back(
        {InstallError::unexpected_response(), {}, &primary, "localhost", "unexpected-response"});
    cases.push_back(
        {InstallError::server_unavailable(503, 5s), {}, &mirror, "releases.localhost", "http-503"});
    cases.push_back({InstallError::server_unavailable(429), {}, &primary, "localhost", "http-429"});
    cases.push_back({InstallError::route_timeout(), {}, &primary, "localhost", "timeout"});
    // The second value marks a time-out and outranks the kind: Connect with true gives "timeout",
    // with false "connect". Failures to resolve the name or to agree on TLS also count as
    // "connect", since no usable connection came about.
    const std::pair<ClientFailure, std::string> client_cases[] = {
        {{HttpErrorKind::Timeout, true}, "timeout"},
        // The connect time-out is a time-out, though no connection was made.
        {{HttpErrorKind::Connect, true}, "timeout"},
        {{HttpErrorKind::Connect, false}, "connect"},
        {{HttpErrorKind::Resolve, false}, "connect"},
        {{HttpErrorKind::Tls, false}, "connect"},
        {{HttpErrorKind::Transport, false}, "network"},
        {{HttpErrorKind::Setup, false}, "network"},
    };
    for (const auto& [cause, reason] : client_cases) {
        cases.push_back(
            {InstallError::download_failed(), cause, &mirror, "releases.localhost", reason});
    }
    // Without a cause from the client, a failed download gets the most general word.
    cases.push_back({InstallError::download_failed(), {}, &primary, "localhost", "network"});

    for (auto& c : cases) {
        SCOPED_TRACE(c.error.to_string() + " " + c.reason);
        const auto classified =
            classify_transport_error("mods/a.jar", *c.address, c.error.clone(), c.cause);
        // Asserted because transport_info() is dereferenced next.
        ASSERT_EQ(classified.kind(), Kind::Transport);
        EXPECT_EQ(*classified.transport_info(),
                  (InstallError::TransportInfo{"mods/a.jar", c.host, c.reason}));
    }

    // Everything else passes through unchanged.
    std::vector<InstallError> unchanged;
    unchanged.push_back(InstallError::size_mismatch());
    unchanged.push_back(InstallError::digest_mismatch());
    unchanged.push_back(InstallError::cancelled());
    unchanged.push_back(InstallError::insecure_url());
    unchanged.push_back(InstallError::reparse_point());
    unchanged.push_back(InstallError::worker_failed());
    for (const auto& error : unchanged) {
        // A time-out cause is passed along on purpose. If the cause were looked at before the
        // error's kind, each of these would turn into a Transport error with the reason "timeout".
        EXPECT_EQ(classify_transport_error("a", primary, error.clone(),
                                           ClientFailure{net::HttpErrorKind::Timeout, true}),
                  error);
    }
}

TEST(DownloadSettingsRules, RefuseOutOfRangeValues) {
    const TempDir dir;
    // Called once per case, so each build is given a route of its own.
    const auto routes = [&] { return load_mirror_route(dir.path()); };
    struct Case {
        const char* what;
        std::chrono::milliseconds connect;
        std::chrono::milliseconds total;
        std::size_t workers;
        std::uint8_t attempts;
        std::chrono::nanoseconds delay;
        bool valid;
    };
    // Both ends of each range are accepted: 1 to 8 workers, 1 to 5 attempts, a delay of 0 to 30 s;
    // time-outs must be above zero. Each refused row breaks a single value, so the refusal can be
    // pinned on it. The limits also bound the waiting: five attempts have four waits between them,
    // the last at most 30 s × 8 = 240 s.
    const Case cases[] = {
        {"the installation's values", 10s, 120s, 4, 5, 1s, true},
        {"one worker, one attempt, no delay", 1ms, 1ms, 1, 1, 0s, true},
        {"eight workers, thirty seconds", 10s, 120s, 8, 5, 30s, true},
        {"no workers", 10s, 120s, 0, 5, 1s, false},
        {"nine workers", 10s, 120s, 9, 5, 1s, false},
        {"no attempts", 10s, 120s, 4, 0, 1s, false},
        {"six attempts", 10s, 120s, 4, 6, 1s, false},
        {"no connect time-out", 0s, 120s, 4, 5, 1s, false},
        {"no whole time-out", 10s, 0s, 4, 5, 1s, false},
        {"negative time-out", 10s, -1ms, 4, 5, 1s, false},
        {"delay past thirty seconds", 10s, 120s, 4, 5, 30s + 1ns, false},
        {"negative delay", 10s, 120s, 4, 5, -1ns, false},
    };
    for (const auto& c : cases) {
        auto built =
            build_download_settings(c.connect, c.total, routes(), c.workers, c.attempts, c.delay);
        // Asserted, since the lines below read either the error or the settings.
        ASSERT_EQ(built.has_value(), c.valid) << c.what;
        if (!built) {
            EXPECT_EQ(built.error().kind(), Kind::InvalidState) << c.what;
            continue;
        }
        EXPECT_EQ(built->http.connect_timeout, c.connect);
        EXPECT_EQ(built->http.total_timeout, c.total);
        EXPECT_EQ(built->workers, c.workers);
        EXPECT_EQ(built->attempts, c.attempts);
        EXPECT_EQ(built->retry_delay, c.delay);
    }
}

TEST(DownloadSettingsRules, TheInstallationsConstants) {
    // Written out as numbers so that a changed constant shows up here. Other tests rely on the
    // same values: the time-out table on 120 s and 65,536 bytes a second, the settings table's
    // first row on 10 s, 120 s, five attempts and 1 s.
    EXPECT_EQ(artifact_connect_timeout, 10s);
    EXPECT_EQ(artifact_total_timeout, 120s);
    EXPECT_EQ(artifact_attempts, 5);
    EXPECT_EQ(artifact_retry_delay, 1s);
    EXPECT_EQ(small_artifact_max_bytes, 1'048'576u);
    EXPECT_EQ(small_artifact_primary_deadline, 20s);
    EXPECT_EQ(artifact_min_bytes_per_second, 65'536u);
    const TempDir dir;
    auto built = build_download_settings(artifact_connect_timeout, artifact_total_timeout,
                                         load_mirror_route(dir.path()), 3, artifact_attempts,
                                         artifact_retry_delay);
    ASSERT_TRUE(built.has_value());
    // This deadline, the stall limit and the user agent are not arguments of the build; it fills
    // them in itself.
    EXPECT_EQ(built->small_file_deadline, 20s);
    // A transfer that receives nothing for two minutes ends, however long its file's limit runs.
    EXPECT_EQ(built->http.stall_timeout, 120s);
    EXPECT_FALSE(built->http.user_agent.empty());
}

// --- the staging writer ---

class StagingWriterTest : public ::testing::Test {
protected:
    // If the layout cannot be made, take throws and the test body does not run on an empty layout.
    void SetUp() override { layout_ = take(prepare_managed_layout(dir_ / "game")); }
    // Runs after a failed test too, so a rename replaced by one test cannot reach the next.
    void TearDown() override { set_staging_rename_for_testing(nullptr); }

    // Size and digest are computed from the content, so writing exactly that content must verify,
    // and any other must not.
    static ManifestFile file_for(std::string_view content) {
        ManifestFile file;
        file.path = "mods/a.jar";
        file.size = content.size();
        file.sha256 = core::sha256_hex(content).value();
        file.url = "https://localhost/sha256/" + file.sha256;
        return file;
    }

    // Only a view: the text has to outlive the call it is passed to.
    static std::span<const std::uint8_t> bytes(std::string_view text) {
        return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
    }

    // The order of a directory listing is unspecified, so compare the result only when empty or
    // after sorting.
    std::vector<std::string> staging_names() const {
        std::vector<std::string> names;
        for (const auto& entry : stdfs::directory_iterator(layout_.staging_dir)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    // The staging and store folders walked to now, as a download phase walks to them; kept (each
    // where it is) while the case's writers use them.
    const DownloadFolders& walked() {
        return folders_.emplace_back(testing::held_root(layout_.root), layout_);
    }

    TempDir dir_;
    ManagedLayout layout_;
    // Adding to the end of a deque leaves references to its elements valid, so a writer still open
    // keeps its folders when walked() runs again; a vector could move them. Being declared last,
    // it is also destroyed before dir_ removes the tree.
    std::deque<DownloadFolders> folders_;
};

TEST_F(StagingWriterTest, AVerifiedFileIsRenamedIntoTheStore) {
    const auto file = file_for("hello, store");
    auto writer = take(StagingWriter::open(walked(), file));
    // Taken before finish(), which consumes the writer.
    const std::string name = writer.part_path().filename().string();
    // "<sha256>.<32 hex>.part", the UUID fresh for every writer.
    ASSERT_EQ(name.size(), 64 + 1 + 32 + 5);
    EXPECT_EQ(name.substr(0, 65), file.sha256 + ".");
    EXPECT_TRUE(name.ends_with(".part"));
    // The second writer for the same content is a temporary: it goes at the end of this statement
    // and takes its part file with it, so the staging folder can still be empty at the end.
    EXPECT_NE(take(StagingWriter::open(walked(), file)).part_path(), writer.part_path());
    EXPECT_EQ(writer.part_path().parent_path(), layout_.staging_dir);

    // Split over two chunks, so size and digest have to be carried from one write to the next.
    ASSERT_TRUE(writer.write(bytes("hello, ")).has_value());
    ASSERT_TRUE(writer.write(bytes("store")).has_value());
    const auto stored = std::move(writer).finish();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(*stored, store_entry_path(layout_, file.sha256));
    EXPECT_EQ(testing::read_file(*stored), "hello, store");
    EXPECT_TRUE(staging_names().empty());
}

TEST_F(StagingWriterTest, EveryFailureDeletesTheStagingFileAndLeavesTheStoreAlone) {
    const auto file = file_for("12345");
    struct Case {
        const char* what;
        std::vector<std::string> chunks;
        Kind expected;
        bool fails_on_write;
    };
    // The record expects five bytes. "123" fits, "456" would make six, so the second write fails.
    // "1234" passes every write, and only finish() can know that nothing more will come. "12346"
    // has the right size, which leaves the digest to refuse it. The last case makes no write at
    // all.
    const Case cases[] = {
        {"a chunk past the size", {"123", "456"}, Kind::SizeMismatch, true},
        {"one chunk past the size", {"123456"}, Kind::SizeMismatch, true},
        {"too short", {"1234"}, Kind::SizeMismatch, false},
        {"wrong content", {"12346"}, Kind::DigestMismatch, false},
        {"nothing", {}, Kind::SizeMismatch, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto writer = take(StagingWriter::open(walked(), file));
        const auto part = writer.part_path();
        std::optional<InstallError> failure;
        for (const auto& chunk : c.chunks) {
            auto written = writer.write(bytes(chunk));
            if (!written) {
                failure.emplace(std::move(written.error()));
                // The first refusal ends the case; its error is the one judged below.
                break;
            }
        }
        EXPECT_EQ(failure.has_value(), c.fails_on_write);
        if (c.fails_on_write) {
            // Refused before the chunk was written: and the file is gone at once.
            EXPECT_FALSE(stdfs::exists(part));
        }
        // Only the cases whose writes all passed get as far as finish(); the others have already
        // lost their part file.
        if (!failure) {
            auto finished = std::move(writer).finish();
            ASSERT_FALSE(finished.has_value());
            failure.emplace(std::move(finished.error()));
        }
        EXPECT_EQ(failure->kind(), c.expected);
        EXPECT_TRUE(staging_names().empty());
        EXPECT_FALSE(stdfs::exists(store_entry_path(layout_, file.sha256)));
    }
}

TEST_F(StagingWriterTest, AChunkPastTheSizeNeverReachesTheFile) {
    const auto file = file_for("abcdef");
    auto writer = take(StagingWriter::open(walked(), file));
    ASSERT_TRUE(writer.write(bytes("abcd")).has_value());
    // Read while the writer is still open: the bytes are in the file after each write, not held
    // back until finish().
    EXPECT_EQ(testing::read_file(writer.part_path()), "abcd");
    const auto part = writer.part_path();
    // Refused whole, though its first two bytes would still fit.
    EXPECT_EQ(writer.write(bytes("efg")).error().kind(), Kind::SizeMismatch);
    // Four bytes plus three would be seven of six. The refused chunk is not counted, so the total
    // still matches what had been written.
    EXPECT_EQ(writer.bytes_written(), 4u);
    EXPECT_FALSE(stdfs::exists(part));
}

TEST_F(StagingWriterTest, AWriterDroppedUnfinishedDeletesItsFile) {
    const auto file = file_for("abc");
    stdfs::path part;
    {
        auto writer = take(StagingWriter::open(walked(), file));
        // Copied out of the block, because the writer is gone by the time the path is checked.
        part = writer.part_path();
        ASSERT_TRUE(writer.write(bytes("ab")).has_value());
        EXPECT_TRUE(stdfs::exists(part));
        // At the end of the block both objects are destroyed. The one moved from must no longer
        // own the file, or it would delete it while the new owner is still using it.
        StagingWriter moved = std::move(writer);  // the move hands the file over, not deletes it
        EXPECT_TRUE(stdfs::exists(part));
    }
    EXPECT_FALSE(stdfs::exists(part));
}

// Has the hook's signature and touches neither folder; it answers like a system that refuses to
// replace a file another process holds open.
std::expected<void, IoError> refuse_rename(const platform::Directory&, std::string_view,
                                           const platform::Directory&, std::string_view) {
    return std::unexpected(IoError::raised(platform::IoErrorKind::PermissionDenied, "held open"));
}

TEST_F(StagingWriterTest, AFailedRenameAcceptsOnlyAnIntactStoreCopy) {
    set_staging_rename_for_testing(&refuse_rename);
    const auto file = file_for("same content");
    const auto entry = store_entry_path(layout_, file.sha256);

    // Nothing (or something damaged) in the store: the rename's failure is reported.
    for (const char* existing : {static_cast<const char*>(nullptr), "damaged"}) {
        // dir_.write takes a path inside the temporary folder, so the absolute entry path is made
        // relative to it.
        if (existing != nullptr) dir_.write(stdfs::relative(entry, dir_.path()).string(), existing);
        auto writer = take(StagingWriter::open(walked(), file));
        ASSERT_TRUE(writer.write(bytes("same content")).has_value());
        const auto finished = std::move(writer).finish();
        ASSERT_FALSE(finished.has_value());
        ASSERT_EQ(finished.error().kind(), Kind::Io);
        // The caller sees why the rename failed, not what was found in the store afterwards.
        EXPECT_EQ(finished.error().io_error()->kind, platform::IoErrorKind::PermissionDenied);
        EXPECT_TRUE(staging_names().empty());
    }

    // Another download has completed the same content: that copy is accepted.
    dir_.write(stdfs::relative(entry, dir_.path()).string(), "same content");
    auto writer = take(StagingWriter::open(walked(), file));
    ASSERT_TRUE(writer.write(bytes("same content")).has_value());
    const auto finished = std::move(writer).finish();
    // The rename is still refused here, so success rests on the store's copy alone; the writer's
    // own part file is removed all the same.
    ASSERT_TRUE(finished.has_value());
    EXPECT_EQ(*finished, entry);
    EXPECT_TRUE(staging_names().empty());
}

TEST_F(StagingWriterTest, FoldersThatAreNotRealFoldersAreRefused) {
    const auto file = file_for("x");
    // The store replaced by a link to a real folder.
    stdfs::remove(layout_.artifacts_dir);
    stdfs::create_directory(dir_ / "elsewhere");
    stdfs::create_directory_symlink(dir_ / "elsewhere", layout_.artifacts_dir);
    // walked() has to run after the swap to meet the link. It returns folders, not a result, so
    // the refusal appears only when a writer is opened.
    EXPECT_EQ(StagingWriter::open(walked(), file).error().kind(), Kind::ReparsePoint);
    // A missing staging folder cannot be read.
    stdfs::remove(layout_.staging_dir);
    const auto missing = StagingWriter::open(walked(), file);
    ASSERT_FALSE(missing.has_value());
    // The store is still a link at this point, yet the error is Io: when both folders are
    // unusable, the staging folder's fault is the one reported.
    EXPECT_EQ(missing.error().kind(), Kind::Io);
}

}  // namespace
}  // namespace tamsel::distribution
