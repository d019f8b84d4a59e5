/*
 * Checks the refusals an updater gives through handle: malformed commands and arguments, rids no
 * check has offered, and feed addresses that are not https. Each test builds its updater from
 * offline_settings over a temporary folder, passes a command with JSON arguments and compares the
 * whole error text. No feed server is started, so each expected text has to come from the
 * updater's own checks.
 */
#include "shell/updater.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/minisign_signer.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::shell {
namespace {

using core::JsonValue;

// 32-byte seed and 8-byte id, as the stand-in network's own update key is made.
const testing::MinisignSigner& release_key() {
    // Built on the first call and kept for the whole run, so all settings carry the same public
    // key.
    static const testing::MinisignSigner signer("updater test release key seed 01", "relkey01");
    return signer;
}

JsonValue object(std::vector<core::JsonMember> members) {
    return JsonValue(std::move(members));
}

// The unsigned type matters: rids 0 and 1 pass the argument check and fail only at the lookup of
// offered ids.
JsonValue rid_args(std::uint64_t rid) {
    return object({{"rid", JsonValue(rid)}});
}

// The executable is only a path here; no file is created for it.
UpdaterSettings offline_settings(const testing::TempDir& dir, std::string endpoint) {
    return UpdaterSettings{
        .endpoint = std::move(endpoint),
        .pubkey_base64 = release_key().public_key_base64(),
        .running_version = parse_semantic_version("0.5.3").value(),
        .executable = dir / "tamsel-launcher",
        .http = {},
    };
}

TEST(UpdaterCommands, MalformedCallsAreRefusedWithoutTouchingTheNetwork) {
    testing::TempDir dir;
    // Port 9 on loopback: anything that did reach the network would fail differently.
    Updater updater(offline_settings(dir, "https://127.0.0.1:9/latest.json"));

    struct Case {
        const char* what;
        std::string_view command;
        JsonValue args;
        std::string_view expected;
    };
    // All cases share one updater, and none is a successful check, so no rid is ever on offer. A
    // rid of 1.0 is refused although its value is whole: the JSON number's type decides.
    const Case cases[] = {
        {"unknown command", "uninstall", object({}), "unknown updater command"},
        {"empty command", "", object({}), "unknown updater command"},
        {"check with options", "check", object({{"timeout", JsonValue(std::uint64_t{5})}}),
         "update check takes no arguments"},
        {"check with a list", "check", JsonValue(core::JsonArray{}),
         "update check takes no arguments"},
        {"download without arguments", "download", JsonValue(nullptr),
         "updater arguments must be {rid}"},
        {"download with an empty object", "download", object({}),
         "updater arguments must be {rid}"},
        {"rid as text", "install", object({{"rid", JsonValue("1")}}),
         "updater arguments must be {rid}"},
        {"negative rid", "download_and_install", object({{"rid", JsonValue(std::int64_t{-1})}}),
         "updater arguments must be {rid}"},
        {"fractional rid", "download", object({{"rid", JsonValue(1.0)}}),
         "updater arguments must be {rid}"},
        {"extra key", "download",
         object({{"rid", JsonValue(std::uint64_t{1})}, {"force", JsonValue(true)}}),
         "updater arguments must be {rid}"},
        {"rid never offered", "download", rid_args(1),
         "update failed: no update is offered under this id"},
        {"install of a rid never offered", "install", rid_args(0),
         "update failed: no update is offered under this id"},
    };
    for (const auto& c : cases) {
        const auto result = updater.handle(c.command, c.args);
        // Stops before error() is read, which is undefined on a result that holds a value.
        ASSERT_FALSE(result.has_value()) << c.what;
        EXPECT_EQ(result.error(), c.expected) << c.what;
    }
    // Nothing created this file beforehand, so finding it would mean a refused call had written
    // it.
    EXPECT_FALSE(std::filesystem::exists(dir / "tamsel-launcher"));
}

TEST(UpdaterCommands, AFeedAddressThatIsNotHttpsIsNeverFetched) {
    testing::TempDir dir;
    for (const char* endpoint : {"http://127.0.0.1:9/latest.json", "not a url", ""}) {
        Updater updater(offline_settings(dir, endpoint));
        // Null counts as no arguments, so the call gets as far as the address check.
        const auto result = updater.handle("check", JsonValue(nullptr));
        ASSERT_FALSE(result.has_value()) << endpoint;
        EXPECT_EQ(result.error(),
                  "update check failed: the update address is not a valid https address")
            << endpoint;
    }
}

}  // namespace
}  // namespace tamsel::shell
