/*
 * Drives the updater through its commands check, download, install and download_and_install, which
 * take JSON arguments and return JSON or an error. The first tests need no server: they cover the
 * signing helper, malformed calls and unusable feed addresses. The others talk to a local HTTPS
 * server that plays the release host, with feeds and packages signed by a test key. A successful
 * check hands out an rid, the later commands name the update by it, and the next check withdraws
 * it. The tests therefore check first, then compare the answers, the requests the server received
 * and the launcher on disk.
 */
#include "self_update/updater.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "build_config.hpp"
#include "core/base64.hpp"
#include "devnet/server.hpp"
#include "devnet/tls_authority.hpp"
#include "self_update/update_feed.hpp"
#include "self_update/update_install.hpp"
#include "support/minisign_signer.hpp"
#include "support/proxy_environment.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::self_update {
namespace {

using core::JsonValue;

// 32-byte seed and 8-byte id, as the stand-in network's own update key is made.
const testing::MinisignSigningKey& release_key() {
    // Built on first use and kept for the whole run. The updaters in these tests are configured
    // with its public half, so a package has to be signed with this key to be accepted.
    static const testing::MinisignSigningKey key =
        testing::minisign_key_from_seed("updater test release key seed 01", "relkey01");
    return key;
}

// A whole signature file over `data` (four lines, each ending in LF), with the comments a
// minisign-made package signature carries.
std::string sign(const testing::MinisignSigningKey& key, std::string_view data,
                 testing::MinisignAlgorithm algorithm = testing::MinisignAlgorithm::Prehashed) {
    // The cast only views the characters as bytes and copies nothing. The trusted comment holds a
    // fixed timestamp of 0, so the signed text does not depend on the clock.
    return testing::minisign_sign(
        key, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()),
        "timestamp:0\tfile:package", "signature from minisign secret key", algorithm);
}

// Its standard base64, the form of the update feed's "signature".
std::string sign_base64(
    const testing::MinisignSigningKey& key, std::string_view data,
    testing::MinisignAlgorithm algorithm = testing::MinisignAlgorithm::Prehashed) {
    return core::base64_encode(sign(key, data, algorithm));
}

// The two launcher texts differ in both content and length, so comparing the file with either one
// tells whether an install took place.
constexpr std::string_view old_launcher = "#!/bin/sh\necho old launcher\n";
constexpr std::string_view new_launcher = "#!/bin/sh\necho new launcher 0.6.0\n";

JsonValue object(std::vector<core::JsonMember> members) {
    return JsonValue(std::move(members));
}

// The argument object that download, install and download_and_install expect: one member named rid
// and nothing else.
JsonValue rid_args(std::uint64_t rid) {
    return object({{"rid", JsonValue(rid)}});
}

// Settings for tests without a server. The executable is a path in the temporary folder where
// nothing has been written, so a file found there later would have come from the updater.
UpdaterSettings offline_settings(const testing::TempDir& dir, std::string endpoint) {
    // Designated initialisers must follow the order in which UpdaterSettings declares its members,
    // so a reordering there has to be repeated here.
    return UpdaterSettings{
        .endpoint = std::move(endpoint),
        .pubkey_base64 = testing::minisign_public_key_base64(release_key()),
        .running_version = parse_semantic_version("0.5.3").value(),
        .executable = dir / "tamsel-launcher",
        .http = {},
    };
}

