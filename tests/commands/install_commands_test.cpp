#include "commands/install_commands.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "api/stand_in_api.hpp"
#include "build_config.hpp"
#include "commands/command_harness.hpp"
#include "commands/managed_states.hpp"
#include "core/json_record.hpp"
#include "core/json_writer.hpp"
#include "devnet/release_builder.hpp"
#include "distribution/managed_state.hpp"
#include "distribution/staging_writer.hpp"
#include "distribution/transaction_journal.hpp"
#include "distribution/update_lock.hpp"
#include "game_folder/managed_layout.hpp"
#include "java_runtime/runtime_installation.hpp"
#include "manifest/client_manifest.hpp"
#include "settings/launcher_settings.hpp"
#include "settings/settings_file.hpp"
#include "support/bounded_wait.hpp"
#include "support/held_root.hpp"
#include "support/links.hpp"
#include "support/manifest_builder.hpp"
#include "support/temp_dir.hpp"

#if TAMSEL_STAND_IN_TRANSPORT

namespace tamsel::commands {
namespace {

namespace stdfs = std::filesystem;
using tamsel::testing::TempDir;

const std::string apex(build::apex_domain);
const std::string release_host(build::release_host);
const std::string origin = "https://" + apex + "/";

// A release of a few files served by the stand-in API in-process: its descriptor, both documents
// and every file on the artifact origin and its mirror.
struct ServedRelease {
    std::map<std::string, std::string> contents;  // manifest path -> bytes
    manifest::ClientManifest manifest;
    tamsel::testing::SignedManifest documents;
};

// Every release also carries the stand-in Java runtime, which this build pins (files in path
// order, as a manifest lists them).
ServedRelease make_release(std::string release_id, std::uint64_t sequence,
                           std::map<std::string, std::string> contents) {
    const std::string runtime_path(java_runtime::runtime_archive_path);
    contents.emplace(runtime_path, devnet::stand_in_java_runtime_zip());
    ServedRelease release{
        std::move(contents), tamsel::testing::manifest_header(release_id, sequence), {}};
    for (const auto& [path, content] : release.contents) {
        release.manifest.files.push_back(tamsel::testing::content_addressed_file(
            path, content, origin,
            path == runtime_path ? manifest::FileCategory::Java : manifest::FileCategory::Client));
    }
    release.documents = tamsel::testing::sign_manifest(release.manifest);
    return release;
}

const manifest::ManifestFile& file_at(const ServedRelease& release, std::string_view path) {
    const auto* file = manifest::find_manifest_file(release.manifest.files, path);
    if (file == nullptr) throw std::logic_error("no such file in the test release");
    return *file;
}

std::string descriptor_path() {
    return "/api/v1/releases/beta/current";
}

std::string file_path(const manifest::ManifestFile& file) {
    return "/sha256/" + file.sha256;
}
std::string mirror_path(const manifest::ManifestFile& file) {
    return "/artifacts/sha256/" + file.sha256 + ".bin";
}

void serve(devnet::Server& server, const ServedRelease& release) {
    const std::string base = "/releases/" + release.manifest.releaseId + "/";
    const std::string descriptor =
        R"({"schema":"tamsel-release-descriptor/v1","channel":"beta","releaseId":")" +
        release.manifest.releaseId + R"(","sequence":)" +
        std::to_string(release.manifest.sequence) + R"(,"manifestUrl":")" + origin +
        base.substr(1) + R"(manifest.json","signatureUrl":")" + origin + base.substr(1) +
        R"(manifest.sig.json","artifactOrigin":")" + origin + R"("})";
    server.route({"GET", apex, descriptor_path()}, [descriptor](const devnet::Request&) {
        return devnet::Response::json(200, descriptor);
    });
    const auto manifest_bytes = release.documents.manifest;
    const auto envelope_bytes = release.documents.envelope;
    server.route({"GET", apex, base + "manifest.json"}, [manifest_bytes](const devnet::Request&) {
        return devnet::Response::bytes(manifest_bytes);
    });
    server.route({"GET", apex, base + "manifest.sig.json"},
                 [envelope_bytes](const devnet::Request&) {
                     return devnet::Response::bytes(envelope_bytes);
                 });
    for (const auto& file : release.manifest.files) {
        const std::string content = release.contents.at(file.path);
        const auto answer = [content](const devnet::Request&) {
            return devnet::Response::bytes(content);
        };
        server.route({"GET", apex, file_path(file)}, answer);
        server.route({"GET", release_host, mirror_path(file)}, answer);
    }
}

std::size_t file_requests(const devnet::Server& server) {
    std::size_t count = 0;
    for (const auto& request : server.requests()) {
        count += request.path.starts_with("/sha256/") || request.path.starts_with("/artifacts/");
    }
    return count;
}

// The stand-in network, a scratch application-data folder and the command's states.
class InstallCommand : public ::testing::Test {
protected:
    InstallCommand() : network_({apex, release_host}), shell_(data_home_.path()) {}

    devnet::Server& server() { return network_.server(); }
    testing::ScratchShell& shell() { return shell_; }
    ManagedStates& states() { return states_; }
    stdfs::path game_directory() const {
        return testing::app_data_below(data_home_.path()) / "game";
    }
    stdfs::path route_cache() const {
        return testing::app_data_below(data_home_.path()) / "distribution-route.json";
    }

