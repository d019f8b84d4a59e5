/*
 * Checks how the JSON text of an update feed becomes the package entry for one platform, and when
 * that entry counts as an update for the running version. Small builders nest the text from the
 * inside out: a signature goes into a platform entry, the entry into the platforms object and that
 * into a whole feed, so a case can spoil one layer and keep the rest valid. Signatures come from
 * minisign fixture files. The last test hands parsed feeds on to the step that compares versions.
 */
#include "self_update/update_feed.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/base64.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::self_update {
namespace {

std::string fixture(std::string_view name) {
    return testing::read_file(testing::source_path("tests/self_update/testdata/minisign") /
                              std::string(name));
}

// The feed carries the whole signature file as one base64 string, so the line breaks of the file
// need no escaping in the JSON.
std::string good_signature() {
    return core::base64_encode(fixture("package.bin.ed.minisig"));
}

// Both values are pasted in without JSON escaping, so they must not contain quotes, backslashes or
// control characters.
std::string entry(std::string_view url, std::string_view signature) {
    return R"({"url":")" + std::string(url) + R"(","signature":")" + std::string(signature) +
           R"("})";
}

// The platforms text goes in as raw JSON, which lets a case pass "[]" or "{}" for it. The version
// is put in quotes, so a feed with a number there has to be written out by hand.
std::string feed_with_platforms(std::string_view platforms, std::string_view version = "0.6.0") {
    return R"({"version":")" + std::string(version) + R"(","platforms":)" + std::string(platforms) +
           "}";
}

// With no arguments this is a feed that parses. The result starts with its opening brace, and some
// cases rely on that when they cut it off to put another member in front.
std::string feed(std::string_view version = "0.6.0",
                 std::string_view url = "https://releases.example.net/launcher/0.6.0/tamsel") {
    return feed_with_platforms(R"({"linux-x86_64":)" + entry(url, good_signature()) + "}", version);
}

// For texts known to be valid, as the result is taken without a check.
SemanticVersion version(std::string_view text) {
    return parse_semantic_version(text).value();
}

TEST(UpdateFeed, ReadsTheFeedAndThisPlatformsPackage) {
    // The entries for the other platforms are faulty: the Windows one has a plain http address, an
    // unknown key and no signature, and the macOS one is an array. The feed must parse all the
    // same, because only the entry of the wanted platform is judged.
    const std::string text =
        R"({"version":"0.6.0","notes":"Новая музыка","pub_date":"2026-12-01T10:00:00Z",)"
        R"("platforms":{"windows-x86_64":{"url":"http://x","installer":1},)"
        R"("linux-x86_64":)" +
        entry("https://releases.example.net/a/../tamsel", good_signature()) +
        R"(,"darwin-aarch64":[]}})";
    const auto parsed = parse_update_feed(text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().to_string();
    EXPECT_EQ(parsed->version, version("0.6.0"));
    EXPECT_EQ(parsed->notes, "Новая музыка");
    EXPECT_EQ(parsed->pub_date, "2026-12-01T10:00:00Z");
    // The address is normalised while it is parsed: "/a/../tamsel" loses the segment "a" and
    // becomes "/tamsel".
    EXPECT_EQ(parsed->url.href(), "https://releases.example.net/tamsel");

    const auto key = parse_minisign_public_key(fixture("test.pub")).value();
    const std::string package = fixture("package.bin");
    // Checking the fixture package against the parsed signature shows that the signature came
    // through the base64 and the JSON intact, which a comparison of texts would not show.
    EXPECT_TRUE(verify_minisign(key, parsed->signature,
                                std::vector<std::uint8_t>(package.begin(), package.end()))
                    .has_value());

    // Notes and date are optional; null counts as absent.
    const auto minimal = parse_update_feed(feed());
    ASSERT_TRUE(minimal.has_value()) << minimal.error().to_string();
    EXPECT_FALSE(minimal->notes.has_value());
    EXPECT_FALSE(minimal->pub_date.has_value());

    // Another platform's key selects its own entry.
    const auto windows = parse_update_feed(
        feed_with_platforms(R"({"windows-x86_64":)" +
                            entry("https://releases.example.net/setup.exe", good_signature()) +
                            "}"),
        "windows-x86_64");
    ASSERT_TRUE(windows.has_value()) << windows.error().to_string();
    EXPECT_EQ(windows->url.pathname(), "/setup.exe");
}

TEST(UpdateFeed, RefusesFaultyFeeds) {
    using Kind = UpdateFeedError::Kind;
    const std::string sig = good_signature();
    const std::string linux_entry = entry("https://h.example/p", sig);
    struct Case {
        const char* what;
        std::string text;
        Kind expected;
    };
    // feed().substr(1) drops the opening brace, so a new member can be written in front:
    // {"extra":1, followed by the rest is one object with one member more. A repeated version
    // makes the document invalid, while a repeated entry for the platform is reported as a missing
    // platform. The address cases have two outcomes: http and wss are insecure, whereas a relative
    // address, a file address and one with credentials are invalid.
    const Case cases[] = {
        {"not JSON", "version: 0.6.0", Kind::InvalidDocument},
        {"array form of the feed", R"(["0.6.0",null,null,{}])", Kind::InvalidDocument},
        {"unknown top-level key", R"({"extra":1,)" + feed().substr(1), Kind::InvalidDocument},
        {"repeated version", R"({"version":"0.7.0",)" + feed().substr(1), Kind::InvalidDocument},
        {"missing version", R"({"platforms":{"linux-x86_64":)" + linux_entry + "}}",
         Kind::InvalidDocument},
        {"version as a number", R"({"version":6,"platforms":{}})", Kind::InvalidDocument},
        {"platforms as an array", feed_with_platforms("[]"), Kind::InvalidDocument},
        {"entry as an array",
         feed_with_platforms(R"({"linux-x86_64":["https://h.example/p",")" + sig + R"("]})"),
         Kind::InvalidDocument},
        {"entry with an unknown key",
         feed_with_platforms(R"({"linux-x86_64":{"url":"https://h.example/p","size":1,)"
                             R"("signature":")" +
                             sig + R"("}})"),
         Kind::InvalidDocument},
        {"entry without a signature",
         feed_with_platforms(R"({"linux-x86_64":{"url":"https://h.example/p"}})"),
         Kind::InvalidDocument},
        {"v prefix", feed("v0.6.0"), Kind::InvalidVersion},
        {"two-part version", feed("0.6"), Kind::InvalidVersion},
        {"empty version", feed(""), Kind::InvalidVersion},
        {"leading zero", feed("0.06.0"), Kind::InvalidVersion},
        {"no platforms", feed_with_platforms("{}"), Kind::MissingPlatform},
        {"only another platform", feed_with_platforms(R"({"windows-x86_64":)" + linux_entry + "}"),
         Kind::MissingPlatform},
        {"platform key in another case",
         feed_with_platforms(R"({"Linux-x86_64":)" + linux_entry + "}"), Kind::MissingPlatform},
        {"repeated platform entry",
         feed_with_platforms(R"({"linux-x86_64":)" + linux_entry + R"(,"linux-x86_64":)" +
                             linux_entry + "}"),
         Kind::MissingPlatform},
        {"http URL", feed("0.6.0", "http://releases.example.net/tamsel"), Kind::InsecureUrl},
        {"wss URL", feed("0.6.0", "wss://releases.example.net/tamsel"), Kind::InsecureUrl},
        {"relative URL", feed("0.6.0", "/launcher/tamsel"), Kind::InvalidUrl},
        {"file URL", feed("0.6.0", "file:///tmp/tamsel"), Kind::InvalidUrl},
        {"URL with credentials", feed("0.6.0", "https://user:pw@releases.example.net/t"),
         Kind::InvalidUrl},
        {"signature as the file's raw text",
         feed_with_platforms(R"({"linux-x86_64":{"url":"https://h.example/p","signature":)"
                             R"("untrusted comment: x\ntrusted comment: y\n"}})"),
         Kind::InvalidSignature},
        {"signature in the URL-safe alphabet",
         feed_with_platforms(R"({"linux-x86_64":)" +
                             entry("https://h.example/p",
                                   core::base64url_encode(fixture("package.bin.ed.minisig"))) +
                             "}"),
         Kind::InvalidSignature},
        {"signature of a public key",
         feed_with_platforms(
             R"({"linux-x86_64":)" +
             entry("https://h.example/p", core::base64_encode(fixture("test.pub"))) + "}"),
         Kind::InvalidSignature},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_update_feed(c.text);
        ASSERT_FALSE(parsed.has_value()) << c.what;
        EXPECT_EQ(parsed.error().kind, c.expected) << c.what << ": " << parsed.error().to_string();
        // The wording is left open here; the message just must not be empty.
        EXPECT_FALSE(parsed.error().to_string().empty()) << c.what;
    }
}