// The suite's packages are signed by the test helper; the minisign tool itself must accept what
// it writes, in both algorithms, or every result below would prove only self-consistency.
TEST(UpdaterSigningHelper, WritesFilesTheMinisignToolVerifies) {
    // Any status other than 0 skips the test, which covers a shell that cannot find the command as
    // well as a tool that fails to run.
    if (std::system("minisign -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "no minisign tool";
    testing::TempDir dir;
    const auto pub = dir.write("key.pub", testing::minisign_public_key_file(release_key()));
    const auto data = dir.write("package", new_launcher);
    for (const auto algorithm :
         {testing::MinisignAlgorithm::Prehashed, testing::MinisignAlgorithm::Legacy}) {
        const auto sig = dir.write("package.minisig", sign(release_key(), new_launcher, algorithm));
        // The paths stand in single quotes because the shell parses this line; that keeps spaces
        // in the temporary folder's name from splitting an argument.
        const std::string verify = "minisign -V -q -p '" + pub.string() + "' -m '" + data.string() +
                                   "' -x '" + sig.string() + "'";
        EXPECT_EQ(std::system(verify.c_str()), 0);
        // The counter-check: one added space must make the tool refuse the file. Without it, a
        // command that succeeds whatever the data would pass as well.
        dir.write("package", std::string(new_launcher) + " ");
        EXPECT_NE(std::system((verify + " 2>/dev/null").c_str()), 0);
        // Puts the signed content back, because the second algorithm's round verifies the same
        // file.
        dir.write("package", new_launcher);
    }
    // The stand-in network's key comes from the same derivation.
    if constexpr (build::is_devnet) {
        // Outside a template the untaken branch of if constexpr is still compiled, so
        // build::update_pubkey has to exist in every build configuration.
        EXPECT_EQ(testing::minisign_public_key_base64(testing::minisign_key_from_seed(
                      "tamsel devnet launcher update k1", "devnetk1")),
                  build::update_pubkey);
    }
}

TEST(UpdaterCommands, MalformedCallsAreRefusedWithoutTouchingTheNetwork) {
    testing::TempDir dir;
    // Port 9 on loopback: anything that did reach the network would fail differently.
    Updater updater(offline_settings(dir, "https://127.0.0.1:9/latest.json"));

    struct Case {
        const char* what;
        std::string_view command;
        JsonValue args;
        std::string expected;
    };
    JsonValue repeated = object({{"rid", JsonValue(std::uint64_t{1})}});
    // An object is held as a list of members, so a second rid can be appended. This gives the same
    // key twice with the values 1 and 2, and the call must be refused rather than settle on one of
    // them.
    repeated.as_object().push_back({"rid", JsonValue(std::uint64_t{2})});
    // The upper end is 2^64 - 1, as an rid is an unsigned 64-bit integer.
    const std::string rid_range = "an integer from 0 to 18446744073709551615";
    // The messages name the faulty spot by its path, where $ is the whole argument and $.rid its
    // member. The value 1.0 is refused although it is a whole number, because it is stored as
    // floating point. The last two rows are well formed and get past the argument check; they fail
    // because no check has offered anything, and rid 0 is no exception to that.
    const Case cases[] = {
        {"unknown command", "uninstall", object({}), "unknown updater command"},
        {"empty command", "", object({}), "unknown updater command"},
        {"check with options", "check", object({{"timeout", JsonValue(std::uint64_t{5})}}),
         "update check takes no arguments: $.timeout: unknown field"},
        {"check with a list", "check", JsonValue(core::JsonArray{}),
         "update check takes no arguments: $: invalid type: array, expected an object"},
        {"download without arguments", "download", JsonValue(nullptr),
         "updater arguments must be {rid}: $: invalid type: null, expected an object"},
        {"download with an empty object", "download", object({}),
         "updater arguments must be {rid}: $.rid: missing field"},
        {"rid in the array form", "download",
         JsonValue(core::JsonArray{JsonValue(std::uint64_t{1})}),
         "updater arguments must be {rid}: $: invalid type: array, expected an object"},
        {"rid as text", "install", object({{"rid", JsonValue("1")}}),
         "updater arguments must be {rid}: $.rid: invalid type: string, expected " + rid_range},
        {"negative rid", "download_and_install", object({{"rid", JsonValue(std::int64_t{-1})}}),
         "updater arguments must be {rid}: $.rid: integer -1 out of range, expected " + rid_range},
        {"fractional rid", "download", object({{"rid", JsonValue(1.0)}}),
         "updater arguments must be {rid}: $.rid: invalid type: floating-point number, expected " +
             rid_range},
        {"extra key", "download",
         object({{"rid", JsonValue(std::uint64_t{1})}, {"force", JsonValue(true)}}),
         "updater arguments must be {rid}: $.force: unknown field"},
        {"repeated rid", "download", repeated,
         "updater arguments must be {rid}: $.rid: repeated field"},
        {"rid never offered", "download", rid_args(1),
         "update failed: no update is offered under this id"},
        {"install of a rid never offered", "install", rid_args(0),
         "update failed: no update is offered under this id"},
    };
    for (const auto& c : cases) {
        // One updater serves all rows, so a malformed call must not leave anything behind that
        // changes the answer to the next.
        const auto result = updater.handle(c.command, c.args);
        ASSERT_FALSE(result.has_value()) << c.what;
        EXPECT_EQ(result.error().to_string(), c.expected) << c.what;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "tamsel-launcher"));
}

TEST(UpdaterCommands, AFeedAddressThatIsNotHttpsIsNeverFetched) {
    testing::TempDir dir;
    // Covers a wrong scheme, a text that is no address at all and an empty one. All three must
    // give the same message, which is that of the address check and not that of a failed
    // connection.
    for (const char* endpoint : {"http://127.0.0.1:9/latest.json", "not a url", ""}) {
        // The updater can be created with an unusable address; the fault is reported when a check
        // is asked for.
        Updater updater(offline_settings(dir, endpoint));
        // A check accepts null as well as an empty object for "no arguments", and the tests in
        // this file use both forms.
        const auto result = updater.handle("check", JsonValue(nullptr));
        ASSERT_FALSE(result.has_value()) << endpoint;
        EXPECT_EQ(result.error().to_string(),
                  "update check failed: the update address is not a valid https address")
            << endpoint;
    }
}

// ---- Against the stand-in release host ----

constexpr const char* release_host = "releases.localhost";
// The endpoint given to the updater and the route on the server are both built from this constant,
// so the two cannot drift apart.
constexpr const char* feed_path = "/launcher-updates/stable/latest.json";
constexpr const char* package_path = "/packages/tamsel-launcher-0.6.0";

// One authority serves the whole suite, and the server of each test gets its own certificate
// issued by it. If creating it throws, the static stays uninitialised and the next call tries
// again.
const devnet::TlsAuthority& suite_authority() {
    static const devnet::TlsAuthority authority = [] {
        auto made = devnet::TlsAuthority::create();
        if (!made) throw std::runtime_error(made.error().message);
        return std::move(*made);
    }();
    return authority;
}

std::string package_url() {
    return std::string("https://") + release_host + package_path;
}

// A feed naming `url` and `signature_base64` for this platform; other fields optional.
std::string feed(std::string_view version, std::string_view signature_base64,
                 std::string_view url = {}, std::string_view extra = {}) {
    // An empty address stands for the default package; passing another one lets a case point the
    // entry elsewhere.
    const std::string where = url.empty() ? package_url() : std::string(url);
    // The extra text is pasted in directly after the version, so it must begin with a comma and
    // hold complete members, as in ,"notes":"x". The Windows entry comes before the Linux one, so
    // an updater that took the first entry instead of the matching one would be noticed.
    return "{\"version\":\"" + std::string(version) + "\"" + std::string(extra) +
           ",\"platforms\":{\"windows-x86_64\":{\"url\":\"https://" + release_host +
           "/w.exe\",\"signature\":\"AA==\"},\"linux-x86_64\":{\"url\":\"" + where +
           "\",\"signature\":\"" + std::string(signature_base64) + "\"}}}";
}

// Gives a test its own temporary folder, server and launcher file, with only the certificate
// authority shared between tests. A test first sets the feed and, where needed, the package on the
// server, then makes an updater and sends it commands. Requests are recorded by the server, so a
// test can also prove that something was not fetched.
class UpdaterWire : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. Proxy variables from the caller's environment
    // could lead requests away from the local server. SIGPIPE is ignored because writing to a
    // connection the other side has closed would otherwise end the process instead of returning an
    // error.
    static void SetUpTestSuite() {
        tamsel::testing::clear_proxy_environment();
        std::signal(SIGPIPE, SIG_IGN);
    }

    void SetUp() override {
        // A skip during SetUp also keeps the test body from running, so the bodies can count on a
        // started server.
        if constexpr (!build::is_devnet) GTEST_SKIP() << "trust and host overrides are devnet-only";
        // The authority is made for this run and no system trusts it, so its certificate goes into
        // a file that the HTTP settings can name.
        ca_file_ = dir_.write("trust/ca.pem", suite_authority().certificate_pem()).string();
        // The certificate must carry the host name used in the feed and package addresses, or the
        // TLS host check would refuse the connection.
        auto leaf = suite_authority().issue_leaf(std::vector<std::string>{release_host});
        auto started = devnet::Server::start({.identity = std::move(leaf.value())});
        if (!started) throw std::runtime_error(started.error().message);
        server_ = std::move(*started);
        // The launcher gets a folder of its own, apart from the certificate file, so a listing of
        // that folder shows the launcher and whatever an install may have left beside it.
        executable_ = dir_.write("bin/tamsel-launcher", old_launcher);
    }

    devnet::Server& server() { return *server_; }
    std::string launcher_text() const { return dir_.read("bin/tamsel-launcher"); }
    void reset_launcher() const { dir_.write("bin/tamsel-launcher", old_launcher); }
    std::vector<std::string> bin_names() const { return testing::names_in(dir_ / "bin"); }

    // Makes a new updater with no offer and no package, pointed at this test's server. Tests that
    // need a clean start in every round call it once per round; the others keep one updater to see
    // how an earlier call affects a later one.
    std::unique_ptr<Updater> updater() const {
        net::HttpSettings http;
        // A test compares the User-Agent header of the requests with this same text, so the two
        // have to change together.
        http.user_agent = "TamselLauncher/0.5.3 (https://localhost)";
        http.ca_file = ca_file_;
        // The addresses name the release host and no port; this setting leads them to the test
        // server while the host name in the address stays as it is.
        http.connect_to = {server_->connect_to(release_host)};
        return std::make_unique<Updater>(UpdaterSettings{
            .endpoint = std::string("https://") + release_host + feed_path,
            .pubkey_base64 = testing::minisign_public_key_base64(release_key()),
            .running_version = parse_semantic_version("0.5.3").value(),
            .executable = executable_,
            .http = std::move(http),
        });
    }

    // The handler runs when a request arrives, long after this call has returned, so it keeps its
    // own copy of the body. Tests call this again between two checks to change what the next one
    // sees.
    void serve_feed(std::string body) {
        server().route({"GET", release_host, feed_path}, [body](const devnet::Request&) {
            return devnet::Response::json(200, body);
        });
    }
    // The answer is built anew from the kept body for each request, so several downloads can fetch
    // the same package.
    void serve_package(std::string body) {
        server().route({"GET", release_host, package_path},
                       [body](const devnet::Request&) { return devnet::Response::bytes(body); });
    }

    // Checks and answers the rid of the offered update.
    std::uint64_t offered_rid(Updater& updater) {
        // Failures are thrown because the ASSERT macros work only in functions returning void.
        // GoogleTest reports an exception that leaves a test body as a failure of that test.
        const auto offer = updater.handle("check", object({}));
        if (!offer) throw std::runtime_error("check failed: " + offer.error().to_string());
        // A check that finds nothing newer succeeds with null, so success alone does not mean that
        // there is an rid to read.
        if (!offer->is_object()) throw std::runtime_error("no update offered");
        return offer->find("rid")->as_unsigned();
    }

    std::size_t requests_for(std::string_view path) const {
        std::size_t count = 0;
        // Each comparison adds 1 or 0. The count reaches back to the last time the server's list
        // of requests was cleared.
        for (const auto& request : server_->requests()) count += request.path == path;
        return count;
    }

private:
    // Members are destroyed in reverse order of declaration, so the server is gone before the
    // temporary folder is removed.
    testing::TempDir dir_;
    std::string ca_file_;
    std::unique_ptr<devnet::Server> server_;
    std::filesystem::path executable_;
};