    // The launcher's own environment with short back-offs; post_install as given.
    InstallEnvironment environment() {
        auto environment = launcher_install_environment(states_.game);
        environment.retry_delay = std::chrono::milliseconds(1);
        // Stalls in these cases are ended by a cancel, never by the small-file deadline.
        environment.small_file_deadline = std::chrono::minutes(10);
        return environment;
    }

    std::expected<InstallResult, CommandError> install(
        std::optional<InstallEnvironment> with = std::nullopt) {
        std::expected<InstallResult, CommandError> result =
            std::unexpected(CommandError::installation_failed());
        tamsel::testing::run_bounded(
            [&] {
                result = install_current_beta(shell_, states_.installation,
                                              with ? *with : environment());
            },
            "an installation");
        return result;
    }

    std::vector<InstallationProgress> events() const {
        std::vector<InstallationProgress> progress;
        for (const auto& event : shell_.events()) {
            EXPECT_EQ(event.name, installation_progress_event);
            auto read = core::from_json<InstallationProgress>(event.payload);
            EXPECT_TRUE(read.has_value());
            if (read) progress.push_back(std::move(*read));
        }
        return progress;
    }

    std::size_t part_files() const {
        const auto staging = game_directory() / ".tamsel" / "staging";
        if (!stdfs::exists(staging)) return 0;
        std::size_t count = 0;
        for (const auto& entry : stdfs::directory_iterator(staging)) {
            count += entry.path().extension() == ".part";
        }
        return count;
    }

private:
    TempDir data_home_;
    tamsel::testing::StandInApi network_;
    testing::ScratchShell shell_;
    ManagedStates states_;
};

std::vector<std::string> stages(const std::vector<InstallationProgress>& events) {
    std::vector<std::string> names;
    for (const auto& event : events) {
        if (names.empty() || names.back() != event.stage) names.push_back(event.stage);
    }
    return names;
}

