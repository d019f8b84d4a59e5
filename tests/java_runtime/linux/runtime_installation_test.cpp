#include "java_runtime/runtime_installation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "game_folder/managed_layout.hpp"
#include "platform/fs.hpp"
#include "platform/locked_folder.hpp"
#include "platform/os_error.hpp"
#include "runtime_fixture.hpp"
#include "support/deep_tree.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::java_runtime {
namespace {

namespace fs = std::filesystem;
using distribution::InstallError;
using game_folder::FolderError;
using Kind = JavaRuntimeError::Kind;
using manifest::FileCategory;
using manifest::ManifestFile;
using tamsel::testing::TempDir;

using testing::Game;
using testing::runtime_entries;
using testing::stand_in_expected;

const std::string runtime_id = testing::host_runtime_id();
const std::string active_record = testing::active_record();

TEST(EnsureJavaRuntime, InstallsProvesAndRecordsTheReleasesRuntimeOnce) {
    const auto expected = stand_in_expected();
    Game game;
    const auto installed = game.ensure(expected);
    ASSERT_TRUE(installed) << installed.error().to_string();
    EXPECT_EQ(tamsel::testing::read_file(game.store() / "active.json"), active_record);
    const auto java = game.store() / "runtimes" / runtime_id / "bin" / "java";
    EXPECT_EQ(fs::status(java).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_TRUE(game.staging().empty());

    // Proven again, it is left as it is.
    const auto before = platform::own_attributes(java);
    ASSERT_TRUE(game.ensure(expected));
    const auto after = platform::own_attributes(java);
    ASSERT_TRUE(before && after);
    EXPECT_TRUE(after->same_node(*before));
    EXPECT_EQ(after->changed, before->changed);
    EXPECT_TRUE(game.staging().empty());
}

// Every refusal names its cause and leaves no staged runtime and no installed one.
TEST(EnsureJavaRuntime, EachRefusalLeavesNothingStaged) {
    const auto expected = stand_in_expected();
    auto other_pins = expected;
    other_pins.pins[0].sha256 = std::string(64, '0');
    auto no_pins = expected;
    no_pins.pins.clear();
    struct Case {
        std::string what;
        std::function<Game()> game;
        const ExpectedJavaRuntime* expected;
        Kind kind;
    };
    std::vector<Case> cases = {
        {"the archive listed as a client file",
         [] { return Game(runtime_entries(), FileCategory::Client); }, &expected,
         Kind::ArchiveNotVerified},
        {"the archive missing from the store",
         [] { return Game(runtime_entries(), FileCategory::Java, false); }, &expected,
         Kind::Install},
        {"no legal folder", [] { return Game(runtime_entries({}, false)); }, &expected,
         Kind::InvalidMetadata},
        {"a self-check that exits with 1", [] { return Game(runtime_entries("exit-1")); },
         &expected, Kind::SelfCheckFailed},
        {"a self-check that names another version",
         [] { return Game(runtime_entries("wrong-version")); }, &expected, Kind::SelfCheckFailed},
        {"main files that are not the pinned ones", [] { return Game(); }, &other_pins,
         Kind::PublisherSignature},
        {"a build without pins", [] { return Game(); }, &no_pins, Kind::UnsupportedPlatform},
    };
    // The release file must name the very version and build expected; the stand-in's banner
    // still does, so nothing but that comparison refuses these.
    const struct {
        const char* java_version;
        const char* implementor_version;
    } other_versions[] = {
        {"21.0.10", "Temurin-21.0.11+10"},   {"21.0.11.1", "Temurin-21.0.11+10"},
        {"21", "Temurin-21.0.11+10"},        {"21.0.11+11", "Temurin-21.0.11+10"},
        {"21.0.11", "Temurin-21.0.11+11"},   {"21.0.11", "Temurin-21.0.11+1"},
        {"21.0.11", "Temurin-21.0.11+10.1"}, {"21.0.11", "21.0.11+10"},
    };
    for (const auto& other : other_versions) {
        const std::string release =
            testing::release_naming(other.java_version, other.implementor_version);
        cases.push_back({"a release file naming " + release,
                         [release] { return Game(runtime_entries({}, true, release)); }, &expected,
                         Kind::UnexpectedRuntime});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Game game = c.game();
        const auto installed = game.ensure(*c.expected);
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error().kind(), c.kind) << installed.error().to_string();
        EXPECT_TRUE(game.staging().empty());
        EXPECT_TRUE(tamsel::testing::names_in(game.store() / "runtimes").empty());
        EXPECT_FALSE(fs::exists(game.store() / "active.json"));
    }
}

TEST(EnsureJavaRuntime, ARuntimeFolderThatNoLongerProvesItselfIsReplaced) {
    const auto expected = stand_in_expected();
    Game game;
    ASSERT_TRUE(game.ensure(expected));
    // Its record gone, as when the launcher ended between the move and the record, and killed
    // while writing it: the record's temporary file is left.
    fs::remove(game.store() / "active.json");
    std::ofstream(game.store() / "runtimes" / runtime_id / "leftover") << "x";
    std::ofstream(game.store() / ".active.json.AbCdEf") << "{\"schema\":";

    const auto installed = game.ensure(expected);
    ASSERT_TRUE(installed) << installed.error().to_string();
    EXPECT_FALSE(fs::exists(game.store() / "runtimes" / runtime_id / "leftover"));
    EXPECT_EQ(tamsel::testing::read_file(game.store() / "active.json"), active_record);
    EXPECT_TRUE(game.staging().empty());
    EXPECT_EQ(tamsel::testing::names_in(game.store()),
              (std::vector<std::string>{"active.json", "runtimes", "staging"}));
}

// Only a proof that shows the folder bad lets a new copy take its place, and never while a game
// runs from it: otherwise the proof's failure is the answer and the folder stays for the next
// installation to prove again.
TEST(EnsureJavaRuntime, ARuntimeIsReplacedOnlyWhenItsProofShowsItBadAndNoGameRunsFromIt) {
    using namespace std::chrono_literals;
    const auto expected = stand_in_expected();
    Game game;
    ASSERT_TRUE(game.ensure(expected));
    const auto mode = game.store() / "runtimes" / runtime_id / "bin" / "stand-in-mode";
    struct Case {
        const char* what;
        const char* mode;
        SelfCheckLimits limits;
        bool in_use;
        std::optional<Kind> kept_with;  // nullopt: replaced
        SelfCheckRun run = platform::run_captured;
    };
    // No self-check can be started or watched: the folder's own answer is never heard.
    const auto failing = [](platform::CaptureError::Kind kind, int code) -> SelfCheckRun {
        return [kind, code](platform::ChildCommand, const platform::CaptureLimits&)
                   -> std::expected<platform::CapturedRun, platform::CaptureError> {
            return std::unexpected(platform::CaptureError{kind, platform::os_error(code)});
        };
    };
    const Case cases[] = {
        {"a self-check that runs out of time", "hang", SelfCheckLimits{.deadline = 300ms}, false,
         Kind::SelfCheckTimeout},
        {"a failed self-check while a game runs from it",
         "exit-1",
         {},
         true,
         Kind::SelfCheckFailed},
        {"a self-check that could not be started",
         "exit-1",
         {},
         false,
         Kind::SelfCheckFailed,
         failing(platform::CaptureError::Kind::Start, EAGAIN)},
        {"a self-check whose end could not be asked after",
         "exit-1",
         {},
         false,
         Kind::SelfCheckFailed,
         failing(platform::CaptureError::Kind::Wait, ECHILD)},
        {"a failed self-check", "exit-1", {}, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(mode) << c.mode;
        const auto ensured = game.ensure(
            expected, c.limits, [&] { return c.in_use; }, platform::rename_no_replace, c.run);
        if (c.kept_with) {
            ASSERT_FALSE(ensured);
            EXPECT_EQ(ensured.error().kind(), *c.kept_with) << ensured.error().to_string();
            EXPECT_TRUE(fs::exists(mode));
        } else {
            ASSERT_TRUE(ensured) << ensured.error().to_string();
            EXPECT_FALSE(fs::exists(mode));
        }
        EXPECT_EQ(tamsel::testing::read_file(game.store() / "active.json"), active_record);
        EXPECT_TRUE(game.staging().empty());
    }
}

TEST(ShowsRuntimeFolderBad, OnlyFailuresThatProveTheFolderWrong) {
    const struct {
        JavaRuntimeError failure;
        bool bad;
    } cases[] = {
        {JavaRuntimeError::invalid_metadata(), true},
        {JavaRuntimeError::unexpected_runtime(), true},
        {JavaRuntimeError::publisher_signature(), true},
        {JavaRuntimeError::self_check_failed(), true},
        {JavaRuntimeError::filesystem({platform::IoErrorKind::NotFound, 2, {}}), true},
        {JavaRuntimeError::self_check_timeout(), false},
        {JavaRuntimeError::self_check_not_run(), false},
        {JavaRuntimeError::filesystem({platform::IoErrorKind::PermissionDenied, 13, {}}), false},
        {JavaRuntimeError::folder(FolderError::unsafe_path()), false},
        {JavaRuntimeError::install(InstallError::artifact_missing()), false},
        {JavaRuntimeError::unsupported_platform(), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shows_runtime_folder_bad(c.failure), c.bad) << c.failure.to_string();
    }
}

TEST(StagingName, FreshNamesHaveTheFormAndNothingElseDoes) {
    const std::string hex(32, 'a');
    for (const auto& name : {fresh_staging_name(runtime_id), fresh_staging_name(runtime_id),
                             fresh_staging_name("temurin-17.0.9-9-linux-x64"),
                             "abcdefgh." + std::string("0123456789abcdef0123456789abcdef")}) {
        EXPECT_TRUE(is_staging_name(name)) << name;
    }
    for (const auto& name : {
             runtime_id,                               // a runtime's own folder name
             runtime_id + "." + std::string(32, 'A'),  // upper-case digits
             runtime_id + "." + std::string(31, 'a'),  // one digit short
             runtime_id + "." + std::string(33, 'a'),  // one too many
             runtime_id + "-" + hex,                   // no "." before them
             runtime_id + "." + hex + ".part",         // something after them
             "Temurin-21.0.11-10-linux-x64." + hex,    // not a runtime identifier
             "short." + hex,                           // too short an identifier
             "." + hex,
             hex,
             std::string(),
         }) {
        EXPECT_FALSE(is_staging_name(name)) << name;
    }
}

// A killed installation leaves its staging folder unlocked: the next installation removes it,
// whether it installs or finds its runtime proven, and leaves alone a folder another installation
// is filling (locked), a link of that name form and what it points to, and entries of other
// forms.
TEST(EnsureJavaRuntime, RemovesStagingFoldersThatKilledInstallationsLeftAndNothingElse) {
    const auto expected = stand_in_expected();
    Game game;
    const auto staging = game.paths().staging;
    const auto killed_name = fresh_staging_name(runtime_id);
    testing::make_runtime(staging / killed_name);
    const auto older_name = fresh_staging_name("temurin-17.0.9-9-linux-x64");
    fs::create_directories(staging / older_name / "bin");
    const auto live_name = fresh_staging_name(runtime_id);
    fs::create_directory(staging / live_name);
    auto live = platform::Directory::open(staging / live_name);
    ASSERT_TRUE(live);
    ASSERT_EQ(platform::try_lock_exclusive(*live), platform::LockAttempt::Acquired);
    TempDir elsewhere;
    testing::make_runtime(elsewhere / "runtime");
    const auto link_name = fresh_staging_name(runtime_id);
    fs::create_directory_symlink(elsewhere / "runtime", staging / link_name);
    const auto file_name = fresh_staging_name(runtime_id);
    std::ofstream(staging / file_name) << "not a folder";
    fs::create_directories(staging / "notes" / "kept");

    const auto installed = game.ensure(expected);
    ASSERT_TRUE(installed) << installed.error().to_string();
    std::vector<std::string> left = {live_name, link_name, file_name, "notes"};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(game.staging(), left);
    EXPECT_EQ(tamsel::testing::names_in(elsewhere / "runtime"),
              (std::vector<std::string>{"bin", "legal", "lib", "release"}));
    EXPECT_TRUE(fs::is_directory(staging / "notes" / "kept"));

    // Its installation over, the other one's folder is abandoned too; and a runtime proven again
    // still clears what a kill left.
    live = platform::Directory();
    testing::make_runtime(staging / killed_name);
    ASSERT_TRUE(game.ensure(expected));
    left = {link_name, file_name, "notes"};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(game.staging(), left);
    EXPECT_EQ(tamsel::testing::names_in(elsewhere / "runtime"),
              (std::vector<std::string>{"bin", "legal", "lib", "release"}));
}

// A deep staging folder goes like any other, on little stack and with few descriptors, whether a
// killed installation left it or the archive just extracted into it was refused, and the
// installation goes on.
TEST(EnsureJavaRuntime, ADeepStagingFolderIsRemoved) {
    const auto expected = stand_in_expected();
    const std::string deep_entry = [] {
        std::string name = "jdk-21.0.11+10/";
        for (std::size_t i = 0; i < tamsel::testing::levels_past_descriptors; ++i) name += "d/";
        return name;
    }();
    auto refused_entries = runtime_entries({}, false);
    refused_entries.push_back(tamsel::testing::zip_folder_entry(deep_entry));
    const struct {
        const char* what;
        std::vector<tamsel::testing::ZipEntry> entries;
        bool abandoned;
        std::optional<Kind> refusal;
    } rows[] = {
        {"left by a killed installation", runtime_entries(), true, std::nullopt},
        {"of a refused archive with one deep entry", refused_entries, false, Kind::InvalidMetadata},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const Game game(row.entries);
        if (row.abandoned) {
            const auto killed = game.paths().staging / fresh_staging_name(runtime_id);
            fs::create_directory(killed);
            tamsel::testing::make_deep_tree(killed, tamsel::testing::levels_past_descriptors);
        }
        const auto answered = tamsel::testing::outcome_in_child(
            [&] {
                const auto installed = game.ensure(expected);
                if (!installed) std::fprintf(stderr, "%s\n", installed.error().to_string().c_str());
                return row.refusal ? !installed && installed.error().kind() == *row.refusal
                                   : installed.has_value();
            },
            tamsel::testing::tight_limits);
        EXPECT_EQ(answered, "succeeded");
        EXPECT_TRUE(game.staging().empty());
        EXPECT_EQ(fs::exists(game.store() / "active.json"), !row.refusal);
    }
}

// From its creation until it is moved into place, an installation's staging folder is locked:
// another installation's sweep leaves it alone.
TEST(PrepareRuntimeInstall, TheStagingFolderIsLockedUntilItIsMovedIntoPlace) {
    const auto expected = stand_in_expected();
    const Game game;
    const auto paths = game.paths();
    const auto locked = [](const fs::path& folder) {
        auto opened = platform::Directory::open(folder);
        EXPECT_TRUE(opened) << folder;
        return opened && platform::try_lock_exclusive(*opened) == platform::LockAttempt::Busy;
    };

    auto guard = game.prepare();
    ASSERT_TRUE(guard) << guard.error().to_string();
    const auto staged_dir = guard->staging_dir();
    EXPECT_EQ(staged_dir.parent_path(), paths.staging);
    EXPECT_TRUE(is_staging_name(staged_dir.filename().string()));
    EXPECT_EQ(guard->staging_name(), staged_dir.filename().string());
    EXPECT_TRUE(locked(staged_dir));
    EXPECT_EQ(remove_abandoned_staging(game.held()), 0u);

    auto staged = read_staged_release(std::move(*guard), host_runtime_profile());
    ASSERT_TRUE(staged) << staged.error().to_string();
    auto verified = verify_staged_runtime(std::move(*staged), expected);
    ASSERT_TRUE(verified) << verified.error().to_string();
    EXPECT_TRUE(locked(staged_dir));
    EXPECT_EQ(remove_abandoned_staging(game.held()), 0u);
    EXPECT_EQ(game.staging(), (std::vector<std::string>{staged_dir.filename().string()}));

    const auto committed = commit_runtime(std::move(*verified), host_runtime_profile());
    ASSERT_TRUE(committed) << committed.error().to_string();
    EXPECT_TRUE(game.staging().empty());
}

TEST(PrepareRuntimeInstall, RefusesBeforeStaging) {
    const Game game;
    const auto paths = game.paths();
    const auto refused = [&](std::string_view id, std::span<const ManifestFile> files) {
        auto guard = prepare_runtime_install(game.held(), paths, game.layout(), files,
                                             runtime_archive_path, id);
        EXPECT_TRUE(game.staging().empty());
        return guard ? std::optional<Kind>() : std::optional(guard.error().kind());
    };
    EXPECT_EQ(refused("Temurin-21.0.11-10-linux-x64", game.files()), Kind::InvalidRuntimeId);
    EXPECT_EQ(refused(runtime_id, {}), Kind::ArchiveNotVerified);
    // Anything at the runtime's name, a plain file too.
    std::ofstream(paths.runtimes / runtime_id) << "in the way";
    EXPECT_EQ(refused(runtime_id, game.files()), Kind::AlreadyExists);
}

// Where runtimes are proven by signature, a thumbprint text that names no certificate makes the
// staged runtime unexpected before any signature is asked for; an empty one (a build that proves
// nothing) and a good one reach the signature check of the profile's main files (put in the staged
// folder beside the stand-in's), which Linux does not have. Either way the staging folder goes.
TEST(VerifyStagedRuntime, ChecksTheThumbprintTextWhereRuntimesAreSigned) {
    struct Row {
        const char* what;
        std::string thumbprint;
        Kind kind;
    };
    const Row rows[] = {
        {"64 digits", std::string(64, 'a'), Kind::UnsupportedPlatform},
        {"64 upper-case digits", std::string(64, 'A'), Kind::UnsupportedPlatform},
        {"empty", "", Kind::UnsupportedPlatform},
        {"63 digits", std::string(63, 'a'), Kind::UnexpectedRuntime},
        {"31 bytes", std::string(62, 'a'), Kind::UnexpectedRuntime},
        {"not hexadecimal", std::string(64, 'g'), Kind::UnexpectedRuntime},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const Game game;
        auto staged = game.stage(nullptr);
        ASSERT_TRUE(staged) << staged.error().to_string();
        for (const auto main_file : windows_x64_profile.main_files) {
            const auto file = staged->guard.staging_dir() / main_file;
            fs::create_directories(file.parent_path());
            std::ofstream(file, std::ios::binary) << "program";
        }
        auto expected = stand_in_expected();
        expected.profile = &windows_x64_profile;
        expected.publisherThumbprint = row.thumbprint;
        const auto verified = verify_staged_runtime(std::move(*staged), expected);
        ASSERT_FALSE(verified);
        EXPECT_EQ(verified.error().kind(), row.kind);
        EXPECT_TRUE(game.staging().empty());
    }
}

// When the record cannot be written, the moved runtime goes again: the next installation starts
// from nothing instead of finding a runtime without a record.
TEST(CommitRuntime, ARecordThatCannotBeWrittenTakesTheRuntimeAway) {
    const auto expected = stand_in_expected();
    const Game game;
    const auto paths = game.paths();
    fs::create_directories(paths.root / "active.json" / "in-the-way");

    auto verified = game.stage(&expected);
    ASSERT_TRUE(verified) << verified.error().to_string();
    const auto committed = commit_runtime(std::move(*verified), host_runtime_profile());
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().kind(), Kind::Filesystem);
    EXPECT_TRUE(tamsel::testing::names_in(paths.runtimes).empty());
    EXPECT_TRUE(game.staging().empty());
}

// Some network and FUSE file systems refuse the no-replace rename; there the runtime's folder
// moves by platform::move_unless_taken, both into place and aside.
TEST(EnsureJavaRuntime, InstallsAndReplacesWhereTheNoReplaceRenameIsRefused) {
    const auto expected = stand_in_expected();
    Game game;
    const auto installed = game.ensure(expected, {}, {}, platform::move_unless_taken);
    ASSERT_TRUE(installed) << installed.error().to_string();
    EXPECT_EQ(tamsel::testing::read_file(game.store() / "active.json"), active_record);
    EXPECT_TRUE(game.staging().empty());

    // Its record gone: the folder is moved aside and a new copy takes its place.
    fs::remove(game.store() / "active.json");
    std::ofstream(game.store() / "runtimes" / runtime_id / "leftover") << "x";
    const auto replaced = game.ensure(expected, {}, {}, platform::move_unless_taken);
    ASSERT_TRUE(replaced) << replaced.error().to_string();
    EXPECT_FALSE(fs::exists(game.store() / "runtimes" / runtime_id / "leftover"));
    EXPECT_EQ(tamsel::testing::read_file(game.store() / "active.json"), active_record);
    EXPECT_TRUE(game.staging().empty());
}

// Whatever came to stand at the runtime's name after it was found free stays as it was, and the
// staged runtime goes: with the system's rename and with the move of a volume that refuses it.
TEST(CommitRuntime, NeverMovesOverWhatCameToTheRuntimesName) {
    const auto expected = stand_in_expected();
    const struct {
        const char* what;
        std::function<void(const fs::path&)> make;
        std::vector<std::string> inside;  // the names the folder holds afterwards
    } takers[] = {
        {"an empty folder", [](const fs::path& at) { fs::create_directory(at); }, {}},
        {"a folder holding a file",
         [](const fs::path& at) {
             fs::create_directory(at);
             std::ofstream(at / "kept") << "kept";
         },
         {"kept"}},
        {"a file", [](const fs::path& at) { std::ofstream(at) << "kept"; }, {}},
        {"a dangling link",
         [](const fs::path& at) { fs::create_symlink(at.parent_path() / "nowhere", at); },
         {}},
    };
    for (const auto& move : testing::folder_moves) {
        for (const auto& taker : takers) {
            SCOPED_TRACE(std::string(move.what) + ", " + taker.what);
            const Game game;
            const auto paths = game.paths();
            auto verified = game.stage(&expected);
            ASSERT_TRUE(verified) << verified.error().to_string();

            const auto final_dir = paths.runtimes / runtime_id;
            taker.make(final_dir);
            const auto before = platform::own_attributes(final_dir);
            ASSERT_TRUE(before);
            const auto committed =
                commit_runtime(std::move(*verified), host_runtime_profile(), move.move);
            ASSERT_FALSE(committed);
            EXPECT_EQ(committed.error().kind(), Kind::Filesystem);
            ASSERT_NE(committed.error().io_error(), nullptr);
            EXPECT_EQ(committed.error().io_error()->kind, platform::IoErrorKind::AlreadyExists);

            const auto after = platform::own_attributes(final_dir);
            ASSERT_TRUE(after);
            EXPECT_TRUE(after->same_node(*before));
            EXPECT_EQ(after->type, before->type);
            if (after->is_directory()) {
                EXPECT_EQ(tamsel::testing::names_in(final_dir), taker.inside);
            } else if (after->is_regular()) {
                EXPECT_EQ(tamsel::testing::read_file(final_dir), "kept");
            }
            EXPECT_TRUE(game.staging().empty());
            EXPECT_FALSE(fs::exists(fs::symlink_status(paths.root / "active.json")));
        }
    }
}

}  // namespace
}  // namespace tamsel::java_runtime