TEST_F(UpdaterWire, CheckOffersOnlyAStrictlyNewerRelease) {
    const std::string signature = sign_base64(release_key(), new_launcher);
    struct Case {
        const char* version;
        bool offered;
    };
    // The running version is 0.5.3. 0.5.3+build.7 ranks equal and 0.5.3-rc.1 ranks below it, so
    // neither is offered. 0.5.4-rc.1 is offered, since its patch number 4 decides before the
    // pre-release part is looked at.
    const Case cases[] = {
        {"0.5.3", false},        {"0.5.3+build.7", false}, {"0.5.2", false},
        {"0.5.3-rc.1", false},   {"0.5.4-rc.1", true},     {"0.6.0", true},
        {"1.0.0+build.1", true},
    };
    auto updater_under_test = updater();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        serve_feed(feed(c.version, signature));
        const auto result = updater_under_test->handle("check", JsonValue(nullptr));
        ASSERT_TRUE(result.has_value()) << result.error().to_string();
        // Finding nothing newer is not an error: the answer is null, and an offer is anything
        // other than null.
        EXPECT_EQ(!result->is_null(), c.offered);
    }
    // Seven checks must make exactly seven requests. Fewer would mean that an earlier feed was
    // reused, more that something besides the feed was fetched before a download was asked for.
    EXPECT_EQ(server().request_count(), std::size(cases));
    for (const auto& request : server().requests()) {
        EXPECT_EQ(request.header("User-Agent")->value, "TamselLauncher/0.5.3 (https://localhost)");
    }
}

