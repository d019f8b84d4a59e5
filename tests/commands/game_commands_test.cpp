#include "commands/game_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/stand_in_api.hpp"
#include "build_config.hpp"
#include "commands/command_harness.hpp"
#include "commands/install_commands.hpp"
#include "commands/session_commands.hpp"
#include "devnet/account_routes.hpp"
#include "devnet/release_builder.hpp"
#include "devnet/release_routes.hpp"
#include "devnet/stand_in_network.hpp"
#include "distribution/mirror_route.hpp"
#include "game_folder/managed_layout.hpp"
#include "java_runtime/runtime_profile.hpp"
#include "settings/launcher_settings.hpp"
#include "settings/settings_file.hpp"
#include "support/bounded_wait.hpp"
#include "support/freed_secrets.hpp"
#include "support/links.hpp"
#include "support/memory_credential_store.hpp"
#include "support/temp_dir.hpp"

#if TAMSEL_STAND_IN_TRANSPORT

namespace tamsel::commands {
namespace {

namespace stdfs = std::filesystem;
using tamsel::testing::TempDir;

const std::string apex(build::apex_domain);

// The whole stand-in network in-process, the demo player signed in with a credential store in
// memory, and the demo release installed into a scratch game directory.
class LaunchCommand : public ::testing::Test {
protected:
    LaunchCommand()
        : network_(devnet::stand_in_host_names()),
          shell_(data_home_.path()),
          environment_{SessionServices{[] { return api::build_api_client(); },
                                       credentials::RefreshTokenStore(store_, "test.launch")},
                       manifest::built_in_trusted_keys(),
                       {},
                       java_runtime::built_in_expected_java_runtime(),
                       {}} {
        devnet::add_stand_in_routes(network_.server());
    }

    void SetUp() override {
        api::LoginLocalRequest request{"demo", core::SecretString::copy_of("demo-password-1")};
        const auto session = login_local(states_.auth, std::move(request), environment_.session);
        ASSERT_TRUE(session.has_value()) << session.error().to_string();
        auto install = launcher_install_environment(states_.game);
        install.retry_delay = std::chrono::milliseconds(1);
        std::expected<InstallResult, CommandError> installed =
            std::unexpected(CommandError::installation_failed());
        tamsel::testing::run_bounded(
            [&] { installed = install_current_beta(shell_, states_.installation, install); },
            "the installation");
        ASSERT_TRUE(installed.has_value()) << installed.error().to_string();
    }

    // With a watch, what the launch frees on its own thread is watched.
    std::expected<std::uint32_t, CommandError> launch(
        tamsel::testing::FreedSecrets* watch = nullptr) {
        std::expected<std::uint32_t, CommandError> launched =
            std::unexpected(CommandError::game_prerequisites());
        tamsel::testing::run_bounded(
            [&] {
                if (watch != nullptr) watch->start();
                launched = launch_game(shell_, states_.auth, states_.game, environment_);
                if (watch != nullptr) watch->found();
            },
            "a launch");
        return launched;
    }

    // The stand-in game's exit status, once it has ended.
    std::int32_t exit_status() {
        std::optional<std::int32_t> status;
        tamsel::testing::eventually(
            [&] {
                const auto polled = poll_game(states_.game);
                EXPECT_TRUE(polled.has_value());
                status = polled.value_or(std::nullopt);
                return !polled || status.has_value();
            },
            "the game's end");
        return status.value_or(-1);
    }

    stdfs::path app_folder() const { return testing::app_data_below(data_home_.path()); }
    stdfs::path game_directory() const { return app_folder() / "game"; }
    // Where the stand-in runtime, started as the game, records its start.
    stdfs::path game_record_path() const {
        return game_directory() / ".tamsel" / "java" / "runtimes" /
               std::string(java_runtime::host_runtime_profile().runtime_id) / "bin" /
               "stand-in-record";
    }
    std::string game_record() const { return tamsel::testing::read_file(game_record_path()); }
    // Whether the stand-in API has been asked for `path` since its log was last cleared.
    bool asked_for(std::string_view path) {
        const auto requests = server().requests();
        return std::ranges::any_of(requests,
                                   [&](const devnet::Request& r) { return r.path == path; });
    }
    devnet::Server& server() { return network_.server(); }