TEST_F(InstallCommand, InstallsTheReleaseWithItsEventsAndARepairDownloadsNothing) {
    const auto release = make_release("demo-7", 7,
                                      {{"config/options.json", "{\"a\":1}"},
                                       {"mods/one.jar", std::string(70'000, 'm')},
                                       {"mods/empty.jar", ""}});
    serve(server(), release);

    const auto installed = install();
    ASSERT_TRUE(installed.has_value()) << installed.error().to_string();
    EXPECT_EQ(*installed, (InstallResult{"demo-7", 7}));
    for (const auto& file : release.manifest.files) {
        if (file.category != manifest::FileCategory::Client) continue;
        EXPECT_EQ(tamsel::testing::read_file(game_directory() / file.path),
                  release.contents.at(file.path))
            << file.path;
    }
    // The runtime is installed and recorded, and the options name the network's packs.
    const auto java = game_directory() / ".tamsel" / "java";
    EXPECT_TRUE(stdfs::is_regular_file(java / "runtimes" / "temurin-21.0.11-10-linux-x64" / "bin" /
                                       "java"));
    EXPECT_TRUE(stdfs::is_regular_file(java / "active.json"));
    EXPECT_TRUE(tamsel::testing::names_in(java / "staging").empty());
    EXPECT_NE(tamsel::testing::read_file(game_directory() / "options.txt").find("resourcePacks:"),
              std::string::npos);
    EXPECT_TRUE(stdfs::is_regular_file(game_directory() / ".tamsel" / "release-manifest.json"));
    EXPECT_EQ(
        tamsel::testing::read_file(game_directory() / ".tamsel" / "release-manifest.sig.json"),
        release.documents.envelope);
    EXPECT_EQ(file_requests(server()), 4u);
    EXPECT_EQ(part_files(), 0u);

    auto first = events();
    ASSERT_GE(first.size(), 4u);
    EXPECT_EQ(stages(first),
              (std::vector<std::string>{"checking", "downloading", "installing", "verifying"}));
    EXPECT_EQ(first.front(),
              (InstallationProgress{"checking", 0, 0, 0, std::nullopt, std::nullopt}));
    EXPECT_EQ(first[first.size() - 2],
              (InstallationProgress{"installing", 92, 0, 0, std::nullopt, std::nullopt}));
    EXPECT_EQ(first.back(),
              (InstallationProgress{"verifying", 99, 0, 0, std::nullopt, std::nullopt}));
    const std::uint64_t total = 7 + 70'000 + release.contents.at("java/runtime.zip").size();
    const InstallationProgress* last_download = nullptr;
    for (const auto& event : first) {
        if (event.stage != "downloading") continue;
        EXPECT_EQ(event.totalBytes, total);
        EXPECT_LE(event.receivedBytes, event.totalBytes);
        EXPECT_LE(event.progress, 90);
        EXPECT_TRUE(event.currentPath.has_value());
        EXPECT_EQ(event.attempt, std::optional<std::uint8_t>(1));
        last_download = &event;
    }
    ASSERT_NE(last_download, nullptr);
    EXPECT_EQ(last_download->receivedBytes, total);
    EXPECT_EQ(last_download->progress, 90);

    // A repair of an intact store: no file request, one full-size report per file when every
    // message is an event.
    const auto repair = [&](std::chrono::nanoseconds interval) {
        server().clear_requests();
        const auto before = shell().events().size();
        auto with = environment();
        with.progress_interval = interval;
        const auto repaired = install(with);
        EXPECT_TRUE(repaired.has_value()) << repaired.error().to_string();
        EXPECT_EQ(file_requests(server()), 0u);
        const auto all = events();
        std::vector<InstallationProgress> downloading;
        for (auto event = all.begin() + static_cast<std::ptrdiff_t>(before); event != all.end();
             ++event) {
            if (event->stage == "downloading") downloading.push_back(*event);
        }
        EXPECT_EQ(all.back().stage, "verifying");
        return downloading;
    };
    std::vector<std::string> reported;
    for (const auto& event : repair(std::chrono::nanoseconds(0))) {
        reported.push_back(*event.currentPath);
    }
    std::sort(reported.begin(), reported.end());
    EXPECT_EQ(reported, (std::vector<std::string>{"config/options.json", "java/runtime.zip",
                                                  "mods/empty.jar", "mods/one.jar"}));
    // Paced by an interval longer than the installation: the first message and the last, with
    // the whole total, before "installing".
    const auto paced = repair(std::chrono::hours(1));
    ASSERT_EQ(paced.size(), 2u);
    EXPECT_EQ(paced.back().receivedBytes, total);
    EXPECT_EQ(paced.back().progress, 90);
}

TEST_F(InstallCommand, ASecondInstallIsRefusedAtOnceAndACancelStopsTheFirst) {
    const auto release = make_release("demo-2", 2, {{"mods/big.jar", std::string(200'000, 'b')}});
    serve(server(), release);
    const auto& file = file_at(release, "mods/big.jar");
    // The file's body stalls on both routes until the server stops: only the cancel ends it.
    for (const auto& key : {devnet::RouteKey{"GET", apex, file_path(file)},
                            devnet::RouteKey{"GET", release_host, mirror_path(file)}}) {
        server().inject(key, devnet::Script::stall_after(
                                 devnet::Response::bytes(release.contents.at(file.path)), 1000));
    }
    EXPECT_FALSE(cancel_installation(states().installation));

    auto first = std::async(std::launch::async, [&] { return install(); });
    // The body has begun and stalls: the download is certainly under way.
    ASSERT_EQ(server().wait_for_stalls(1), 1u);
    // The first one's other files may still report progress meanwhile; a second installation
    // would have begun with its own "checking".
    const auto checking = [&] {
        const auto all = events();
        return std::count_if(all.begin(), all.end(),
                             [](const auto& event) { return event.stage == "checking"; });
    };
    ASSERT_EQ(checking(), 1);
    const auto second = install_current_beta(shell(), states().installation, environment());
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().to_string(), "TMS-INSTALL-0002: installation is already running");
    EXPECT_EQ(checking(), 1);

    EXPECT_TRUE(cancel_installation(states().installation));
    // Left alone, the stalled body would hold its attempt for the client's two-minute stall
    // limit: only a woken wait ends the installation within this.
    ASSERT_EQ(first.wait_for(tamsel::testing::limit_after_real_steps), std::future_status::ready)
        << "the cancel did not wake the stalled download";
    const auto cancelled = first.get();
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_EQ(cancelled.error().to_string(), "TMS-INSTALL-0003: installation was cancelled");
    EXPECT_EQ(part_files(), 0u);
    // The slot is empty again, and the next installation succeeds.
    EXPECT_FALSE(cancel_installation(states().installation));
    server().clear_injected();
    const auto next = install();
    EXPECT_TRUE(next.has_value()) << next.error().to_string();
}

TEST_F(InstallCommand, ACancelAfterTheDownloadsAnswersTrueAndTheInstallationCompletes) {
    serve(server(), make_release("demo-3", 3, {{"a.txt", "a"}}));
    std::optional<bool> answered;
    // "installing" comes once the release is applied, before the Java runtime step.
    shell().set_on_event([&](const testing::ScratchShell::Event& event) {
        const core::JsonValue* stage = event.payload.find("stage");
        if (stage != nullptr && stage->is_string() && stage->as_string() == "installing") {
            answered = cancel_installation(states().installation);
        }
    });
    const auto installed = install();
    ASSERT_TRUE(installed.has_value()) << installed.error().to_string();
    EXPECT_EQ(answered, std::optional<bool>(true));
}

TEST_F(InstallCommand, AnotherHolderOfTheUpdateLockIsReportedAfterTheReleaseFetch) {
    serve(server(), make_release("demo-4", 4, {{"a.txt", "a"}}));
    auto layout = game_folder::prepare_managed_layout(game_directory());
    ASSERT_TRUE(layout.has_value());
    // A lock of its own open file, as another launcher process holds it.
    auto held = distribution::acquire_update_lock(tamsel::testing::held_root(layout->root));
    ASSERT_TRUE(held.has_value());

    const auto result = install();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().to_string(), "TMS-INSTALL-0002: installation is already running");
    EXPECT_EQ(stages(events()), std::vector<std::string>{"checking"});
    EXPECT_GE(server().requests().size(), 3u);  // the descriptor and both documents
    EXPECT_EQ(file_requests(server()), 0u);
}

// The update lock guards the downloads and the apply only: while the Java runtime and
// "options.txt" are seen to, another launcher process could take it. Tried from a second handle
// at each event, as that process would.
TEST_F(InstallCommand, TheUpdateLockIsFreeAgainBeforeTheJavaAndOptionsSteps) {
    serve(server(), make_release("demo-5", 5, {{"a.txt", "a"}}));
    auto layout = game_folder::prepare_managed_layout(game_directory());
    ASSERT_TRUE(layout.has_value());
    std::map<std::string, std::vector<bool>> free_at;  // stage -> the lock was free, per event
    shell().set_on_event([&](const testing::ScratchShell::Event& event) {
        const auto progress = core::from_json<InstallationProgress>(event.payload);
        if (!progress) return;
        // The other process opens the game directory's root of its own.
        const auto taken =
            distribution::acquire_update_lock(tamsel::testing::held_root(layout->root));
        if (!taken) {
            EXPECT_EQ(taken.error().kind(), distribution::InstallError::Kind::AlreadyRunning);
        }
        free_at[progress->stage].push_back(taken.has_value());
    });

    const auto installed = install();
    ASSERT_TRUE(installed.has_value()) << installed.error().to_string();
    shell().set_on_event({});
    const std::map<std::string, std::vector<bool>> expected = {
        {"checking", {true}},
        {"installing", {true}},
        {"verifying", {true}},
    };
    ASSERT_FALSE(free_at["downloading"].empty());
    for (const bool free : free_at["downloading"]) EXPECT_FALSE(free);
    free_at.erase("downloading");
    EXPECT_EQ(free_at, expected);
}

TEST_F(InstallCommand, PartFilesOfAKilledInstallationAreRemovedByTheNext) {
    serve(server(), make_release("demo-6", 6, {{"a.txt", "a"}}));
    auto layout = game_folder::prepare_managed_layout(game_directory());
    ASSERT_TRUE(layout.has_value());
    // What a process killed mid-download leaves, beside a file that is not a download's.
    const auto stale =
        layout->staging_dir / (std::string(64, 'c') + "." + std::string(32, 'd') + ".part");
    std::ofstream(stale) << "half a file";
    std::ofstream(layout->staging_dir / "notes.txt") << "kept";

    const auto installed = install();
    ASSERT_TRUE(installed.has_value()) << installed.error().to_string();
    EXPECT_FALSE(stdfs::exists(stale));
    EXPECT_TRUE(stdfs::exists(layout->staging_dir / "notes.txt"));
}

// Marks a file immutable for its lifetime, so not even root can delete it (where the file
// system has the flag); false when it could not be set.
class ImmutableFile {
public:
    explicit ImmutableFile(const stdfs::path& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        int flags = 0;
        set_ = fd_ >= 0 && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0 &&
               (flags |= FS_IMMUTABLE_FL, ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0);
    }
    ~ImmutableFile() {
        int flags = 0;
        if (set_ && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            (void)::ioctl(fd_, FS_IOC_SETFLAGS, &flags);
        }
        if (fd_ >= 0) ::close(fd_);
    }
    ImmutableFile(const ImmutableFile&) = delete;
    ImmutableFile& operator=(const ImmutableFile&) = delete;
    explicit operator bool() const { return set_; }

private:
    int fd_;
    bool set_ = false;
};

// A leftover that cannot be deleted is left for a later installation: it never stops this one,
// nor keeps the sweep from the others.
TEST_F(InstallCommand, AStaleFileThatCannotBeDeletedDoesNotStopTheInstallation) {
    serve(server(), make_release("demo-6", 6, {{"a.txt", "a"}}));
    auto layout = game_folder::prepare_managed_layout(game_directory());
    ASSERT_TRUE(layout.has_value());
    const auto stuck =
        layout->staging_dir / (std::string(64, 'a') + "." + std::string(32, 'b') + ".part");
    const auto stale =
        layout->staging_dir / (std::string(64, 'c') + "." + std::string(32, 'd') + ".part");
    std::ofstream(stuck) << "held";
    std::ofstream(stale) << "half a file";
    const ImmutableFile held(stuck);
    if (!held) GTEST_SKIP() << "this file system cannot make a file immutable";

    const auto installed = install();
    ASSERT_TRUE(installed.has_value()) << installed.error().to_string();
    EXPECT_TRUE(stdfs::exists(stuck));
    EXPECT_FALSE(stdfs::exists(stale));
}

TEST_F(InstallCommand, FailuresBecomeTheirLauncherErrors) {
    const auto release = make_release("demo-5", 5, {{"mods/x.jar", "xxxx"}});
    const auto& file = file_at(release, "mods/x.jar");
    struct Case {
        const char* name;
        std::vector<std::pair<devnet::RouteKey, int>> statuses;  // answered every time
        std::string error;
    };
    const Case cases[] = {
        {"a refused release request",
         {{{"GET", apex, descriptor_path()}, 403}},
         "TMS-API-0003: API returned an invalid response"},
        {"an unavailable API",
         {{{"GET", apex, descriptor_path()}, 503}},
         "TMS-API-0503: authentication service is temporarily unavailable"},
        {"a file unavailable on both routes",
         {{{"GET", apex, file_path(file)}, 503}, {{"GET", release_host, mirror_path(file)}, 503}},
         "TMS-INSTALL-0104: artifact download transport failed (path=mods/x.jar, host=" +
             release_host + ", reason=http-503)"},
        {"a file that is not there",
         {{{"GET", apex, file_path(file)}, 404}},
         "TMS-INSTALL-0104: artifact download transport failed (path=mods/x.jar, host=" + apex +
             ", reason=unexpected-response)"},
    };
    serve(server(), release);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server().clear_injected();
        // Each case starts with the primary route preferred.
        stdfs::remove(route_cache());
        for (const auto& [key, status] : c.statuses) {
            server().inject(key, devnet::Response::error(status, "scripted"), 100);
        }
        const auto result = install();
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().to_string(), c.error);
        EXPECT_FALSE(cancel_installation(states().installation));
        EXPECT_EQ(part_files(), 0u);
    }
}

// What an interrupted installation left: an applying journal that names `created`, a file it had
// created in the game directory.
void leave_interrupted_transaction(const stdfs::path& game_directory, std::string_view created) {
    auto layout = game_folder::prepare_managed_layout(game_directory);
    ASSERT_TRUE(layout.has_value());
    std::ofstream(game_directory / created) << "half placed";
    distribution::InstallTransaction journal;
    journal.id = std::string(32, 'e');
    journal.releaseId = "demo-0";
    journal.entries.push_back({std::string(created), false});
    const auto text = distribution::serialize_transaction(journal);
    ASSERT_TRUE(text.has_value());
    std::ofstream(distribution::transaction_journal_path(layout->managed_dir)) << *text;
}

// A cancel that comes while the release is fetched stops the installation once the update lock is
// held and the recovery has run, before any download: also when the release has no file at all,
// so that no download would ever look at the flag.
TEST_F(InstallCommand, ACancelDuringTheReleaseFetchStopsAfterTheRecoveryBeforeAnyDownload) {
    ServedRelease without_files{{}, tamsel::testing::manifest_header("demo-12", 12), {}};
    without_files.documents = tamsel::testing::sign_manifest(without_files.manifest);
    struct Case {
        const char* what;
        ServedRelease release;
    };
    const Case cases[] = {
        {"a release with a file", make_release("demo-8", 8, {{"a.txt", "a"}})},
        {"a release without files", without_files},
    };
    const auto journal = distribution::transaction_journal_path(game_directory() / ".tamsel");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        serve(server(), c.release);
        server().clear_requests();
        const auto events_before = shell().events().size();
        leave_interrupted_transaction(game_directory(), "half.txt");
        ASSERT_TRUE(stdfs::exists(journal));
        // The descriptor is being fetched when the page asks the installation to stop.
        std::atomic<bool> answered{false};
        server().inject({"GET", apex, descriptor_path()}, [&](const devnet::Request& request) {
            answered.store(cancel_installation(states().installation));
            return server().route_answer(request);
        });

        const auto result = install();
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().to_string(), "TMS-INSTALL-0003: installation was cancelled");
        EXPECT_TRUE(answered.load());
        // The recovery ran first: the interrupted transaction is rolled back.
        EXPECT_FALSE(stdfs::exists(journal));
        EXPECT_FALSE(stdfs::exists(game_directory() / "half.txt"));
        EXPECT_EQ(file_requests(server()), 0u);
        EXPECT_FALSE(stdfs::exists(game_directory() / ".tamsel" / "managed-state.json"));
        EXPECT_EQ(shell().events().size(), events_before + 1);  // "checking" alone
        EXPECT_FALSE(cancel_installation(states().installation));
    }
}