TEST_F(UpdaterWire, AnOfferCarriesTheVersionsDateAndNotes) {
    const std::string signature = sign_base64(release_key(), new_launcher);
    auto updater_under_test = updater();

    serve_feed(feed("0.6.0", signature, {},
                    R"(,"notes":"Faster start\nи музыка","pub_date":"2026-12-01T10:00:00Z")"));
    const auto full = updater_under_test->handle("check", object({}));
    ASSERT_TRUE(full.has_value()) << full.error().to_string();
    // The value of the id is not fixed by the test, so it is read from the answer and placed into
    // the expected object. The comparison then covers the remaining members and would also notice
    // an additional one.
    const std::uint64_t first_rid = full->find("rid")->as_unsigned();
    EXPECT_EQ(*full, object({{"rid", JsonValue(first_rid)},
                             {"currentVersion", JsonValue("0.5.3")},
                             {"version", JsonValue("0.6.0")},
                             {"date", JsonValue("2026-12-01T10:00:00Z")},
                             {"body", JsonValue("Faster start\nи музыка")}}));

    serve_feed(feed("0.6.0", signature));
    const auto bare = updater_under_test->handle("check", object({}));
    ASSERT_TRUE(bare.has_value()) << bare.error().to_string();
    // The feed names the same version as before, yet the new check must give out a new id, because
    // ids belong to checks and not to versions.
    EXPECT_NE(bare->find("rid")->as_unsigned(), first_rid);
    // Date and notes missing from the feed are present as null members rather than left out, so a
    // caller finds the same members in every offer.
    EXPECT_EQ(*bare->find("date"), JsonValue(nullptr));
    EXPECT_EQ(*bare->find("body"), JsonValue(nullptr));
}

