// The updater with the settings start-up gives it: the shell's built-in feed address and key.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "api/stand_in_api.hpp"
#include "build_config.hpp"
#include "devnet/stand_in_network.hpp"
#include "devnet/update_routes.hpp"
#include "net/build_transport.hpp"
#include "self_update/semver.hpp"
#include "self_update/updater.hpp"
#include "shell/shell_config.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::shell {
namespace {

using core::JsonValue;
using self_update::Updater;
using self_update::UpdaterSettings;

constexpr std::string_view old_launcher = "#!/bin/sh\necho old launcher\n";
constexpr std::string_view new_launcher = "#!/bin/sh\necho new launcher 0.6.0\n";

// The updater as start-up makes it: settings left at their defaults, the built-in feed address and
// key. In a devnet build that alone must reach the stand-in network's feed (its CA, its host
// mappings) and take the release it offers.
TEST(UpdaterOnTheStandInNetwork, DefaultSettingsReachTheStandInFeed) {
#if TAMSEL_STAND_IN_TRANSPORT
    tamsel::testing::StandInApi network({std::string(devnet::release_host)});
    devnet::add_update_routes(network.server(), {"0.6.0", std::string(new_launcher)});
    testing::TempDir dir;
    const auto executable = dir.write("bin/tamsel-launcher", old_launcher);
    Updater updater(UpdaterSettings{
        .endpoint = updater_endpoint(),
        .pubkey_base64 = std::string(build::update_pubkey),
        .running_version = self_update::parse_semantic_version(build::launcher_version).value(),
        .executable = executable,
    });

    const auto offer = updater.handle("check", JsonValue(core::JsonObject{}));
    ASSERT_TRUE(offer.has_value()) << offer.error().to_string();
    ASSERT_TRUE(offer->is_object());
    EXPECT_EQ(*offer->find("version"), JsonValue("0.6.0"));
    EXPECT_EQ(*offer->find("currentVersion"), JsonValue(std::string(build::launcher_version)));
    const auto done = updater.handle(
        "download_and_install",
        JsonValue(core::JsonObject{{"rid", JsonValue(offer->find("rid")->as_unsigned())}}));
    ASSERT_TRUE(done.has_value()) << done.error().to_string();
    EXPECT_EQ(dir.read("bin/tamsel-launcher"), new_launcher);

    ASSERT_EQ(network.server().request_count(), 2u);
    for (const auto& request : network.server().requests()) {
        EXPECT_EQ(request.header("User-Agent")->value, net::launcher_user_agent());
    }
#else
    GTEST_SKIP() << "the stand-in network exists in devnet builds only";
#endif
}

}  // namespace
}  // namespace tamsel::shell