    TempDir data_home_;
    tamsel::testing::MemoryCredentialStore store_;
    tamsel::testing::StandInApi network_;
    testing::ScratchShell shell_;
    ManagedStates states_;
    LaunchEnvironment environment_;
};

// A record item as the stand-in writes it: tag, byte count, the bytes.
std::string record_item(std::string_view tag, std::string_view bytes) {
    return std::string(tag) + " " + std::to_string(bytes.size()) + "\n" + std::string(bytes) + "\n";
}

// Holds the stand-in game running: its record becomes a FIFO, so once it has read its ticket the
// game waits in opening the record until the test reads it. A game still held when this goes is
// let go (a reader that has come and gone leaves it writing to no one, which ends it).
class HeldGame {
public:
    explicit HeldGame(stdfs::path record) : record_(std::move(record)) {
        std::error_code ignored;
        stdfs::remove(record_, ignored);
        made_ = ::mkfifo(record_.c_str(), 0600) == 0;
    }
    HeldGame(const HeldGame&) = delete;
    HeldGame& operator=(const HeldGame&) = delete;
    ~HeldGame() {
        if (!made_ || released_) return;
        const int fd = ::open(record_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    }
    bool made() const { return made_; }

    // Lets the game go and gives what it recorded.
    std::string release() {
        released_ = true;
        std::string record;
        tamsel::testing::run_bounded(
            [&] {
                const int fd = ::open(record_.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0) return;
                char buffer[4096];
                for (;;) {
                    const ssize_t got = ::read(fd, buffer, sizeof buffer);
                    if (got <= 0) break;
                    record.append(buffer, static_cast<std::size_t>(got));
                }
                ::close(fd);
            },
            "the held game's record");
        return record;
    }

private:
    stdfs::path record_;
    bool made_ = false;
    bool released_ = false;
};

TEST_F(LaunchCommand, StartsTheInstalledGameWithItsTicketAndReportsItsEndOnce) {
    EXPECT_EQ(poll_game(states_.game).value_or(std::nullopt), std::nullopt);
    const auto launched = launch();
    ASSERT_TRUE(launched.has_value()) << launched.error().to_string();
    EXPECT_GT(*launched, 0u);
    EXPECT_EQ(exit_status(), 0);
    EXPECT_EQ(poll_game(states_.game).value_or(std::optional<std::int32_t>(-1)), std::nullopt);

    const auto record = game_record();
    // The player's name and the primary game server are arguments; the ticket is only its input.
    EXPECT_NE(record.find(record_item("arg", "demo")), std::string::npos);
    EXPECT_NE(record.find(record_item("arg", build::game_server)), std::string::npos);
    EXPECT_NE(record.find(record_item("cwd", game_directory().native())), std::string::npos);
    const auto input = record.find("stdin 44\n");
    ASSERT_NE(input, std::string::npos) << record;
    const std::string ticket = record.substr(input + 9, 43);
    EXPECT_EQ(record.substr(input + 9 + 43, 2), "\n\n");
    EXPECT_EQ(record.find(ticket), input + 9) << "the ticket appears only on standard input";

    // The ticket is asked for by a POST that carries nothing: no body and no content type.
    const auto requests = server().requests();
    const auto asked = std::ranges::find_if(
        requests, [](const devnet::Request& r) { return r.path == "/api/v1/game-tickets"; });
    ASSERT_NE(asked, requests.end());
    EXPECT_EQ(asked->method, "POST");
    EXPECT_EQ(asked->header("Content-Type"), nullptr);
    EXPECT_EQ(asked->body, "");
}

// Only a ticket of 43 URL-safe characters issued for the primary game server, with an expiry of at
// most 64 bytes, in an answer of exactly its three keys, starts the game.
TEST_F(LaunchCommand, OnlyAWellFormedTicketForThePrimaryServerStartsTheGame) {
    const std::string server_id(build::game_server);
    std::string other_case = server_id;
    for (char& c : other_case) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_NE(other_case, server_id);
    const std::string good = std::string(41, 'A') + "-_";
    const auto answer = [](std::string_view ticket, std::string_view expires,
                           std::string_view server, std::string_view more = "") {
        return "{\"ticket\":" + std::string(ticket) + ",\"expiresAt\":" + std::string(expires) +
               ",\"serverId\":\"" + std::string(server) + "\"" + std::string(more) + "}";
    };
    const auto text = [](std::string_view value) { return "\"" + std::string(value) + "\""; };
    const std::string expiry = text(std::string(64, '9'));
    const char* const invalid = "TMS-API-0003: API returned an invalid response";
    const char* const refused = "TMS-GAME-0001: game launch prerequisites are not satisfied";
    struct Case {
        std::string name;
        int status;
        std::string body;
        const char* error;  // none: the game starts
    };
    const Case cases[] = {
        {"43 URL-safe characters, a 64-byte expiry", 200, answer(text(good), expiry, server_id),
         nullptr},
        {"a plus", 200, answer(text(std::string(42, 'A') + "+"), expiry, server_id), invalid},
        {"a slash", 200, answer(text(std::string(42, 'A') + "/"), expiry, server_id), invalid},
        {"padding", 200, answer(text(std::string(42, 'A') + "="), expiry, server_id), invalid},
        {"42 characters", 200, answer(text(std::string(42, 'A')), expiry, server_id), invalid},
        {"44 characters", 200, answer(text(std::string(44, 'A')), expiry, server_id), invalid},
        {"the server's name in another case", 200, answer(text(good), expiry, other_case), invalid},
        {"a 65-byte expiry", 200, answer(text(good), text(std::string(65, '9')), server_id),
         invalid},
        {"an extra key", 200, answer(text(good), expiry, server_id, ",\"extra\":1"), invalid},
        {"a number for the expiry", 200, answer(text(good), "1", server_id), invalid},
        {"a bad request", 400, R"({"error":"bad_request"})", refused},
        {"a refusal", 403, R"({"error":"forbidden"})", refused},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        server().clear_injected();
        server().inject({"POST", apex, "/api/v1/game-tickets"},
                        devnet::Response::json(row.status, row.body), 1);
        const auto launched = launch();
        if (row.error == nullptr) {
            ASSERT_TRUE(launched.has_value()) << launched.error().to_string();
            EXPECT_EQ(exit_status(), 0);
            EXPECT_NE(game_record().find("stdin 44\n" + good + "\n"), std::string::npos);
        } else {
            ASSERT_FALSE(launched.has_value());
            EXPECT_EQ(launched.error().to_string(), row.error);
            EXPECT_EQ(poll_game(states_.game).value_or(std::optional<std::int32_t>(-1)),
                      std::nullopt);
        }
    }
}

// Reading the ticket answer, whether the game then starts or the answer is refused after the
// ticket or inside it, frees no block that holds any 16 bytes of the ticket in a row.
TEST_F(LaunchCommand, TheTicketAnswerLeavesNoPieceOfTheTicketInFreedMemory) {
    const std::string ticket = tamsel::testing::scattered_secret(43);
    const std::string answer = R"({"ticket":")" + ticket +
                               R"(","expiresAt":"2026-01-01T00:05:00Z","serverId":")" +
                               std::string(build::game_server) + "\"}";
    const std::string open = answer.substr(0, answer.size() - 1);
    const std::size_t in_ticket = answer.find(ticket) + 30;
    const struct {
        const char* name;
        std::string body;
        bool starts;
    } cases[] = {
        {"the answer", answer, true},
        {"an unknown key after the ticket", open + R"(,"extra":1})", false},
        {"a ticket for another server",
         R"({"ticket":")" + ticket + R"(","expiresAt":"2026-01-01T00:05:00Z","serverId":"x"})",
         false},
        {"cut off after the ticket", open + ",", false},
        {"a control character inside the ticket",
         answer.substr(0, in_ticket) + "\x01" + answer.substr(in_ticket), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server().clear_injected();
        server().inject({"POST", apex, "/api/v1/game-tickets"}, devnet::Response::json(200, c.body),
                        1);
        tamsel::testing::FreedSecrets watch({ticket}, 16);
        const auto launched = launch(&watch);
        EXPECT_EQ(watch.found(), 0u);
        ASSERT_EQ(launched.has_value(), c.starts);
        if (c.starts) {
            EXPECT_EQ(exit_status(), 0);
        }
    }
}

TEST_F(LaunchCommand, StartsFromTheSavedDocumentsWhileTheReleaseServiceIsDown) {
    const auto saved =
        tamsel::testing::read_file(game_directory() / ".tamsel" / "release-manifest.json");
    // Unavailable, then unreachable: both fall back to the saved documents.
    const devnet::RouteKey descriptor{"GET", apex, "/api/v1/releases/beta/current"};
    for (const bool dropped : {false, true}) {
        SCOPED_TRACE(dropped ? "connection dropped" : "503");
        server().clear_injected();
        if (dropped) {
            server().inject(descriptor, devnet::Script::dropped(), 100);
        } else {
            server().inject(descriptor, devnet::Response::error(503, "scripted"), 100);
        }
        const auto launched = launch();
        ASSERT_TRUE(launched.has_value()) << launched.error().to_string();
        EXPECT_EQ(exit_status(), 0);
    }
    // Nothing is saved on that road.
    EXPECT_EQ(tamsel::testing::read_file(game_directory() / ".tamsel" / "release-manifest.json"),
              saved);

    // A refused document is no reason to trust the saved ones.
    server().clear_injected();
    server().inject(descriptor, devnet::Response::error(401, "scripted"), 100);
    const auto unauthorized = launch();
    ASSERT_FALSE(unauthorized.has_value());
    EXPECT_EQ(unauthorized.error().to_string(),
              "TMS-AUTH-0401: username, password, or session is invalid");
    server().clear_injected();
    server().inject(descriptor, devnet::Response::error(503, "scripted"), 100);

    // Without the saved documents there is nothing to prove the installation with.
    stdfs::remove(game_directory() / ".tamsel" / "release-manifest.json");
    const auto refused = launch();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().to_string(), "TMS-NET-0001: API connection failed");
}

// Offline, saved documents of another release than the installed one prove nothing, even when
// they are signed and newer: their verification against the installed sequence refuses them, and
// the game is not started by their manifest.
TEST_F(LaunchCommand, OfflineTheSavedReleaseMustBeTheInstalledOne) {
    auto shape = devnet::ReleaseShape::demo();
    shape.release_id = "demo-2";
    shape.sequence = 2;
    const auto newer = devnet::build_release(shape).value();
    const auto managed = game_directory() / ".tamsel";
    std::ofstream(managed / "release-manifest.json", std::ios::binary | std::ios::trunc)
        << newer.manifest_bytes;
    std::ofstream(managed / "release-manifest.sig.json", std::ios::binary | std::ios::trunc)
        << newer.envelope_bytes;
    server().inject({"GET", apex, "/api/v1/releases/beta/current"},
                    devnet::Response::error(503, "scripted"), 100);

    const auto refused = launch();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().to_string(), "TMS-API-0003: API returned an invalid response");
    EXPECT_EQ(poll_game(states_.game).value_or(std::optional<std::int32_t>(-1)), std::nullopt);
}

// A newer current release must be installed first; the saved documents stay those of the
// installed one.
TEST_F(LaunchCommand, ANewerCurrentReleaseMustBeInstalledFirst) {
    auto shape = devnet::ReleaseShape::demo();
    shape.release_id = "demo-2";
    shape.sequence = 2;
    const auto newer =
        std::make_shared<const devnet::BuiltRelease>(devnet::build_release(shape).value());
    for (const auto& [path, bytes] : {std::pair{newer->manifest_path(), newer->manifest_bytes},
                                      std::pair{newer->signature_path(), newer->envelope_bytes}}) {
        server().route({"GET", apex, path},
                       [bytes](const devnet::Request&) { return devnet::Response::bytes(bytes); });
    }
    server().inject({"GET", apex, "/api/v1/releases/beta/current"},
                    devnet::Response::json(200, newer->descriptor_json()), 100);
    const auto saved =
        tamsel::testing::read_file(game_directory() / ".tamsel" / "release-manifest.json");

    const auto refused = launch();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().to_string(),
              "TMS-GAME-0001: game launch prerequisites are not satisfied");
    EXPECT_EQ(tamsel::testing::read_file(game_directory() / ".tamsel" / "release-manifest.json"),
              saved);
}