TEST_F(UpdaterWire, DownloadAndInstallReplacesTheExecutable) {
    serve_feed(feed("0.6.0", sign_base64(release_key(), new_launcher)));
    serve_package(std::string(new_launcher));
    // In one call, and in two (download, then install): the same result.
    for (const bool in_one_call : {true, false}) {
        SCOPED_TRACE(in_one_call ? "download_and_install" : "download, install");
        // The first round leaves the new launcher on disk, so without a reset the second would
        // pass without installing anything.
        reset_launcher();
        // A new updater for each round keeps the offer and the package of the round before from
        // taking part in this one.
        auto updater_under_test = updater();
        const std::uint64_t rid = offered_rid(*updater_under_test);
        if (in_one_call) {
            const auto done = updater_under_test->handle("download_and_install", rid_args(rid));
            ASSERT_TRUE(done.has_value()) << done.error().to_string();
            // Success carries no data, so the answer is null.
            EXPECT_EQ(*done, JsonValue(nullptr));
        } else {
            const auto downloaded = updater_under_test->handle("download", rid_args(rid));
            ASSERT_TRUE(downloaded.has_value()) << downloaded.error().to_string();
            // Fetched and verified, but nothing written yet.
            EXPECT_EQ(launcher_text(), old_launcher);
            const auto installed = updater_under_test->handle("install", rid_args(rid));
            ASSERT_TRUE(installed.has_value()) << installed.error().to_string();
        }
        EXPECT_EQ(launcher_text(), new_launcher);
        // The folder holds a single name after the install, so no temporary file was left next to
        // the launcher.
        EXPECT_EQ(bin_names(), std::vector<std::string>{"tamsel-launcher"});

        // The package was used up: installing it again needs another download.
        const auto again = updater_under_test->handle("install", rid_args(rid));
        ASSERT_FALSE(again.has_value());
        // The message says that the package is missing and not that the offer is unknown: the
        // offer outlives a successful install, its package does not.
        EXPECT_EQ(again.error().to_string(),
                  "update install failed: the update was not downloaded");
    }
}

