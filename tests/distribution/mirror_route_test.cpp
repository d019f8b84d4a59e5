/*
 * Checks when a cached mirror route counts as valid, how the mirror preference moves between
 * memory and its file, and how a download URL is rewritten for the release host. The state tests
 * share one pattern: load_mirror_route reads a temporary folder, store_mirror_route and
 * clear_mirror_route change the flag and the file, and the result is read back from disk. Where
 * the expiry matters the clock is a fixed lambda, so the written text can be compared exactly.
 */
#include "distribution/mirror_route.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "build_config.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::distribution {
namespace {

using testing::TempDir;
namespace stdfs = std::filesystem;

constexpr std::uint64_t now = 1'700'000'000;

// The extra text goes in as it is, just before the closing brace, so it has to bring its own
// leading comma.
std::string cache_text(std::string_view route, std::uint64_t expires, std::string_view extra = {}) {
    return std::string(R"({"schema":"tamsel-distribution-route/v1","route":")") +
           std::string(route) + R"(","expiresAtUnix":)" + std::to_string(expires) +
           std::string(extra) + "}";
}

TEST(RouteCache, ValidityFollowsSchemaRouteExpiryAndSize) {
    const std::string good = cache_text("mirror", now + 1);
    struct Case {
        const char* name;
        std::string text;
        bool valid;
    };
    // The expiry must lie strictly after the given time: now + 1 passes and now fails. Trailing
    // white space is accepted while the whole text fits in route_cache_max_bytes; the padding is
    // computed from good.size() so that one case lands exactly on the limit and the other one byte
    // past it.
    const Case cases[] = {
        {"one second ahead", good, true},
        {"expiring this second", cache_text("mirror", now), false},
        {"another route", cache_text("primary", now + 1), false},
        {"the route in capitals", cache_text("Mirror", now + 1), false},
        {"a fourth key", cache_text("mirror", now + 1, R"(,"note":1)"), false},
        {"a repeated key", cache_text("mirror", now + 1, R"(,"route":"mirror")"), false},
        {"another schema",
         R"({"schema":"tamsel-distribution-route/v2","route":"mirror","expiresAtUnix":)" +
             std::to_string(now + 1) + "}",
         false},
        {"text after the object", good + " x", false},
        {"white space after it, 4,096 bytes in all",
         good + std::string(route_cache_max_bytes - good.size(), '\n'), true},
        {"4,097 bytes", good + std::string(route_cache_max_bytes + 1 - good.size(), ' '), false},
        {"the three values as an array",
         R"(["tamsel-distribution-route/v1","mirror",)" + std::to_string(now + 1) + "]", false},
        {"a negative expiry",
         R"({"schema":"tamsel-distribution-route/v1","route":"mirror","expiresAtUnix":-1})", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(route_cache_is_valid(c.text, now), c.valid) << c.name;
    }
}

// Pins the exact bytes: 1,700,000,000 plus 604,800 seconds (seven days) gives 1,700,604,800.
TEST(RouteCache, TheWrittenFormIsCompactWithItsThreeKeysInOrder) {
    EXPECT_EQ(
        route_cache_text(now + 604'800),
        R"({"schema":"tamsel-distribution-route/v1","route":"mirror","expiresAtUnix":1700604800})");
}

TEST(MirrorRouteState, StartsFromTheFileAndWritesOnlyWhenTurnedOn) {
    TempDir dir;
    const auto clock = [] { return now; };
    EXPECT_FALSE(load_mirror_route(dir.path(), clock).preferred());

    // The "app" folder does not exist beforehand, so the file can appear only if the folder is
    // created on the way.
    const auto state = load_mirror_route(dir / "app", clock);
    const auto copy = state;  // copies share the flag
    state.store_mirror_route();
    EXPECT_TRUE(copy.preferred());
    const auto written = dir / "app" / std::string(route_cache_file_name);
    ASSERT_TRUE(stdfs::exists(written));
    EXPECT_EQ(dir.read("app/distribution-route.json"), route_cache_text(now + 604'800));
    // This load shares nothing with the earlier state except the file, so it shows that the
    // written text passes the validity check.
    EXPECT_TRUE(load_mirror_route(dir / "app", clock).preferred());

    // Already on: nothing is written again.
    stdfs::remove(written);
    // With the file removed but the shared flag still on, any write through the copy would bring
    // the file back.
    copy.store_mirror_route();
    EXPECT_FALSE(stdfs::exists(written));

    // Turned off then on again: written again; turning off deletes it.
    state.clear_mirror_route();
    EXPECT_FALSE(copy.preferred());
    state.store_mirror_route();
    EXPECT_TRUE(stdfs::exists(written));
    state.clear_mirror_route();
    EXPECT_FALSE(stdfs::exists(written));

    // A run that starts with a valid file never rewrites it, even after a mirror success.
    dir.write("app/distribution-route.json", cache_text("mirror", now + 5));
    // The file's expiry, now + 5, differs from the now + 604,800 that a store would write, so a
    // rewrite would change the text.
    const auto valid = load_mirror_route(dir / "app", clock);
    EXPECT_TRUE(valid.preferred());
    valid.store_mirror_route();
    EXPECT_EQ(dir.read("app/distribution-route.json"), cache_text("mirror", now + 5));
    // Expired: read as clear and left where it is.
    EXPECT_FALSE(load_mirror_route(dir / "app", [] { return now + 5; }).preferred());
    // The clock in the load above equals the stored expiry, which already counts as expired.
    EXPECT_TRUE(stdfs::exists(written));
}

// Without saturation, the largest value minus 3 plus 604,800 would wrap round to 604,796, an
// expiry far in the past.
TEST(MirrorRouteState, ExpiryIsSaturatedAtTheLargestValue) {
    TempDir dir;
    const auto state =
        load_mirror_route(dir.path(), [] { return std::numeric_limits<std::uint64_t>::max() - 3; });
    state.store_mirror_route();
    EXPECT_EQ(dir.read("distribution-route.json"),
              route_cache_text(std::numeric_limits<std::uint64_t>::max()));
}

TEST(MirrorRouteState, AnUnwritableFolderStillTurnsThePreferenceOn) {
    TempDir dir;
    dir.write("blocked", "a file where the folder would be");
    // No folder can be made where a file stands, so the store has nowhere to write; the flag in
    // memory must not depend on the write succeeding.
    const auto state = load_mirror_route(dir / "blocked");
    state.store_mirror_route();
    EXPECT_TRUE(state.preferred());
}

TEST(MirrorRouteState, ConcurrentFirstFailuresLeaveOneValidFile) {
    TempDir dir;
    const auto state = load_mirror_route(dir.path(), [] { return now; });
    std::vector<std::thread> tasks;
    // Each task captures its own copy of the state, and the copies share one flag. All tasks see
    // the same clock, so the expected text is the same whichever of them writes.
    for (int i = 0; i < 4; ++i) tasks.emplace_back([state] { state.store_mirror_route(); });
    for (auto& task : tasks) task.join();
    EXPECT_TRUE(state.preferred());
    EXPECT_EQ(dir.read("distribution-route.json"), route_cache_text(now + 604'800));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : stdfs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1u);  // no temporary file left
}

TEST(MirrorArtifactUrl, OnlyTheApexDomainItselfHasAMirror) {
    const std::string apex(build::apex_domain);
    const std::string release(build::release_host);
    const std::string hex(64, 'a');
    struct Case {
        std::string url;
        std::optional<std::string> mirror;
    };
    // A path of /sha256/ and 64 lower-case hex digits moves under /artifacts and gains ".bin".
    // Capitals or a 65th digit keep the path and change just the host. An explicit :443 is
    // accepted and dropped, while even an empty "?" or "#" rules a mirror out.
    const Case cases[] = {
        {"https://" + apex + "/sha256/" + hex,
         "https://" + release + "/artifacts/sha256/" + hex + ".bin"},
        {"https://" + apex + ":443/sha256/" + hex,
         "https://" + release + "/artifacts/sha256/" + hex + ".bin"},
        {"https://" + apex + "/sha256/" + std::string(64, 'A'),
         "https://" + release + "/sha256/" + std::string(64, 'A')},
        {"https://" + apex + "/sha256/" + hex + "0", "https://" + release + "/sha256/" + hex + "0"},
        {"https://" + apex + "/releases/r-1/manifest.json",
         "https://" + release + "/releases/r-1/manifest.json"},
        {"https://" + release + "/sha256/" + hex, std::nullopt},
        {"https://cdn." + apex + "/sha256/" + hex, std::nullopt},
        {"https://" + apex + ":8443/sha256/" + hex, std::nullopt},
        {"https://" + apex + "/sha256/" + hex + "?", std::nullopt},
        {"https://" + apex + "/sha256/" + hex + "#", std::nullopt},
        {"https://user@" + apex + "/sha256/" + hex, std::nullopt},
        {"http://" + apex + "/sha256/" + hex, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto url = net::parse_url(c.url);
        // Every address must parse, so a missing mirror comes from mirror_artifact_url and not
        // from a failed parse.
        ASSERT_TRUE(url.has_value());
        const auto mirror = mirror_artifact_url(*url);
        // Stops the test on a mismatch, so c.mirror is dereferenced below only when it holds a
        // value.
        ASSERT_EQ(mirror.has_value(), c.mirror.has_value());
        if (mirror) {
            EXPECT_EQ(mirror->href(), *c.mirror);
        }
    }
}

}  // namespace
}  // namespace tamsel::distribution