TEST_F(LaunchCommand, AChangedClassPathFileStopsTheLaunch) {
    const auto library = game_directory() / "libraries" / "demo-library-0000.jar";
    ASSERT_TRUE(stdfs::exists(library));
    {
        std::ofstream out(library, std::ios::binary | std::ios::in | std::ios::out);
        out.put('\x7f');
    }
    const auto refused = launch();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().to_string(),
              "TMS-GAME-0001: game launch prerequisites are not satisfied");
}

// The game joins the second-region server only while a valid mirror preference is on record,
// or once the release check of this launch had to take a document from the mirror.
TEST_F(LaunchCommand, TheMirrorPreferenceSendsTheGameToTheSecondRegionServer) {
    const auto route_file = app_folder() / std::string(distribution::route_cache_file_name);
    const auto now = distribution::system_unix_seconds();
    const std::string primary(build::game_server);
    const std::string second(build::game_server_second_region);
    const devnet::RouteKey primary_manifest{
        "GET", apex, devnet::default_demo_releases().front()->manifest_path()};
    struct Case {
        const char* name;
        std::optional<std::string> route_file;
        bool manifest_from_mirror;
        const std::string& server;
        const std::string& other;
    };
    const Case cases[] = {
        {"no preference", std::nullopt, false, primary, second},
        {"a valid preference",
         distribution::route_cache_text(now + distribution::route_cache_validity_seconds), false,
         second, primary},
        {"an expired preference", distribution::route_cache_text(now > 0 ? now - 1 : 0), false,
         primary, second},
        {"no preference, the manifest served by the mirror", std::nullopt, true, second, primary},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        std::error_code ignored;
        stdfs::remove(route_file, ignored);
        if (row.route_file) {
            std::ofstream(route_file, std::ios::binary) << *row.route_file;
        }
        server().clear_injected();
        if (row.manifest_from_mirror) {
            server().inject(primary_manifest, devnet::Response::error(503, "scripted"));
        }
        const auto launched = launch();
        ASSERT_TRUE(launched.has_value()) << launched.error().to_string();
        EXPECT_EQ(exit_status(), 0);
        const auto record = game_record();
        EXPECT_NE(record.find(record_item("arg", "--quickPlayMultiplayer") +
                              record_item("arg", row.server)),
                  std::string::npos)
            << record;
        EXPECT_EQ(record.find(record_item("arg", row.other)), std::string::npos) << record;
    }
}