TEST_F(UpdaterWire, RefusedPackagesLeaveTheExecutableUntouched) {
    // Same key id, another secret: only the signature check itself can tell.
    const auto impostor =
        testing::minisign_key_from_seed("an impostor seed not the release", "relkey01");
    // The id differs here as well as the secret, so the mismatch can be seen from the signature
    // alone.
    const auto other_key =
        testing::minisign_key_from_seed("a different release key seed, 02", "otherkey");
    const std::string other_url = std::string("https://") + release_host + "/packages/elsewhere";

    struct Case {
        const char* what;
        std::string signature;
        // Holds either a complete response or a script that controls the connection itself, such
        // as one that sends a head and then stalls.
        devnet::Answer package;
        std::string expected;
        // False when the key id in the signature already rules the package out: the refusal then
        // has to come before the package is requested. In the other cases the package address is
        // asked exactly once.
        bool package_fetched;
    };
    std::vector<Case> cases;
    cases.push_back({"signed by another key", sign_base64(other_key, new_launcher),
                     devnet::Response::bytes(std::string(new_launcher)),
                     "update download failed: update signature was made by another key", false});
    cases.push_back({"signed by a key posing under the release key's id",
                     sign_base64(impostor, new_launcher),
                     devnet::Response::bytes(std::string(new_launcher)),
                     "update download failed: update signature does not match the package", true});
    cases.push_back({"package altered after signing", sign_base64(release_key(), new_launcher),
                     devnet::Response::bytes(std::string(new_launcher) + "rm -rf ~\n"),
                     "update download failed: update signature does not match the package", true});
    cases.push_back(
        {"legacy signature of other bytes",
         sign_base64(release_key(), "something else", testing::MinisignAlgorithm::Legacy),
         devnet::Response::bytes(std::string(new_launcher)),
         "update download failed: update signature does not match the package", true});
    cases.push_back({"package not found", sign_base64(release_key(), new_launcher),
                     devnet::Response::error(404, "not found"),
                     "update download failed: the update package answered with status 404", true});
    // A redirect is not followed but treated like any other status that is not a success, so the
    // message names 302.
    cases.push_back({"package redirected", sign_base64(release_key(), new_launcher),
                     devnet::Response::redirect(other_url),
                     "update download failed: the update package answered with status 302", true});
    // The head declares one byte over the cap and the body never comes: only a refusal at the
    // head ends this download.
    cases.push_back({"package declared over the cap", sign_base64(release_key(), new_launcher),
                     devnet::Script::exact("HTTP/1.1 200 OK\r\nContent-Length: " +
                                           std::to_string(max_update_package_size + 1) + "\r\n\r\n")
                         .stall(),
                     "update download failed: the update package is too large", true});

    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The server's list grows from round to round; clearing it makes the count further down
        // cover this case alone.
        server().clear_requests();
        serve_feed(feed("0.6.0", c.signature));
        // The answer is moved out of the case, which is why the loop takes its cases by non-const
        // reference.
        server().inject({"GET", release_host, package_path}, std::move(c.package));
        auto updater_under_test = updater();
        const std::uint64_t rid = offered_rid(*updater_under_test);
        const auto result = updater_under_test->handle("download_and_install", rid_args(rid));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().to_string(), c.expected);
        EXPECT_EQ(requests_for(package_path), c.package_fetched ? 1u : 0u);
        // The content and the folder listing are checked after every refusal, so neither a changed
        // launcher nor a partly written file beside it would pass.
        EXPECT_EQ(launcher_text(), old_launcher);
        EXPECT_EQ(bin_names(), std::vector<std::string>{"tamsel-launcher"});
        // Nothing was kept for a later install either.
        const auto install = updater_under_test->handle("install", rid_args(rid));
        ASSERT_FALSE(install.has_value());
        EXPECT_EQ(install.error().to_string(),
                  "update install failed: the update was not downloaded");
        // When the signature names another key the package is never requested and its prepared
        // answer stays unused. Clearing it keeps it from answering in the next round.
        server().clear_injected();
    }
    EXPECT_EQ(requests_for("/packages/elsewhere"), 0u);
}