// Beside "options.txt" and beside a journal entry the files are the player's: one shaped like a
// writer's temporary, and even a temporary that a killed write left there, survive the recovery
// and the installation. Inside ".tamsel" nothing is the player's: what killed writes of the
// journal, the state, the saved documents and "active.json" left is removed.
TEST_F(InstallCommand, OnlyTheLaunchersFolderIsSweptOfTemporaries) {
    serve(server(), make_release("demo-6", 6, {{"mods/one.jar", "one"}}));
    stdfs::create_directories(game_directory() / "mods");
    leave_interrupted_transaction(game_directory(), "mods/one.jar");
    const std::map<std::string, std::string> players = {
        {".options.txt.backup", "the player's copy"},
        {".options.txt.AbCdEf", "fov:0.5\nresou"},
        {"mods/.one.jar.backup", "the player's copy"},
        {"mods/.one.jar.GhIjKl", "on"},
    };
    const std::vector<std::string> launchers = {
        ".tamsel/.install-transaction.json.MnOpQr", ".tamsel/.managed-state.json.StUvWx",
        ".tamsel/.release-manifest.json.YzAbCd",    ".tamsel/.release-manifest.sig.json.EfGhIj",
        ".tamsel/java/.active.json.KlMnOp",
    };
    stdfs::create_directories(game_directory() / ".tamsel" / "java");
    for (const auto& [name, content] : players) std::ofstream(game_directory() / name) << content;
    for (const auto& name : launchers) std::ofstream(game_directory() / name) << "{\"sch";

    const auto installed = install();
    ASSERT_TRUE(installed.has_value()) << installed.error().to_string();
    EXPECT_EQ(tamsel::testing::read_file(game_directory() / "mods" / "one.jar"), "one");
    EXPECT_FALSE(
        stdfs::exists(distribution::transaction_journal_path(game_directory() / ".tamsel")));
    for (const auto& [name, content] : players) {
        EXPECT_EQ(tamsel::testing::read_file(game_directory() / name), content) << name;
    }
    for (const auto& name : launchers) EXPECT_FALSE(stdfs::exists(game_directory() / name)) << name;
}