// Every online launch of the installed release writes its two documents again, as served.
TEST_F(LaunchCommand, AnOnlineLaunchSavesTheReleaseDocumentsAgain) {
    const auto& served = *devnet::default_demo_releases().front();
    const auto manifest = game_directory() / ".tamsel" / "release-manifest.json";
    const auto signature = game_directory() / ".tamsel" / "release-manifest.sig.json";
    ASSERT_EQ(tamsel::testing::read_file(manifest), served.manifest_bytes);
    stdfs::remove(manifest);
    std::ofstream(signature, std::ios::binary | std::ios::trunc) << "{}";

    const auto launched = launch();
    ASSERT_TRUE(launched.has_value()) << launched.error().to_string();
    EXPECT_EQ(exit_status(), 0);
    ASSERT_TRUE(stdfs::exists(manifest));
    EXPECT_EQ(tamsel::testing::read_file(manifest), served.manifest_bytes);
    EXPECT_EQ(tamsel::testing::read_file(signature), served.envelope_bytes);
}

// Signed out, the launch stops at the session, before it makes or changes anything of the game.
TEST_F(LaunchCommand, ASignedOutPlayerIsRefusedBeforeTheGameFolderIsTouched) {
    const auto signed_out = logout_local(states_.auth, environment_.session);
    ASSERT_TRUE(signed_out.has_value()) << signed_out.error().to_string();
    stdfs::remove_all(game_directory());
    const auto before = tamsel::testing::names_in(app_folder());

    const auto refused = launch();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().to_string(),
              "TMS-AUTH-0401: username, password, or session is invalid");
    EXPECT_FALSE(stdfs::exists(game_directory()));
    EXPECT_EQ(tamsel::testing::names_in(app_folder()), before);
}