TEST_F(UpdaterWire, RefusedFeedsOfferNothingAndEchoNothing) {
    const std::string signature = sign_base64(release_key(), new_launcher);
    const std::string marker = "EVIL\\u001b[31m";
    struct Case {
        const char* what;
        devnet::Answer answer;
        // Left empty where the exact wording is not fixed; the loop then checks just the start of
        // the message and that nothing from the feed appears in it.
        std::string expected;
    };
    std::vector<Case> cases;
    cases.push_back({"not found", devnet::Response::error(404, "EVIL"),
                     "update check failed: the update feed answered with status 404"});
    cases.push_back({"redirected",
                     devnet::Response::redirect(std::string("https://") + release_host + "/EVIL"),
                     "update check failed: the update feed answered with status 302"});
    cases.push_back({"server error", devnet::Response::error(503, "EVIL"),
                     "update check failed: the update feed answered with status 503"});
    // Notes of 65536 characters push the feed past the cap, and the cut brings it to exactly 65537
    // bytes. The cut text is no longer valid JSON, so the message about the size also shows that
    // the length is judged before the content is parsed.
    cases.push_back({"one byte over 64 KiB",
                     devnet::Response::json(
                         200, feed("0.6.0", signature, {},
                                   ",\"notes\":\"" + std::string(max_update_feed_size, 'n') + "\"")
                                  .substr(0, max_update_feed_size + 1)),
                     "update check failed: the update feed is too large"});
    cases.push_back({"not a feed", devnet::Response::json(200, "{\"EVIL\":" + marker + "}"), ""});
    cases.push_back({"version that is no version",
                     devnet::Response::json(200, feed("0.6.0-" + marker, signature)), ""});
    cases.push_back(
        {"package over plain http",
         devnet::Response::json(200, feed("0.6.0", signature, "http://releases.localhost/EVIL")),
         ""});
    cases.push_back({"connection dropped", devnet::Script::dropped(),
                     "update check failed: the update feed could not be fetched: the request or "
                     "its answer was cut off"});

    // One updater lives through all the cases, since an offer from an earlier check has to exist
    // before a failed one can withdraw it.
    auto updater_under_test = updater();
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A good check first, so each refusal must also withdraw the earlier offer.
        serve_feed(feed("0.6.0", signature));
        const std::uint64_t rid = offered_rid(*updater_under_test);

        // The injected answer goes ahead of the feed route set above, so the next check gets the
        // faulty answer although a good feed is still being served.
        server().inject({"GET", release_host, feed_path}, std::move(c.answer));
        const auto result = updater_under_test->handle("check", object({}));
        ASSERT_FALSE(result.has_value());
        if (!c.expected.empty()) {
            EXPECT_EQ(result.error().to_string(), c.expected);
        } else {
            EXPECT_TRUE(result.error().to_string().starts_with("update check failed: "))
                << result.error().to_string();
        }
        EXPECT_EQ(result.error().to_string().find("EVIL"), std::string::npos)
            << result.error().to_string();
        // The message must stay on one line, so text from the server cannot add lines to wherever
        // it is shown.
        EXPECT_EQ(result.error().to_string().find('\n'), std::string::npos)
            << result.error().to_string();

        // The id was valid a moment ago, so this refusal shows that the failed check removed the
        // offer.
        const auto stale = updater_under_test->handle("download", rid_args(rid));
        ASSERT_FALSE(stale.has_value());
        EXPECT_EQ(stale.error().to_string(), "update failed: no update is offered under this id");
    }
    // Neither the redirect nor the plain http package address was followed. The list of requests
    // is not cleared in this test, so this covers all its cases.
    EXPECT_EQ(requests_for("/EVIL"), 0u);
    EXPECT_EQ(requests_for(package_path), 0u);
}

