// The update feed as the launcher reads it: its own feed parser, version selection and minisign
// verification with the key this build trusts, and minisign itself as an outside check.
#include "devnet/update_routes.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "build_config.hpp"
#include "core/base64.hpp"
#include "devnet/minisign_signer.hpp"
#include "devnet/stand_in_network.hpp"
#include "self_update/minisign.hpp"
#include "self_update/semver.hpp"
#include "self_update/update_feed.hpp"
#include "support/temp_dir.hpp"
#include "test_network.hpp"

namespace tamsel::devnet {
namespace {

using testing::TestNetwork;

const std::string feed_url = "https://releases.localhost/launcher-updates/stable/latest.json";

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

self_update::MinisignPublicKey devnet_public_key() {
    return self_update::parse_minisign_public_key(minisign_public_key_file(devnet_update_key()))
        .value();
}

TEST(DevnetUpdateFeed, OffersThisBuildsVersionSignedWithTheDevnetKey) {
    TestNetwork network(stand_in_host_names());
    add_stand_in_routes(network.server());
    auto client = network.client();
    const auto answer = client->fetch(feed_url);
    ASSERT_EQ(answer.code, CURLE_OK) << answer.error;
    ASSERT_EQ(answer.status, 200);

    const auto feed = self_update::parse_update_feed(answer.body);
    ASSERT_TRUE(feed.has_value()) << feed.error().to_string();
    const auto running = self_update::parse_semantic_version(build::launcher_version).value();
    EXPECT_FALSE(self_update::select_update(*feed, running).has_value())
        << "the feed offers an update";
    EXPECT_EQ(feed->url.href(), "https://releases.localhost/launcher-updates/stable/" +
                                    std::string(build::launcher_version) +
                                    "/tamsel-launcher-linux-x86_64");

    const auto package = client->fetch(feed->url.href());
    ASSERT_EQ(package.code, CURLE_OK) << package.error;
    ASSERT_EQ(package.status, 200);
    EXPECT_EQ(package.body, default_update_release().package);
    EXPECT_EQ(feed->signature.algorithm, self_update::MinisignAlgorithm::Prehashed);
    EXPECT_TRUE(
        self_update::verify_minisign(devnet_public_key(), feed->signature, bytes_of(package.body))
            .has_value());
    if constexpr (build::is_devnet) {
        // The key a devnet launcher is built with is the one the stand-in network signs with.
        const auto built_in =
            self_update::parse_minisign_public_key_base64(build::update_pubkey).value();
        EXPECT_EQ(built_in, devnet_public_key());
        EXPECT_EQ(core::base64_encode(minisign_public_key_file(devnet_update_key())),
                  build::update_pubkey);
    }
}

TEST(DevnetUpdateFeed, ANewerReleaseIsOfferedAndOnlyItsOwnBytesVerify) {
    TestNetwork network(stand_in_host_names());
    add_update_routes(network.server(), {"99.0.0", "newer package"});
    auto client = network.client();
    const auto feed = self_update::parse_update_feed(client->fetch(feed_url).body);
    ASSERT_TRUE(feed.has_value()) << feed.error().to_string();
    const auto running = self_update::parse_semantic_version(build::launcher_version).value();
    const auto offered = self_update::select_update(*feed, running);
    ASSERT_TRUE(offered.has_value());
    EXPECT_EQ(client->fetch(offered->url.href()).body, "newer package");
    EXPECT_TRUE(self_update::verify_minisign(devnet_public_key(), feed->signature,
                                             bytes_of("newer package")));
    EXPECT_EQ(self_update::verify_minisign(devnet_public_key(), feed->signature,
                                           bytes_of("newer packagf"))
                  .error(),
              self_update::MinisignError::BadSignature);
}

// A launcher installs an offered update at boot and restarts: the newer release must be offered
// until its package is fetched, and then no more, or every restart would install it again.
TEST(DevnetUpdateFeed, ANewerReleaseOfferedUntilItsPackageIsFetched) {
    TestNetwork network(stand_in_host_names());
    add_stand_in_routes(network.server(), UpdateRelease{"0.6.0", "offered package"});
    auto client = network.client();
    const auto running = self_update::parse_semantic_version(build::launcher_version).value();
    const auto offered_version = [&]() -> std::string {
        const auto feed = self_update::parse_update_feed(client->fetch(feed_url).body);
        if (!feed) return "no feed: " + feed.error().to_string();
        const auto update = self_update::select_update(*feed, running);
        return update ? update->version.to_string() : "nothing newer";
    };

    // Checks alone do not use the offer up.
    EXPECT_EQ(offered_version(), "0.6.0");
    EXPECT_EQ(offered_version(), "0.6.0");
    const auto feed = self_update::parse_update_feed(client->fetch(feed_url).body).value();
    const auto package = client->fetch(feed.url.href());
    ASSERT_EQ(package.status, 200);
    EXPECT_EQ(package.body, "offered package");
    EXPECT_TRUE(
        self_update::verify_minisign(devnet_public_key(), feed.signature, bytes_of(package.body)));

    EXPECT_EQ(offered_version(), "nothing newer");
    // The package stays where the feed said, for a download already under way elsewhere.
    EXPECT_EQ(client->fetch(feed.url.href()).body, "offered package");
    EXPECT_EQ(offered_version(), "nothing newer");
}

TEST(DevnetUpdateFeed, ReleaseVersionsAreSemVerCharactersOnly) {
    for (const std::string_view good : {"0.6.0", "1.0.0-rc.1+build.7", "99.0.0"}) {
        EXPECT_TRUE(is_release_version_text(good)) << good;
    }
    const std::string_view refused[] = {
        "", "0.6.0/../x", "0.6.0 ", "0.6.0?x", "0.6.0#", "0.6.0\"", std::string_view("0\0", 2)};
    for (const std::string_view bad : refused) {
        EXPECT_FALSE(is_release_version_text(bad)) << bad;
    }
    EXPECT_TRUE(is_release_version_text(std::string(64, '1')));
    EXPECT_FALSE(is_release_version_text(std::string(65, '1')));
}

TEST(DevnetUpdateFeed, MinisignItselfAcceptsTheSignature) {
    const std::string minisign = "/usr/bin/minisign";
    if (!std::filesystem::exists(minisign)) GTEST_SKIP() << "minisign is not installed";
    tamsel::testing::TempDir folder;
    const std::string package = "package bytes\n";
    const auto key = folder.write("devnet.pub", minisign_public_key_file(devnet_update_key()));
    const auto good = folder.write("good", package);
    const auto bad = folder.write("bad", "package bytez\n");
    const std::string signature =
        minisign_sign(devnet_update_key(), bytes_of(package), "a trusted comment");
    folder.write("good.minisig", signature);
    folder.write("bad.minisig", signature);
    const auto verify = [&](const std::filesystem::path& file) {
        const std::string command = minisign + " -q -V -p '" + key.string() + "' -m '" +
                                    file.string() + "' >/dev/null 2>&1";
        return std::system(command.c_str());
    };
    EXPECT_EQ(verify(good), 0);
    EXPECT_NE(verify(bad), 0);
}

}  // namespace
}  // namespace tamsel::devnet
