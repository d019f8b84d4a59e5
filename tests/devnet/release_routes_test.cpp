// The game releases of the stand-in network as the launcher meets them: the builder's documents
// pass the launcher's own verifier with the key this build trusts, and every route serves the
// bytes the manifest names.
#include "devnet/release_routes.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/json_reader.hpp"
#include "core/sha256.hpp"
#include "curl_client.hpp"
#include "devnet/stand_in_network.hpp"
#include "manifest/manifest_rules.hpp"
#include "manifest/manifest_verifier.hpp"
#include "manifest/trusted_keys.hpp"
#include "net/url.hpp"
#include "support/temp_dir.hpp"
#include "test_network.hpp"

namespace tamsel::devnet {
namespace {

using testing::CurlClient;
using testing::TestNetwork;

// A small release of every kind of file, quick to build under a sanitizer.
ReleaseShape small_shape() {
    // The tests below depend on these counts. The tally of kinds expects 6 files under assets (5
    // small ones plus the large one), 2 for each kind of mod, 2 config files and 1 runtime
    // archive, 14 from the counts here and 15 in all. A changed count needs the same change in
    // that map.
    ReleaseShape shape;
    shape.seed = 7;
    shape.origin_mods = 2;
    shape.modrinth_mods = 2;
    shape.curseforge_mods = 2;
    shape.config_files = 2;
    shape.asset_files = 5;
    shape.mod_bytes = 3000;
    shape.small_file_bytes = 500;
    shape.large_files = 1;
    // That is 3145733 bytes: three whole mebibytes and a rest of 5, so a body that loses or
    // repeats its last short piece gives a wrong size or digest.
    shape.large_file_bytes = 3 * 1024 * 1024 + 5;  // several pieces, not a whole number of them
    return shape;
}

std::string sha256_of(std::string_view bytes) {
    return core::sha256_hex(bytes).value();
}

// The allowed origins are derived from the release's own artifact_origin, so a release built for
// another origin is judged against that one. `minimum` is the lowest sequence the verifier
// accepts, and the bound is inclusive: a release with sequence 7 passes with 7 and fails with 8.
// The default of 0 leaves the sequence out of the question.
std::expected<manifest::ClientManifest, manifest::ManifestVerifyError> verify(
    const BuiltRelease& release, std::uint64_t minimum = 0) {
    const auto origin = net::parse_url(release.artifact_origin).value();
    const auto origins = manifest::allowed_artifact_origins(origin);
    return manifest::verify_client_manifest(release.manifest_bytes, release.envelope_bytes,
                                            manifest::built_in_trusted_keys(), origins, minimum);
}

// A client that reaches every stand-in host (the CDNs and the control host among them) here.
std::unique_ptr<CurlClient> client_for(const TestNetwork& network, Server& server) {
    // The mappings come from the running server, so it must exist before the client does. URLs
    // keep their public host names, and the certificate is still checked against the network's own
    // CA file.
    std::vector<std::string> mappings;
    for (const auto& host : served_host_names()) mappings.push_back(server.connect_to(host));
    mappings.push_back(server.connect_to("artifacts.localhost"));
    return std::make_unique<CurlClient>(network.ca_file(), std::move(mappings));
}

// The names given to the test network for its certificate. They must cover the hosts client_for()
// maps: one that is mapped there but absent here would fail the handshake instead of reaching a
// route.
std::vector<std::string> leaf_names() {
    auto names = served_host_names();
    names.push_back("artifacts.localhost");
    return names;
}

// Builds one shape twice and compares the results, then passes the release through the launcher's
// verifier, tallies its files by kind, and last tries a second origin and three shapes that must
// be refused.
TEST(DevnetReleaseBuilder, IsDeterministicAndVerifiesWithTheKeyThisBuildTrusts) {
    const auto first = build_release(small_shape()).value();
    const auto again = build_release(small_shape()).value();
    EXPECT_EQ(first.manifest_bytes, again.manifest_bytes);
    EXPECT_EQ(first.envelope_bytes, again.envelope_bytes);
    // Stops here on a difference, because the loop below uses one index for both lists.
    ASSERT_EQ(first.files.size(), again.files.size());
    for (std::size_t i = 0; i < first.files.size(); ++i) {
        // The manifests only carry digests; reading the bodies shows that the bytes themselves
        // repeat from one build to the next.
        EXPECT_EQ(read_all(*first.files[i].body), read_all(*again.files[i].body));
    }
    ReleaseShape other_seed = small_shape();
    other_seed.seed = 8;
    // Compares the file lists and not the whole manifests, so that the difference has to come from
    // the files and not from some other field.
    EXPECT_NE(build_release(other_seed)->manifest.files, first.manifest.files);

    // The release's own sequence as the minimum is the edge that must still pass; one more, a few
    // lines down, must not.
    const auto verified = verify(first, first.manifest.sequence);
    ASSERT_TRUE(verified.has_value()) << static_cast<int>(verified.error());
    // What the verifier read back from the signed bytes equals the builder's manifest in memory,
    // so nothing was lost in writing or reading it.
    EXPECT_EQ(*verified, first.manifest);
    EXPECT_EQ(verify(first, first.manifest.sequence + 1).error(),
              manifest::ManifestVerifyError::SequenceTooLow);

    // The shape's kinds of file, each named and addressed as the manifest's rules want, with
    // digests of the very bytes the bodies make.
    std::map<std::string, int> kinds;
    std::uint64_t total = 0;
    for (const auto& file : first.files) {
        const auto& entry = file.entry;
        SCOPED_TRACE(entry.path);
        EXPECT_EQ(entry.size, file.body->size());
        EXPECT_EQ(entry.sha256, sha256_of(read_all(*file.body)));
        // Summed from the entries, whose sizes were just compared with the bodies, and checked
        // against the release's own total after the loop.
        total += entry.size;
        const std::string url = entry.url;
        if (url == "https://localhost/sha256/" + entry.sha256) {
            // Files at the origin are counted by the first part of their path, so "assets/packs/x"
            // counts as "assets".
            ++kinds[entry.path.substr(0, entry.path.find('/'))];
        } else if (url.starts_with("https://cdn.modrinth.com/data/")) {
            // Mods on a CDN are counted under the CDN's name and not their folder, which leaves
            // "mods" in the tally for those served from the origin.
            ++kinds["modrinth"];
        } else if (url.starts_with("https://mediafilez.forgecdn.net/files/")) {
            ++kinds["curseforge"];
        } else {
            ADD_FAILURE() << "unexpected address " << url;
        }
        // Holds in both directions: the runtime path has the Java category, and no other path has
        // it.
        EXPECT_EQ(entry.category == manifest::FileCategory::Java, entry.path == java_runtime_path);
    }
    EXPECT_EQ(total, first.total_bytes);
    // Comparing whole maps also catches a kind that should not be there, which separate lookups
    // would miss. The 6 assets are the shape's 5 asset files and its 1 large file.
    EXPECT_EQ(kinds, (std::map<std::string, int>{{"assets", 6},
                                                 {"config", 2},
                                                 {"curseforge", 2},
                                                 {"java", 1},
                                                 {"mods", 2},
                                                 {"modrinth", 2}}));

    // Another origin for the content-addressed files, as a descriptor may name.
    ReleaseShape elsewhere = small_shape();
    elsewhere.artifact_origin = "https://artifacts.localhost/";
    const auto moved = build_release(elsewhere).value();
    EXPECT_TRUE(verify(moved).has_value());
    // This needs the first file to be a content-addressed one, since only those move with the
    // origin; a file with a CDN address would not match.
    EXPECT_EQ(moved.files.front().entry.url,
              "https://artifacts.localhost/sha256/" + moved.files.front().entry.sha256);
    // Shapes that cannot make a valid release are refused.
    ReleaseShape bad_id = small_shape();
    bad_id.release_id = "Demo";
    ReleaseShape sequence_zero = small_shape();
    sequence_zero.sequence = 0;
    ReleaseShape foreign_origin = small_shape();
    foreign_origin.artifact_origin = "https://example.com/";
    for (const auto& broken : {bad_id, sequence_zero, foreign_origin}) {
        EXPECT_FALSE(build_release(broken).has_value()) << broken.release_id;
    }
}

TEST(DevnetReleaseBuilder, TheDemoReleasesServeBothChannelsAndTheRuntimeArchiveIsAZip) {
    const auto& releases = default_demo_releases();
    // An assertion and not an expectation, because the next lines index both entries. The order is
    // fixed too: beta first, then stable.
    ASSERT_EQ(releases.size(), 2u);
    EXPECT_EQ(releases[0]->manifest.channel, manifest::ReleaseChannel::Beta);
    EXPECT_EQ(releases[1]->manifest.channel, manifest::ReleaseChannel::Stable);
    for (const auto& release : releases) {
        EXPECT_TRUE(verify(*release).has_value()) << release->manifest.releaseId;
        EXPECT_GE(release->files.size(), 200u);
        EXPECT_GE(release->total_bytes, 1u << 20);
    }
    // The benchmark releases: small files (the runtime archive among them), large files, and
    // each a release id of its own, so two networks' logs never mix them up.
    struct Bench {
        // What a benchmark shape should add up to. small_files counts the runtime archive as well,
        // so a shape with large files alone still has 1.
        ReleaseShape shape;
        std::size_t small_files;
        std::size_t large_files;
        std::uint64_t large_file_bytes;
    };
    std::set<std::string> ids;
    // Only the shapes are looked at and nothing is built, so the sizes cost no time here: 4 files
    // of 256 MiB make 1 GiB, and 100 files of 10 MiB make 1000 MiB.
    for (const auto& [shape, small_files, large_files, large_file_bytes] :
         {Bench{ReleaseShape::bench(), 1000, 4, 256u << 20},
          Bench{ReleaseShape::small_files_bench(), 1000, 0, 0},
          Bench{ReleaseShape::large_files_bench(), 1, 4, 256u << 20},
          Bench{ReleaseShape::medium_files_bench(), 1, 100, 10u << 20}}) {
        SCOPED_TRACE(shape.release_id);
        // insert() reports false in `second` when the id is already in the set, which is how a
        // repeated release id shows up.
        EXPECT_TRUE(ids.insert(shape.release_id).second);
        EXPECT_TRUE(shape.java_runtime);
        // The 1 added to the sum is the runtime archive, which is why java_runtime has to be on
        // for the count to hold.
        EXPECT_EQ(shape.origin_mods + shape.modrinth_mods + shape.curseforge_mods +
                      shape.config_files + shape.asset_files + 1,
                  small_files);
        EXPECT_EQ(shape.large_files, large_files);
        EXPECT_EQ(shape.large_file_bytes, large_file_bytes);
    }

    // unzip as an outside check of the archive, where it is installed.
    if (std::system("command -v unzip >/dev/null 2>&1") != 0) return;
    // Where unzip is not installed the test has already returned and passed, so checks that do not
    // need the tool belong above this point.
    tamsel::testing::TempDir folder;
    const auto zip = folder.write("runtime.zip", stand_in_java_runtime_zip());
    const std::string list = (folder / "list.txt").string();
    // The first unzip tests every entry against its checksum and the second writes a detailed
    // listing. Joined by "&&", they give one exit status, which is 0 only if both succeed.
    ASSERT_EQ(std::system(("unzip -tq '" + zip.string() + "' >/dev/null && unzip -Z '" +
                           zip.string() + "' >'" + list + "'")
                              .c_str()),
              0);
    const std::string listing = folder.read("list.txt");
    // The archive must carry Unix permissions, with the execute bit on at least one entry; without
    // it an unpacked java could not be started on such a system.
    EXPECT_NE(listing.find("-rwxr-xr-x"), std::string::npos) << listing;
    for (const auto* name : {"jdk-21.0.11+10/bin/java", "jdk-21.0.11+10/lib/server/libjvm.so",
                             "jdk-21.0.11+10/legal/", "jdk-21.0.11+10/release"}) {
        EXPECT_NE(listing.find(name), std::string::npos) << name << "\n" << listing;
    }
}

// The largest release a manifest may describe: every entry the limit allows, in a manifest under
// the byte limit that the launcher's verifier accepts; another seed changes every file.
TEST(DevnetReleaseBuilder, TheScaleReleaseHoldsTheMostEntriesWithinTheManifestLimit) {
    const auto first = build_release(ReleaseShape::scale_bench(1)).value();
    ASSERT_EQ(first.files.size(), manifest::max_manifest_files);
    EXPECT_LE(first.manifest_bytes.size(), manifest::max_manifest_bytes);
    // The manifest is a JSON array led by the name of its schema, with no blank between the
    // bracket and the name.
    EXPECT_TRUE(first.manifest_bytes.starts_with("[\"tamsel-client-manifest/v1\""));
    const auto verified = verify(first);
    ASSERT_TRUE(verified.has_value()) << static_cast<int>(verified.error());
    EXPECT_EQ(verified->files.size(), manifest::max_manifest_files);

    const auto second = build_release(ReleaseShape::scale_bench(2)).value();
    EXPECT_NE(second.manifest.releaseId, first.manifest.releaseId);
    // A later seed also gets a higher sequence, so the second release can follow the first as an
    // update under the verifier's minimum.
    EXPECT_GT(second.manifest.sequence, first.manifest.sequence);
    ASSERT_EQ(second.files.size(), first.files.size());
    std::size_t same = 0;
    for (std::size_t i = 0; i < first.files.size(); ++i) {
        const auto& entry = first.files[i].entry;
        // The runtime archive is left out, so the comparison says nothing about whether it changes
        // with the seed.
        if (entry.category == manifest::FileCategory::Java) continue;
        // Same path at the same index: the two releases differ in content and not in layout, so
        // every compared file is a replacement and not an addition.
        EXPECT_EQ(second.files[i].entry.path, entry.path);
        // The comparison adds 1 for an unchanged digest and 0 otherwise, which gives one figure at
        // the end instead of a failure for each of very many files.
        same += second.files[i].entry.sha256 == entry.sha256;
    }
    EXPECT_EQ(same, 0u);
}

TEST(DevnetReleaseRoutes, EveryRouteServesTheBytesTheManifestNames) {
    TestNetwork network(leaf_names());
    auto& server = network.server();
    // Shared and const: the server's routes and this test read the same release, and the test
    // needs it after the routes are added to compare the answers.
    auto beta = std::make_shared<const BuiltRelease>(build_release(small_shape()).value());
    // The second release has its own id, sequence, channel and origin, so an answer taken from the
    // wrong release shows in the descriptor's fields.
    ReleaseShape stable_shape = small_shape();
    stable_shape.release_id = "demo-stable-2";
    stable_shape.sequence = 2;
    stable_shape.channel = manifest::ReleaseChannel::Stable;
    stable_shape.artifact_origin = "https://artifacts.localhost/";
    auto stable = std::make_shared<const BuiltRelease>(build_release(stable_shape).value());
    add_release_routes(server, {beta, stable});
    auto client = client_for(network, server);

    for (const auto& release : {beta, stable}) {
        const std::string channel(manifest::to_string(release->manifest.channel));
        SCOPED_TRACE(channel);
        const auto descriptor =
            client->fetch("https://localhost/api/v1/releases/" + channel + "/current");
        ASSERT_EQ(descriptor.status, 200) << descriptor.error;
        EXPECT_EQ(descriptor.body, release->descriptor_json());
        // The body already equals descriptor_json(); parsing it as well checks the fields by
        // value, which the comparison of two texts from one source cannot do.
        const auto tree = core::parse_json(descriptor.body).value();
        EXPECT_EQ(tree.find("schema")->as_string(), "tamsel-release-descriptor/v1");
        EXPECT_EQ(tree.find("releaseId")->as_string(), release->manifest.releaseId);
        EXPECT_EQ(tree.find("sequence")->as_unsigned(), release->manifest.sequence);
        EXPECT_EQ(tree.find("artifactOrigin")->as_string(), release->artifact_origin);
        // The documents where the descriptor says, and their mirror on the release host.
        for (const auto& [key, bytes] : {std::pair{"manifestUrl", &release->manifest_bytes},
                                         std::pair{"signatureUrl", &release->envelope_bytes}}) {
            const std::string url = tree.find(key)->as_string();
            ASSERT_TRUE(url.starts_with("https://localhost/")) << url;
            for (const auto& address : {url, "https://releases.localhost/" + url.substr(18)}) {
                const auto document = client->fetch(address);
                EXPECT_EQ(document.status, 200) << address;
                EXPECT_EQ(document.body, *bytes) << address;
            }
        }
        // Every file at its own address byte for byte; the content-addressed ones also on the
        // mirror, and every one content-addressed on each CDN (the form any origin may use).
        for (const auto& file : release->files) {
            const auto& entry = file.entry;
            // A content-addressed file is fetched from three addresses in this loop, a mod with an
            // address of its own on a CDN from two.
            std::vector<std::string> addresses = {
                entry.url, "https://cdn.modrinth.com/sha256/" + entry.sha256};
            if (entry.url.find("/sha256/") != std::string::npos) {
                addresses.push_back("https://releases.localhost/artifacts/sha256/" + entry.sha256 +
                                    ".bin");
            }
            for (const auto& address : addresses) {
                const auto got = client->fetch(address);
                // Stops at the first bad status, since the size and digest of an error body would
                // only add noise.
                ASSERT_EQ(got.status, 200) << address << " " << got.error;
                EXPECT_EQ(got.body.size(), entry.size) << address;
                EXPECT_EQ(sha256_of(got.body), entry.sha256) << address;
            }
        }
    }
    // A HEAD request learns the length and gets no body.
    const auto& large = *std::find_if(beta->files.begin(), beta->files.end(), [](const auto& f) {
        // The result of the search is dereferenced at once, so the small shape must keep at least
        // one large file.
        return f.entry.path.starts_with("assets/packs/");
    });
    const auto head = client->fetch(large.entry.url, {"HEAD", {}, ""});
    // The length announces megabytes that never follow; curl calls that a success only because it
    // knows the request was a HEAD.
    EXPECT_EQ(head.code, CURLE_OK) << head.error;
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.empty());
    // Head lines are kept as received, with their CRLF, so the expected line has to end in it too.
    EXPECT_NE(std::find(head.head_lines.begin(), head.head_lines.end(),
                        "Content-Length: " + std::to_string(large.entry.size) + "\r\n"),
              head.head_lines.end());

    // As long as a real SHA-256 in hex and made of hex digits, so the 404 comes from an unknown
    // digest and not from a malformed one.
    const std::string unknown(64, 'a');
    const std::vector<std::string> missing = {
        "https://localhost/api/v1/releases/nightly/current",
        "https://localhost/releases/demo-9/manifest.json",
        "https://localhost/sha256/" + unknown,
        "https://releases.localhost/artifacts/sha256/" + unknown + ".bin",
        // The mirror's form needs its ".bin".
        "https://releases.localhost/artifacts/sha256/" + beta->files.front().entry.sha256,
        "https://cdn.modrinth.com/data/aaaaaaaa/versions/bbbbbbbb/x.jar",
    };
    for (const auto& address : missing) {
        EXPECT_EQ(client->fetch(address).status, 404) << address;
    }
}

}  // namespace
}  // namespace tamsel::devnet