TEST_F(UpdaterWire, OnlyTheLatestCheckCanBeInstalled) {
    serve_feed(feed("0.6.0", sign_base64(release_key(), new_launcher)));
    serve_package(std::string(new_launcher));
    auto updater_under_test = updater();

    const std::uint64_t first = offered_rid(*updater_under_test);
    // The package is downloaded and verified under the first id, so the next check has both an
    // offer and a package to drop.
    ASSERT_TRUE(updater_under_test->handle("download", rid_args(first)).has_value());
    const std::uint64_t second = offered_rid(*updater_under_test);
    EXPECT_NE(first, second);

    // The newer check dropped both the old offer and its downloaded package.
    const auto superseded = updater_under_test->handle("install", rid_args(first));
    ASSERT_FALSE(superseded.has_value());
    EXPECT_EQ(superseded.error().to_string(), "update failed: no update is offered under this id");
    // The second id is a valid offer of the same version with the same bytes, but the package
    // fetched under the first does not carry over, so the install must ask for a download.
    const auto not_downloaded = updater_under_test->handle("install", rid_args(second));
    ASSERT_FALSE(not_downloaded.has_value());
    EXPECT_EQ(not_downloaded.error().to_string(),
              "update install failed: the update was not downloaded");
    EXPECT_EQ(launcher_text(), old_launcher);

    // A check that finds nothing newer withdraws the offer too.
    serve_feed(feed("0.5.3", sign_base64(release_key(), new_launcher)));
    const auto nothing = updater_under_test->handle("check", object({}));
    ASSERT_TRUE(nothing.has_value()) << nothing.error().to_string();
    EXPECT_TRUE(nothing->is_null());
    // The second id could still be downloaded before the last check, so the refusal comes from
    // that check finding nothing newer.
    const auto withdrawn = updater_under_test->handle("download_and_install", rid_args(second));
    ASSERT_FALSE(withdrawn.has_value());
    EXPECT_EQ(withdrawn.error().to_string(), "update failed: no update is offered under this id");
    EXPECT_EQ(launcher_text(), old_launcher);
}

TEST_F(UpdaterWire, CallsFromSeveralThreadsAreServedOneAtATime) {
    serve_feed(feed("0.6.0", sign_base64(release_key(), new_launcher)));
    serve_package(std::string(new_launcher));
    auto updater_under_test = updater();

    constexpr int callers = 4;
    // Given its full size before the threads start: each thread writes to its own element and the
    // vector never moves its storage, so the results need no lock.
    std::vector<std::uint64_t> rids(callers);
    std::vector<std::thread> threads;
    for (int i = 0; i < callers; ++i) {
        // The index is captured by value because the loop changes it while threads are starting.
        // The rest is captured by reference and stays alive, since the threads are joined before
        // the test ends.
        threads.emplace_back([&, i] { rids[i] = offered_rid(*updater_under_test); });
    }
    for (auto& thread : threads) thread.join();

    // Each call got its own offer; the last one made is the one that stays.
    const std::set<std::uint64_t> distinct(rids.begin(), rids.end());
    // If two calls had run into each other and received the same id, the set would hold fewer than
    // four.
    EXPECT_EQ(distinct.size(), std::size_t{callers});
    // The set is sorted, so its last element is the greatest id. Taking that as the offer that
    // stays relies on ids rising from one check to the next.
    const auto latest = *distinct.rbegin();
    for (const auto rid : distinct) {
        // The ids are tried in ascending order, so three refused downloads come before the valid
        // one and must not disturb the offer that stands.
        const auto result = updater_under_test->handle("download", rid_args(rid));
        EXPECT_EQ(result.has_value(), rid == latest);
    }
}

}  // namespace
}  // namespace tamsel::self_update