TEST(UpdateFeed, SizeCapIsExactlySixtyFourKibibytes) {
    const std::string base = feed();
    // JSON white space after the value pads the document to the limit.
    const std::string at_limit = base + std::string(max_update_feed_size - base.size(), ' ');
    // Compares with a written-out number, 64 * 1024 = 65536, so a change of the constant fails
    // here instead of moving the input and the limit together.
    ASSERT_EQ(at_limit.size(), 65536u);
    EXPECT_TRUE(parse_update_feed(at_limit).has_value());
    // One more space leaves the JSON valid, so nothing but the length can cause the refusal.
    const auto over = parse_update_feed(at_limit + " ");
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().kind, UpdateFeedError::Kind::TooLarge);
}

TEST(UpdateFeed, OffersOnlyStrictlyNewerVersions) {
    struct Case {
        const char* feed_version;
        const char* running;
        bool offered;
    };
    // A pre-release is offered like any other version if it ranks higher, as 1.0.0-beta.1 does
    // over 0.5.3. For 0.4.10 the minor number decides, 4 against 5, and the larger patch number no
    // longer counts.
    const Case cases[] = {
        {"0.5.4", "0.5.3", true},
        {"0.6.0", "0.5.3", true},
        {"1.0.0-beta.1", "0.5.3", true},
        {"0.5.3", "0.5.3-rc.2", true},
        {"0.5.3", "0.5.3", false},
        {"0.5.3+build.7", "0.5.3", false},  // build metadata carries no precedence
        {"0.5.3-rc.2", "0.5.3", false},
        {"0.5.2", "0.5.3", false},
        {"0.4.10", "0.5.3", false},
    };
    for (const auto& c : cases) {
        auto parsed = parse_update_feed(feed(c.feed_version));
        ASSERT_TRUE(parsed.has_value()) << c.feed_version;
        // The parsed feed is moved in and comes back only if it is an update, so from here on the
        // result is read and no longer the feed.
        const auto offered = select_update(std::move(*parsed), version(c.running));
        EXPECT_EQ(offered.has_value(), c.offered) << c.feed_version << " over " << c.running;
        if (offered) {
            EXPECT_EQ(offered->version, version(c.feed_version));
        }
    }
}

}  // namespace
}  // namespace tamsel::self_update