// With nothing installed the launch renews the session and then stops, without asking for the
// current release.
TEST_F(LaunchCommand, NothingInstalledIsRefusedBeforeTheReleaseIsAskedFor) {
    stdfs::remove_all(game_directory());
    server().clear_requests();

    const auto refused = launch();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().to_string(),
              "TMS-GAME-0001: game launch prerequisites are not satisfied");
    EXPECT_TRUE(asked_for(devnet::refresh_path));
    EXPECT_FALSE(asked_for("/api/v1/releases/beta/current"));
}

// A second Play while the game runs is refused as running; the first game stays recorded and is
// reported when it ends.
TEST_F(LaunchCommand, ASecondPlayWhileTheGameRunsIsRefused) {
    HeldGame held(game_record_path());
    ASSERT_TRUE(held.made());
    const auto first = launch();
    ASSERT_TRUE(first.has_value()) << first.error().to_string();

    const auto second = launch();
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().to_string(), "TMS-GAME-0002: game is already running");
    EXPECT_EQ(poll_game(states_.game).value_or(std::optional<std::int32_t>(-1)), std::nullopt);

    const auto record = held.release();
    EXPECT_NE(record.find("stdin 44\n"), std::string::npos) << record;
    EXPECT_EQ(exit_status(), 0);
}