// A managed folder made a link to a folder outside the game directory is refused by the space
// estimate, before any file is fetched: the folder it leads to is left as it was, and the next
// installation, once the link is gone, succeeds.
TEST_F(InstallCommand, ALinkedManagedFolderIsRefusedBeforeAnyDownload) {
    serve(server(), make_release("demo-13", 13,
                                 {{"config/a.txt", "a"},
                                  {"mods/x.jar", "xxxx"},
                                  {"assets/objects/00/object.bin", "object"}}));
    for (const std::string level : {"mods", "config", "assets", "assets/objects"}) {
        SCOPED_TRACE(level);
        server().clear_requests();
        const TempDir elsewhere;
        elsewhere.write("x.jar", "outside x");
        elsewhere.write("a.txt", "outside a");
        elsewhere.write("00/object.bin", "outside object");
        elsewhere.write("objects/00/object.bin", "outside object");
        stdfs::create_directories(game_directory());
        if (auto none = tamsel::testing::link_folder(game_directory(), level, elsewhere.path())) {
            GTEST_SKIP() << *none;
        }
        const auto outside = tamsel::testing::tree_snapshot(elsewhere.path());

        const auto result = install();
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().to_string(),
                  "TMS-INSTALL-0101: managed game directory or filesystem is unsafe");
        EXPECT_EQ(file_requests(server()), 0u);
        EXPECT_EQ(part_files(), 0u);
        EXPECT_EQ(tamsel::testing::tree_snapshot(elsewhere.path()), outside);
        EXPECT_FALSE(cancel_installation(states().installation));
        stdfs::remove(game_directory() / tamsel::testing::utf8_path(level));
    }
    const auto installed = install();
    ASSERT_TRUE(installed.has_value()) << installed.error().to_string();
    EXPECT_EQ(tamsel::testing::read_file(game_directory() / "mods" / "x.jar"), "xxxx");
}

