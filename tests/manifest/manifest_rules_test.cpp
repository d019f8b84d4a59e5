/*
 * Pins down the textual rules of a manifest: identifiers, timestamps, versions, digests, paths,
 * artifact origins and download addresses. Most tests are tables of a text and its verdict, with
 * limits tested by a pair just inside and just outside. The address rules build on one another: an
 * origin has to be allowed, a path has to have the form belonging to its host, and the last test
 * puts the two together for whole addresses. That test also holds the free function and
 * DownloadUrlRule to the same verdicts.
 */
#include "manifest/manifest_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace tamsel::manifest {
namespace {

// One row of a table. The text is a std::string so that rows can be built by repetition or contain
// a NUL byte.
struct TextCase {
    std::string text;
    bool valid;
};

// A text that does not parse fails the running test but still yields a URL, so callers need no
// check of their own and the remaining rows are tried.
net::Url url(std::string_view text) {
    auto parsed = net::parse_url(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? std::move(*parsed) : *net::parse_url("https://invalid.test/");
}

TEST(ManifestRules, IdsOfReleasesAndKeys) {
    // Lengths of 3 and 128 pass, 2 and 129 do not. Dots, hyphens and underscores are accepted
    // inside an id but not as its first character, and capitals are refused wherever they stand.
    const std::vector<TextCase> release_ids = {
        {"abc", true},         {"0.9", true},
        {"demo-1.2_rc", true}, {std::string(128, 'a'), true},
        {"ab", false},         {std::string(129, 'a'), false},
        {"-ab", false},        {".ab", false},
        {"_ab", false},        {"Abc", false},
        {"abC", false},        {"a b", false},
        {"a/b", false},        {"ab\xc3\xa9", false},
    };
    for (const auto& [text, valid] : release_ids) {
        EXPECT_EQ(is_valid_release_id(text), valid) << text;
    }
    // Key ids stop at 64 characters, half the limit for release ids. The two-character id and the
    // one with a capital are refused here as well.
    EXPECT_TRUE(is_valid_key_id("staging-20250101-8069eb3685347689"));
    EXPECT_TRUE(is_valid_key_id(std::string(64, 'k')));
    EXPECT_FALSE(is_valid_key_id(std::string(65, 'k')));
    EXPECT_FALSE(is_valid_key_id("Staging-1"));
    EXPECT_FALSE(is_valid_key_id("k1"));
}

TEST(ManifestRules, CreatedAtVersionAndDigestForms) {
    // The accepted form is 24 characters long. The row with a five-digit year ends correctly and
    // fails on its length of 25 alone.
    const std::vector<TextCase> created_at = {
        {"2025-01-31T12:00:00.000Z", true},
        // Only the length and the zero milliseconds are examined.
        {"xxxxxxxxxxxxxxxxxxx.000Z", true},
        {"2025-01-31T12:00:00.001Z", false},
        {"2025-01-31T12:00:00.000z", false},
        {"2025-01-31T12:00:00.000", false},
        {"2025-01-31T12:00:00Z", false},
        {"02025-01-31T12:00:00.000Z", false},
        {"", false},
    };
    for (const auto& [text, valid] : created_at) {
        EXPECT_EQ(is_valid_created_at(text), valid) << text;
    }
    // Exactly three numbers separated by dots. A lone 0 is a number, but a leading zero is not
    // allowed, so 0.10.7 passes and 01.0.0 fails. An empty part, as in "1.0.", fails too.
    const std::vector<TextCase> versions = {
        {"1.0.0", true},   {"0.10.7", true},  {"10.200.3000", true}, {"0.0.0", true},
        {"01.0.0", false}, {"1.00.0", false}, {"1.0", false},        {"1.0.0.0", false},
        {"1..0", false},   {".1.0", false},   {"1.0.", false},       {"1.0.0-beta", false},
        {"1.0.a", false},  {"", false},       {"v1.0.0", false},     {" 1.0.0", false},
    };
    for (const auto& [text, valid] : versions) {
        EXPECT_EQ(is_valid_launcher_version(text), valid) << text;
    }
    // Only lower-case digits count, so that a digest has a single spelling and can be compared as
    // text.
    EXPECT_TRUE(is_sha256_hex(std::string(64, 'a')));
    EXPECT_FALSE(is_sha256_hex(std::string(64, 'A')));
    EXPECT_FALSE(is_sha256_hex(std::string(63, 'a')));
    EXPECT_FALSE(is_sha256_hex(std::string(65, 'a')));
    EXPECT_FALSE(is_sha256_hex(std::string(63, 'a') + "g"));
}

TEST(ManifestRules, ManifestPaths) {
    // Device names are matched without regard to case, in any segment, on the part before the
    // first dot: x/com1.tar.gz fails because of com1, while com0, COM10 and aux1 are ordinary
    // names. The .tamsel directory is refused only as the first segment, so x/.tamsel/y passes.
    // The length limit is 240. A segment may not end in a dot or a blank, and the NUL row gives
    // its length so that the literal is not cut at that byte.
    const std::vector<TextCase> paths = {
        {"a", true},
        {"mods/x.jar", true},
        {"com0.txt", true},
        {"lpt0", true},
        {"COM10", true},
        {"CONFIG/x", true},
        {"x/.tamsel/y", true},
        {"a/ b", true},       // a segment may begin with a blank
        {".hidden/x", true},  // or with a dot
        {"a\x7f", true},
        {"x/conf.d/aux1", true},
        {"x/con.d", false},
        {std::string(240, 'a'), true},
        {"", false},
        {std::string(241, 'a'), false},
        {"/a", false},
        {"a/", false},
        {"a//b", false},
        {"./a", false},
        {"a/../b", false},
        {"a/b.", false},
        {"a/b ", false},
        {"con.txt", false},
        {"CON", false},
        {"x/aux", false},
        {"x/LPT9.log", false},
        {"x/com1.tar.gz", false},
        {"nUl", false},
        {"prn.", false},
        {".tamsel", false},
        {".TAMSEL/x", false},
        {".Tamsel/managed-state.json", false},
        {"a\\b", false},
        {"a:b", false},
        {"a*b", false},
        {"a?b", false},
        {"a\"b", false},
        {"a<b", false},
        {"a>b", false},
        {"a|b", false},
        {"a\tb", false},
        {std::string("a\0b", 3), false},
        {"caf\xc3\xa9", false},
    };
    for (const auto& [text, valid] : paths) {
        // The quotes in the message make a trailing blank or an empty path visible.
        EXPECT_EQ(is_valid_manifest_path(text), valid) << '"' << text << '"';
    }
}

TEST(ManifestRules, AllowedOrigins) {
    // Port 443 passes for https because it is the default port and means the same as none; over
    // http it is refused along with the scheme. A bare ? or # counts even with nothing after it,
    // and so does a password without a user name.
    const std::vector<TextCase> origins = {
        {"https://artifacts.example/", true},
        {"https://artifacts.example:443/", true},
        {"HTTPS://Artifacts.EXAMPLE", true},  // serialises with the path "/"
        {"https://127.0.0.1/", true},
        {"https://artifacts.example:8443/", false},
        {"http://artifacts.example/", false},
        {"http://artifacts.example:443/", false},
        {"https://artifacts.example/files/", false},
        {"https://artifacts.example/?", false},
        {"https://artifacts.example/?a=1", false},
        {"https://artifacts.example/#", false},
        {"https://user@artifacts.example/", false},
        {"https://:secret@artifacts.example/", false},
    };
    for (const auto& [text, valid] : origins) {
        EXPECT_EQ(is_allowed_artifact_origin(url(text)), valid) << text;
    }
    // The configured origin comes first and the two CDN hosts follow, an order that the index
    // checks below rely on.
    const auto built_in = allowed_artifact_origins(url("https://artifacts.example/"));
    ASSERT_EQ(built_in.size(), 3u);
    EXPECT_EQ(built_in[0].href(), "https://artifacts.example/");
    EXPECT_EQ(built_in[1].hostname(), modrinth_cdn_host);
    EXPECT_EQ(built_in[2].hostname(), curseforge_cdn_host);
    // These are the lengths of cdn.modrinth.com and mediafilez.forgecdn.net, the hosts spelled out
    // in the address table further down.
    EXPECT_EQ(modrinth_cdn_host.size(), 16u);
    EXPECT_EQ(curseforge_cdn_host.size(), 23u);
    // The built-in origins must themselves satisfy the rule that a configured one is held to.
    for (const auto& origin : built_in) EXPECT_TRUE(is_allowed_artifact_origin(origin));
}

TEST(ManifestRules, CdnPathForms) {
    // The path is judged in its encoded form, without decoding: a blank is refused, whereas a
    // percent sign is an ordinary character and need not even be followed by digits. The project
    // id must have exactly eight letters or digits, so the rows with seven and nine fail. The file
    // name must be present and must be a single segment.
    const std::vector<TextCase> modrinth = {
        {"/data/AANobbMI/versions/4XRtXhtL/sodium-fabric-0.5.8%2Bmc1.20.1.jar", true},
        {"/data/12345678/versions/abcdefgh/(x)_+-.%", true},
        {"/data/AANobbM/versions/4XRtXhtL/a.jar", false},
        {"/data/AANobbMII/versions/4XRtXhtL/a.jar", false},
        {"/data/AANobb-I/versions/4XRtXhtL/a.jar", false},
        {"/data/AANobbMI/version/4XRtXhtL/a.jar", false},
        {"/data/AANobbMI/versions/4XRtXhtL/", false},
        {"/data/AANobbMI/versions/4XRtXhtL/a/b.jar", false},
        {"/data/AANobbMI/versions/4XRtXhtL/a b.jar", false},
        {"/data/AANobbMI/versions/4XRtXhtL/a!.jar", false},
        {"/files/1234/567/a.jar", false},
        {"data/AANobbMI/versions/4XRtXhtL/a.jar", false},
    };
    for (const auto& [text, valid] : modrinth) {
        EXPECT_EQ(is_modrinth_cdn_path(text), valid) << text;
    }
    // The first number has three to seven digits and no leading zero, so 123 and 1234567 pass
    // while 12, 12345678 and 0123 fail. The second is always three digits and may start with
    // zeros, as in 000 and 089.
    const std::vector<TextCase> curseforge = {
        {"/files/123/456/a.jar", true},       {"/files/1234567/000/Mod%20Name-1.0.jar", true},
        {"/files/4711/089/a.jar", true},      {"/files/12/456/a.jar", false},
        {"/files/12345678/456/a.jar", false}, {"/files/0123/456/a.jar", false},
        {"/files/1234/45/a.jar", false},      {"/files/1234/4567/a.jar", false},
        {"/files/12a4/456/a.jar", false},     {"/files/1234/456/", false},
        {"/files/1234/456/x/a.jar", false},   {"/file/1234/456/a.jar", false},
    };
    for (const auto& [text, valid] : curseforge) {
        EXPECT_EQ(is_curseforge_cdn_path(text), valid) << text;
    }
}

TEST(ManifestRules, DownloadAddresses) {
    // The letter e makes a well-formed lower-case digest. The rows with f and E are digests of the
    // right length that do not match this entry.
    const std::string sha(64, 'e');
    const auto origins = allowed_artifact_origins(url("https://artifacts.example/"));
    // The content-addressed form is accepted on any listed origin, but each CDN path form only on
    // its own host. Since the parsed URL is what counts, a.jar/.. resolves to a path with no file
    // name and fails. In the row with \@ the backslash acts as a slash, so the host is still
    // artifacts.example and the rest is a path of no accepted form. Hosts must match whole: a
    // subdomain, a longer name or a trailing dot is another host.
    const std::vector<TextCase> addresses = {
        {"https://artifacts.example/sha256/" + sha, true},
        {"https://artifacts.example:443/sha256/" + sha, true},
        {"https://ARTIFACTS.example/sha256/" + sha, true},
        // Dot segments are resolved before the path is judged.
        {"https://artifacts.example/x/../sha256/" + sha, true},
        {"https://cdn.modrinth.com/sha256/" + sha, true},
        {"https://cdn.modrinth.com/data/AANobbMI/versions/4XRtXhtL/a.jar", true},
        {"https://mediafilez.forgecdn.net/files/123/456/a.jar", true},
        {"https://mediafilez.forgecdn.net/files/1234567/456/a.jar", true},
        // A name the parser percent-encodes passes in its encoded form.
        {"https://cdn.modrinth.com/data/AANobbMI/versions/4XRtXhtL/a b.jar", true},
        {"https://cdn.modrinth.com/data/AANobbMI/versions/4XRtXhtL/a%2Bb.jar", true},
        // Texts the parser rewrites: judged by what it makes of them.
        {"https://cdn.modrinth.com/data/AANobbMI/versions/4XRtXhtL/x/../a.jar", true},
        {"https://cdn.modrinth.com/data/AANobbMI/versions/4XRtXhtL/./a.jar", true},
        {"https://cdn.modrinth.com/data/AANobbMI/versions/4XRtXhtL/x/%2e%2E/a.jar", true},
        {"https://cdn.modrinth.com/data\\AANobbMI/versions/4XRtXhtL/a.jar", true},
        {"https://cdn.modrinth.com/data/AANobbMI/versions/4XRtXhtL/a.jar/..", false},
        {"https://cdn.modrinth.com/data/AANobbMI/versions/4XRtXhtL/a.jar/%2e", false},
        {"https://cdn.modrinth.com/data/AANobbMI/versions/4XRtXhtL//a.jar", false},
        {"https://cdn.modrinth.com/data/AANobbMI/versions/4XRtXhtL/a\tb.jar", true},
        {"https://cdn.modrinth.com.evil.example/data/AANobbMI/versions/4XRtXhtL/a.jar", false},
        {"https://cdn.modrinth.com:443/data/AANobbMI/versions/4XRtXhtL/a.jar", true},
        {"https://cdn.modrinth.com./data/AANobbMI/versions/4XRtXhtL/a.jar", false},
        {"https://artifacts.example/sha256/" + std::string(64, 'f'), false},
        {"https://artifacts.example/sha256/" + std::string(64, 'E'), false},
        {"https://artifacts.example/sha256/" + sha + "/", false},
        {"https://artifacts.example/SHA256/" + sha, false},
        {"https://artifacts.example/data/AANobbMI/versions/4XRtXhtL/a.jar", false},
        {"https://artifacts.example/files/123/456/a.jar", false},
        {"https://cdn.modrinth.com/files/123/456/a.jar", false},
        {"https://mediafilez.forgecdn.net/data/AANobbMI/versions/4XRtXhtL/a.jar", false},
        {"https://mediafilez.forgecdn.net/files/12/456/a.jar", false},
        {"https://mediafilez.forgecdn.net/files/12345678/456/a.jar", false},
        {"https://mediafilez.forgecdn.net/files/0123/456/a.jar", false},
        {"https://mediafilez.forgecdn.net/files/123/45/a.jar", false},
        {"https://mediafilez.forgecdn.net/files/123/4567/a.jar", false},
        {"https://artifacts.example:8443/sha256/" + sha, false},
        {"http://artifacts.example/sha256/" + sha, false},
        {"https://other.example/sha256/" + sha, false},
        {"https://sub.artifacts.example/sha256/" + sha, false},
        {"https://artifacts.example/sha256/" + sha + "?", false},
        {"https://artifacts.example/sha256/" + sha + "?v=1", false},
        {"https://artifacts.example/sha256/" + sha + "#", false},
        {"https://artifacts.example/sha256/" + sha + "#x", false},
        {"https://user@artifacts.example/sha256/" + sha, false},
        {"https://user:pw@artifacts.example/sha256/" + sha, false},
        {"/sha256/" + sha, false},
        {"artifacts.example/sha256/" + sha, false},
        {"https://artifacts.example\\@evil.example/sha256/" + sha, false},
        {"", false},
    };
    // Built once from the origins and then asked about many addresses, unlike the free function,
    // which takes the list on each call.
    const DownloadUrlRule rule(origins);
    for (const auto& [text, valid] : addresses) {
        // Both entry points run on each row, so a change to one that the other does not follow
        // shows up here.
        EXPECT_EQ(is_acceptable_download_url(text, sha, origins), valid) << text;
        EXPECT_EQ(rule.accepts(text, sha), valid) << text;
    }
    // An origin that is not in the list, even a CDN, lends the address nothing.
    const auto own_only = std::vector<net::Url>{url("https://artifacts.example/")};
    // The table above accepts this very address when the CDN is in the list, so the shorter list
    // alone accounts for the refusal.
    EXPECT_FALSE(is_acceptable_download_url(
        "https://cdn.modrinth.com/data/AANobbMI/versions/4XRtXhtL/a.jar", sha, own_only));
    // Only the entry's own digest names its content-addressed path.
    EXPECT_FALSE(is_acceptable_download_url("https://artifacts.example/sha256/", "", origins));
}

}  // namespace
}  // namespace tamsel::manifest