// The launch rewrites the game's options before it starts anything; an options file that cannot
// be replaced stops it as a failed settings save, with what stood there left in place.
TEST_F(LaunchCommand, AnOptionsFileThatCannotBeRewrittenStopsTheLaunch) {
    const auto options = game_directory() / "options.txt";
    for (const auto& row : testing::options_obstacles()) {
        SCOPED_TRACE(row.name);
        stdfs::remove_all(options);
        ASSERT_TRUE(row.make(options));
        const auto refused = launch();
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().to_string(), "TMS-NATIVE-0005: settings could not be saved");
        EXPECT_EQ(stdfs::symlink_status(options).type(), row.kept);
        EXPECT_EQ(poll_game(states_.game).value_or(std::optional<std::int32_t>(-1)), std::nullopt);
    }
}

// The game directory configured below a folder that the case swaps for a link to another game
// directory, made ready for a launch.
class SwappedGameDirectory : public LaunchCommand {
protected:
    void SetUp() override {
        auto saved = settings::default_launcher_settings(settings::total_memory_mib());
        saved.gameDirectory = (place() / "game").string();
        const auto path = settings::settings_file_path(shell_.app_data_environment());
        ASSERT_TRUE(path.has_value());
        ASSERT_TRUE(settings::write_settings_file(*path, saved).has_value());
        LaunchCommand::SetUp();
        ASSERT_TRUE(game_folder::prepare_managed_layout(decoy() / "game").has_value());
    }

    stdfs::path place() const { return places_.path() / "place"; }
    stdfs::path moved() const { return places_.path() / "moved"; }
    stdfs::path decoy() const { return places_.path() / "decoy"; }
    void swap() {
        stdfs::rename(place(), moved());
        stdfs::create_directory_symlink(decoy(), place());
    }

    TempDir places_;
};

// The root is opened once, before the release is asked for: the folder above the game directory
// swapped while the release is checked leaves every later step in the first directory (the
// documents saved again, the options, the runtime's record, the launch plan's files), none in
// the other.
TEST_F(SwappedGameDirectory, TheLaunchStaysInTheDirectoryItOpened) {
    const auto options = place() / "game" / "options.txt";
    std::ofstream(options, std::ios::app) << "lang:ru_ru\n";
    const auto decoy_before = tamsel::testing::tree_snapshot(decoy());
    // Set on the server's thread, read once the answer has come.
    std::atomic<bool> swapped = false;
    server().inject({"GET", apex, "/api/v1/releases/beta/current"},
                    [&](const devnet::Request& request) {
                        swap();
                        swapped = true;
                        return server().route_answer(request);
                    });

    const auto launched = launch();
    ASSERT_TRUE(swapped);
    ASSERT_TRUE(launched.has_value()) << launched.error().to_string();
    EXPECT_EQ(exit_status(), 0);
    EXPECT_NE(tamsel::testing::read_file(moved() / "game" / "options.txt").find("lang:ru_ru"),
              std::string::npos);
    EXPECT_EQ(tamsel::testing::tree_snapshot(decoy()), decoy_before);
}

}  // namespace
}  // namespace tamsel::commands

#endif