// The game directory's root is opened once, before the release is asked for: the folder above it
// swapped then for a link to another game directory (made ready for an installation) changes
// nothing, every file, the state, the runtime and the options land in the first directory, by
// whatever name it has now, and nothing in the other.
TEST_F(InstallCommand, TheFolderAboveTheGameDirectorySwappedMidInstallationLeavesItWhole) {
    const auto release = make_release(
        "demo-15", 15,
        {{"config/options.json", "{\"a\":1}"}, {"mods/one.jar", std::string(70'000, 'm')}});
    serve(server(), release);
    const TempDir places;
    const auto place = places.path() / "place";
    const auto moved = places.path() / "moved";
    const auto decoy = places.path() / "decoy";
    auto saved = settings::default_launcher_settings(settings::total_memory_mib());
    saved.gameDirectory = (place / "game").string();
    const auto settings_path = settings::settings_file_path(shell().app_data_environment());
    ASSERT_TRUE(settings_path.has_value());
    ASSERT_TRUE(settings::write_settings_file(*settings_path, saved).has_value());
    stdfs::create_directories(place / "game");
    ASSERT_TRUE(game_folder::prepare_managed_layout(decoy / "game").has_value());
    const auto decoy_before = tamsel::testing::tree_snapshot(decoy);

    auto with = environment();
    bool swapped = false;
    with.build_client = [&swapped, &place, &moved, &decoy, build = with.build_client]() {
        if (!swapped) {
            stdfs::rename(place, moved);
            stdfs::create_directory_symlink(decoy, place);
            swapped = true;
        }
        return build();
    };
    const auto installed = install(with);
    ASSERT_TRUE(swapped);
    ASSERT_TRUE(installed.has_value()) << installed.error().to_string();
    EXPECT_EQ(*installed, (InstallResult{"demo-15", 15}));

    const auto game = moved / "game";
    for (const auto& file : release.manifest.files) {
        if (file.category != manifest::FileCategory::Client) continue;
        EXPECT_EQ(tamsel::testing::read_file(game / file.path), release.contents.at(file.path))
            << file.path;
    }
    EXPECT_TRUE(stdfs::is_regular_file(game / ".tamsel" / distribution::managed_state_file_name));
    EXPECT_TRUE(stdfs::is_regular_file(game / ".tamsel" / "release-manifest.json"));
    EXPECT_TRUE(stdfs::is_regular_file(game / ".tamsel" / "java" / "active.json"));
    EXPECT_NE(tamsel::testing::read_file(game / "options.txt").find("resourcePacks:"),
              std::string::npos);
    EXPECT_EQ(tamsel::testing::tree_snapshot(decoy), decoy_before);
}

// A state the launcher could not read back (here one byte over its readers' limit, as a sparse
// file) is refused before any file is fetched, and the state is left as it was.
TEST_F(InstallCommand, AStateOverItsLimitIsRefusedBeforeAnyDownload) {
    serve(server(), make_release("demo-14", 14, {{"mods/x.jar", "xxxx"}}));
    const auto state = game_directory() / ".tamsel" / distribution::managed_state_file_name;
    stdfs::create_directories(state.parent_path());
    std::ofstream(state) << "{";
    stdfs::resize_file(state, distribution::managed_state_max_bytes + 1);

    const auto result = install();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().to_string(),
              "TMS-INSTALL-0106: managed installation state or recovery failed");
    EXPECT_EQ(file_requests(server()), 0u);
    EXPECT_EQ(part_files(), 0u);
    EXPECT_EQ(stdfs::file_size(state), distribution::managed_state_max_bytes + 1);
    EXPECT_FALSE(stdfs::exists(game_directory() / "mods" / "x.jar"));
    EXPECT_FALSE(cancel_installation(states().installation));
}

// The saved documents only serve a later offline launch: a save that fails leaves the
// installation's answer alone.
TEST_F(InstallCommand, ReleaseDocumentsThatCannotBeSavedDoNotFailTheInstallation) {
    serve(server(), make_release("demo-9", 9, {{"a.txt", "a"}}));
    // A folder where the manifest's copy goes: no file can be renamed over it.
    const auto managed = game_directory() / ".tamsel";
    stdfs::create_directories(managed / "release-manifest.json" / "in-the-way");

    const auto installed = install();
    ASSERT_TRUE(installed.has_value()) << installed.error().to_string();
    EXPECT_EQ(*installed, (InstallResult{"demo-9", 9}));
    EXPECT_TRUE(stdfs::is_directory(managed / "release-manifest.json"));
    EXPECT_FALSE(stdfs::exists(managed / "release-manifest.sig.json"));
    EXPECT_EQ(stages(events()),
              (std::vector<std::string>{"checking", "downloading", "installing", "verifying"}));
}

// The exact text the shell sends for each event, members in their order and the ones a stage
// does not fill as null.
TEST_F(InstallCommand, EventPayloadsAreSentInTheirExactForm) {
    serve(server(), make_release("demo-10", 10, {{"a.txt", "a"}}));
    ASSERT_TRUE(install().has_value());
    const auto emitted = shell().events();
    ASSERT_GE(emitted.size(), 4u);
    const auto text = [](const core::JsonValue& payload) {
        return core::write_json_compact(payload).value_or("(not JSON)");
    };
    struct Case {
        const char* what;
        std::string sent;
        std::string_view expected;
    };
    const Case cases[] = {
        {"checking", text(emitted.front().payload),
         R"({"stage":"checking","progress":0,"receivedBytes":0,"totalBytes":0,"currentPath":null,"attempt":null})"},
        {"installing", text(emitted[emitted.size() - 2].payload),
         R"({"stage":"installing","progress":92,"receivedBytes":0,"totalBytes":0,"currentPath":null,"attempt":null})"},
        {"verifying", text(emitted.back().payload),
         R"({"stage":"verifying","progress":99,"receivedBytes":0,"totalBytes":0,"currentPath":null,"attempt":null})"},
        {"downloading",
         text(core::to_json(
             downloading_progress(distribution::ProgressUpdate{"mods/a.jar", 50, 100, 2}))),
         R"({"stage":"downloading","progress":45,"receivedBytes":50,"totalBytes":100,"currentPath":"mods/a.jar","attempt":2})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.sent, c.expected) << c.what;
}

// A shell whose page refuses the events of one stage and takes every other; `downloading_seen`
// is set at the first "downloading" event, taken or refused.
class RefusingShell final : public ShellHandle {
public:
    RefusingShell(const stdfs::path& data_home, std::string refused,
                  std::atomic<bool>& downloading_seen)
        : environment_(tamsel::testing::user_data_at(data_home)),
          refused_(std::move(refused)),
          downloading_seen_(downloading_seen) {}

    std::expected<void, std::string> emit(std::string_view, core::JsonValue payload) override {
        const core::JsonValue* stage = payload.find("stage");
        const std::string name = stage != nullptr && stage->is_string() ? stage->as_string() : "";
        if (name == "downloading") downloading_seen_.store(true);
        if (name == refused_) return std::unexpected(std::string("the page is gone"));
        std::lock_guard lock(lock_);
        if (stages_.empty() || stages_.back() != name) stages_.push_back(name);
        return {};
    }
    settings::AppDataEnvironment app_data_environment() const override { return environment_; }

    std::vector<std::string> stages() const {
        std::lock_guard lock(lock_);
        return stages_;
    }

private:
    settings::AppDataEnvironment environment_;
    std::string refused_;
    std::atomic<bool>& downloading_seen_;
    mutable std::mutex lock_;
    std::vector<std::string> stages_;
};

TEST_F(InstallCommand, AFailedStageEventEndsTheInstallationAndAFailedDownloadingEventDoesNot) {
    const auto release =
        make_release("demo-11", 11, {{"a.txt", "a"}, {"zz/held.txt", std::string(5000, 'h')}});
    serve(server(), release);
    // The last file's answer waits until a "downloading" event has been tried, so the downloads
    // are still running when the first one fails.
    std::atomic<bool> downloading_seen{false};
    const auto& held = file_at(release, "zz/held.txt");
    server().route({"GET", apex, file_path(held)}, [&](const devnet::Request& request) {
        while (!downloading_seen.load()) {
            if (request.wait_unless_stopped(std::chrono::milliseconds(1))) break;
        }
        return devnet::Answer(devnet::Response::bytes(release.contents.at("zz/held.txt")));
    });
    const std::string failed = "TMS-INSTALL-0001: installation operation failed";
    struct Case {
        std::string refused;
        std::optional<std::string> error;
        std::vector<std::string> taken;
    };
    const Case cases[] = {
        {"downloading", std::nullopt, {"checking", "installing", "verifying"}},
        {"installing", failed, {"checking", "downloading"}},
        {"verifying", failed, {"checking", "downloading", "installing"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refused);
        downloading_seen.store(false);
        const TempDir data_home;
        RefusingShell refusing(data_home.path(), c.refused, downloading_seen);
        std::optional<std::expected<InstallResult, CommandError>> result;
        tamsel::testing::run_bounded(
            [&] { result = install_current_beta(refusing, states().installation, environment()); },
            "an installation");
        ASSERT_TRUE(result.has_value());
        if (c.error) {
            ASSERT_FALSE(result->has_value());
            EXPECT_EQ(result->error().to_string(), *c.error);
        } else {
            ASSERT_TRUE(result->has_value()) << result->error().to_string();
            EXPECT_EQ(**result, (InstallResult{"demo-11", 11}));
        }
        EXPECT_EQ(refusing.stages(), c.taken);
        // Whatever the page missed, the release was applied before "installing" was sent.
        const auto game = testing::app_data_below(data_home.path()) / "game";
        EXPECT_EQ(tamsel::testing::read_file(game / "zz" / "held.txt"),
                  release.contents.at("zz/held.txt"));
        // A failed stage event ends the command at once: "options.txt" comes after "verifying".
        EXPECT_EQ(stdfs::exists(game / "options.txt"), !c.error.has_value());
        EXPECT_FALSE(cancel_installation(states().installation));
    }
}

// Rewriting the game's options is the installation's last step; an options file that cannot be
// replaced fails it as a settings save, leaves what stood there and frees the slot.
TEST_F(InstallCommand, AnOptionsFileThatCannotBeRewrittenFailsTheInstallation) {
    serve(server(), make_release("demo-4", 4, {{"mods/a.jar", "aaaa"}}));
    const auto options = game_directory() / "options.txt";
    for (const auto& row : testing::options_obstacles()) {
        SCOPED_TRACE(row.name);
        stdfs::create_directories(game_directory());
        stdfs::remove_all(options);
        ASSERT_TRUE(row.make(options));
        const auto result = install();
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().to_string(), "TMS-NATIVE-0005: settings could not be saved");
        EXPECT_EQ(stdfs::symlink_status(options).type(), row.kept);
        EXPECT_FALSE(cancel_installation(states().installation));
    }
    stdfs::remove_all(options);
    const auto installed = install();
    ASSERT_TRUE(installed.has_value()) << installed.error().to_string();
    EXPECT_TRUE(stdfs::is_regular_file(stdfs::symlink_status(options)));
}

// A shell that cannot send events.
class MuteShell final : public ShellHandle {
public:
    explicit MuteShell(const stdfs::path& data_home)
        : environment_(tamsel::testing::user_data_at(data_home)) {}
    std::expected<void, std::string> emit(std::string_view, core::JsonValue) override {
        return std::unexpected(std::string("the page is gone"));
    }
    settings::AppDataEnvironment app_data_environment() const override { return environment_; }

private:
    settings::AppDataEnvironment environment_;
};

TEST(InstallCommandEvents, AFailedCheckingEventEndsTheInstallationAndEmptiesTheSlot) {
    TempDir data_home;
    MuteShell shell(data_home.path());
    InstallationState installation;
    GameState game;
    const auto result = install_current_beta(shell, installation, game);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().to_string(), "TMS-INSTALL-0001: installation operation failed");
    EXPECT_FALSE(cancel_installation(installation));
}

TEST(InstallCommandEvents, DownloadingProgressIsNinetyPartsOfTheTotal) {
    struct Case {
        std::uint64_t received;
        std::uint64_t total;
        std::uint8_t progress;
    };
    const Case cases[] = {
        {0, 0, 90},
        {0, 100, 0},
        {50, 100, 45},
        {99, 100, 89},
        {100, 100, 90},
        {std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max(), 1},
    };
    for (const auto& c : cases) {
        const auto event =
            downloading_progress(distribution::ProgressUpdate{"a", c.received, c.total, 2});
        EXPECT_EQ(event.progress, c.progress) << c.received << "/" << c.total;
        EXPECT_EQ(event.stage, "downloading");
        EXPECT_EQ(event.attempt, std::optional<std::uint8_t>(2));
    }
}

}  // namespace
}  // namespace tamsel::commands

#endif
