// The runtime store against links planted at each level of its folders, before an installation or
// a launch starts or while one runs: every step refuses with the error a link has always given
// (Install(ReparsePoint), so the command's text stays the same), and the folder the link leads to
// is left byte for byte as it was, though it holds what each step looks for.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "java_runtime/runtime_installation.hpp"
#include "java_runtime/runtime_store.hpp"
#include "platform/rename.hpp"
#include "runtime_fixture.hpp"
#include "support/links.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::java_runtime {
namespace {

namespace fs = std::filesystem;
using game_folder::FolderError;
using tamsel::testing::link_folder;
using tamsel::testing::tree_snapshot;
using tamsel::testing::TreeSnapshot;
using testing::Game;
using testing::stand_in_expected;

const std::string runtime_id = testing::host_runtime_id();
const std::string store_level(store_relative);
const std::string runtimes_level(runtimes_relative);
const std::string staging_level(staging_relative);
const std::string runtime_level = runtimes_level + "/" + runtime_id;

JavaRuntimeError link_refusal() {
    return JavaRuntimeError::folder(FolderError::unsafe_path());
}

// A folder outside the game directory that a link at any level of the store is made to stand for,
// holding what a step sent through the link would find there: a whole runtime at its top (for a
// link at a runtime's own folder), its main files by their own names (for a link at "bin", "lib"
// or "lib/server"), a runtime by its identifier and an unlocked one of the staging-name form (for
// "runtimes" and "staging"), and the store's own entries (for the store's folder).
struct Outside {
    fs::path folder;
    TreeSnapshot before;

    explicit Outside(const fs::path& at) : folder(at) {
        testing::make_runtime(folder);
        fs::copy_file(testing::stand_in_java, folder / "java");
        fs::copy_file(testing::stand_in_jvm, folder / "libjvm.so");
        fs::create_directory(folder / "server");
        fs::copy_file(testing::stand_in_jvm, folder / "server" / "libjvm.so");
        testing::make_runtime(folder / runtime_id);
        testing::make_runtime(folder / fresh_staging_name(runtime_id));
        testing::make_runtime(folder / "runtimes" / runtime_id);
        testing::make_runtime(folder / "staging" / fresh_staging_name(runtime_id));
        std::ofstream(folder / "active.json", std::ios::binary) << testing::active_record();
        std::ofstream(folder / ".active.json.AbCdEf", std::ios::binary) << "{\"schema\":";
        before = tree_snapshot(folder);
    }

    bool unchanged() const { return tree_snapshot(folder) == before; }
};

// Makes `level` (a path from the game directory) a link to the outside folder.
void plant(const Game& game, std::string_view level, const Outside& outside) {
    ASSERT_EQ(link_folder(game.game(), level, outside.folder), std::nullopt);
}

// A game directory without a runtime: the installation refuses a link at any level of the store
// (the store's folders are walked before anything else is done), and its sweep of abandoned
// staging folders never reaches the outside one of that form either.
TEST(PlantedLinks, AnInstallationRefusesALinkAtEveryLevelOfTheStore) {
    const auto expected = stand_in_expected();
    for (const auto& level : {store_level, runtimes_level, staging_level}) {
        SCOPED_TRACE(level);
        const Game game;
        const auto paths = game.paths();
        const Outside outside(game.dir() / "outside");
        plant(game, level, outside);

        const auto installed = game.ensure(expected);
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error(), link_refusal()) << installed.error().to_string();
        const auto swept = remove_abandoned_staging(game.held());
        if (level == runtimes_level) {
            EXPECT_EQ(swept, 0u);
        } else {
            ASSERT_FALSE(swept);
            EXPECT_EQ(swept.error(), link_refusal());
        }
        EXPECT_TRUE(outside.unchanged());
        EXPECT_TRUE(tamsel::testing::is_link(game.game() / tamsel::testing::utf8_path(level)));
    }
}

// An installed runtime with a link at its own folder or at a folder inside it: the launch's proof
// refuses it before any file is read through the link (the outside files would pass every check),
// and the installation keeps it as it is instead of moving it aside as a bad copy. A link at the
// store's folders is refused the same way.
TEST(PlantedLinks, TheActiveRuntimeIsRefusedAndKeptWithALinkAtAnyLevel) {
    const auto expected = stand_in_expected();
    const std::vector<std::string> levels = {
        store_level,
        runtimes_level,
        runtime_level,
        runtime_level + "/bin",
        runtime_level + "/lib",
        runtime_level + "/lib/server",
    };
    for (const auto& level : levels) {
        SCOPED_TRACE(level);
        const Game game;
        ASSERT_TRUE(game.ensure(expected));
        const auto paths = game.paths();
        const Outside outside(game.dir() / "outside");
        plant(game, level, outside);

        const auto loaded = load_active_runtime(game.held(), paths, expected);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error(), link_refusal()) << loaded.error().to_string();
        const auto ensured = game.ensure(expected);
        ASSERT_FALSE(ensured);
        EXPECT_EQ(ensured.error(), link_refusal()) << ensured.error().to_string();

        EXPECT_TRUE(outside.unchanged());
        EXPECT_TRUE(tamsel::testing::is_link(game.game() / tamsel::testing::utf8_path(level)));
        if (level != store_level) {
            EXPECT_EQ(tamsel::testing::read_file(game.store() / "active.json"),
                      testing::active_record());
        }
    }
}

// The layout and release checks of a runtime whose "bin" or "lib/server" is a link, or whose
// "legal" is: each refuses the link though the files behind it are the very ones expected.
TEST(PlantedLinks, EachCheckOfARuntimeFolderRefusesALinkOnTheWayToAFile) {
    const auto expected = stand_in_expected();
    for (const char* inside : {"bin", "lib", "lib/server", "legal"}) {
        SCOPED_TRACE(inside);
        const Game game;
        const auto paths = game.paths();
        testing::make_runtime(paths.runtimes / runtime_id);
        const Outside outside(game.dir() / "outside");
        plant(game, runtime_level + "/" + inside, outside);
        const auto place = installed_runtime_place(game.held(), paths, runtime_id);

        const auto layout = check_runtime_layout(place, *expected.profile);
        ASSERT_FALSE(layout);
        EXPECT_EQ(layout.error(), link_refusal());
        if (std::string_view(inside) != "legal") {
            const auto release = parse_release_file(place, *expected.profile);
            ASSERT_FALSE(release);
            EXPECT_EQ(release.error(), link_refusal());
            const auto trusted = verify_publisher_trust(place, expected);
            ASSERT_FALSE(trusted);
            EXPECT_EQ(trusted.error(), link_refusal());
        }
        EXPECT_TRUE(outside.unchanged());
    }
}

// The runtime's archive is unpacked into a staging folder reached from the game directory: a link
// at "staging" or at the store's folder stops it before anything is written, though the outside
// folder holds a folder of the destination's name.
TEST(PlantedLinks, TheArchiveIsNeverUnpackedThroughALink) {
    for (const auto& level : {store_level, staging_level}) {
        SCOPED_TRACE(level);
        const Game game;
        const auto paths = game.paths();
        const auto name = fresh_staging_name(runtime_id);
        const auto archive =
            game.dir().write("runtime.zip", tamsel::testing::zip_bytes(testing::runtime_entries()));
        const Outside outside(game.dir() / "outside");
        fs::create_directories(outside.folder / "staging" / name);
        fs::create_directory(outside.folder / name);
        plant(game, level, outside);

        const auto extracted =
            extract_runtime_archive(game.held(), archive, paths.base, paths.staging / name);
        ASSERT_FALSE(extracted);
        EXPECT_EQ(extracted.error(), link_refusal()) << extracted.error().to_string();
        EXPECT_TRUE(outside.unchanged());
        EXPECT_TRUE(tamsel::testing::names_in(outside.folder / name).empty());
        EXPECT_TRUE(tamsel::testing::names_in(outside.folder / "staging" / name).empty());
    }
}

// Links planted while an installation runs, between its steps: at "runtimes", at "staging", at
// the staging folder itself or at a folder inside it. The next step refuses; nothing is moved,
// written or removed through the link; and the staged folder never lands outside.
TEST(PlantedLinks, ALinkPlantedBetweenTheInstallationsStepsStopsTheNextStep) {
    const auto expected = stand_in_expected();
    enum class Step { Prepare, Read, Verify, Commit };
    const struct {
        const char* what;
        Step before;
        std::function<std::string(const std::string& staging_name)> level;
    } cases[] = {
        {"runtimes, before the staging folder is made", Step::Prepare,
         [](const std::string&) { return runtimes_level; }},
        {"staging, before the staging folder is made", Step::Prepare,
         [](const std::string&) { return staging_level; }},
        {"staging, before the release is read", Step::Read,
         [](const std::string&) { return staging_level; }},
        {"the staging folder, before the release is read", Step::Read,
         [](const std::string& name) { return staging_level + "/" + name; }},
        {"its bin, before the release is read", Step::Read,
         [](const std::string& name) { return staging_level + "/" + name + "/bin"; }},
        {"its bin, before the runtime is verified", Step::Verify,
         [](const std::string& name) { return staging_level + "/" + name + "/bin"; }},
        {"the staging folder, before the runtime is verified", Step::Verify,
         [](const std::string& name) { return staging_level + "/" + name; }},
        {"staging, before the commit", Step::Commit,
         [](const std::string&) { return staging_level; }},
        {"the staging folder, before the commit", Step::Commit,
         [](const std::string& name) { return staging_level + "/" + name; }},
        {"runtimes, before the commit", Step::Commit,
         [](const std::string&) { return runtimes_level; }},
        {"the store, before the commit", Step::Commit,
         [](const std::string&) { return store_level; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Game game;
        const Outside outside(game.dir() / "outside");
        const auto refused = [&](const JavaRuntimeError& error) {
            EXPECT_EQ(error, link_refusal()) << error.to_string();
        };
        if (c.before == Step::Prepare) {
            const auto paths = game.paths();
            plant(game, c.level({}), outside);
            const auto guard = prepare_runtime_install(
                game.held(), paths, game.layout(), game.files(), runtime_archive_path, runtime_id);
            ASSERT_FALSE(guard);
            refused(guard.error());
        } else {
            auto guard = game.prepare();
            ASSERT_TRUE(guard) << guard.error().to_string();
            const std::string name = guard->staging_name();
            if (c.before == Step::Read) {
                plant(game, c.level(name), outside);
                const auto staged = read_staged_release(std::move(*guard), host_runtime_profile());
                ASSERT_FALSE(staged);
                refused(staged.error());
            } else {
                auto staged = read_staged_release(std::move(*guard), host_runtime_profile());
                ASSERT_TRUE(staged) << staged.error().to_string();
                if (c.before == Step::Verify) {
                    plant(game, c.level(name), outside);
                    const auto verified = verify_staged_runtime(std::move(*staged), expected);
                    ASSERT_FALSE(verified);
                    refused(verified.error());
                } else {
                    auto verified = verify_staged_runtime(std::move(*staged), expected);
                    ASSERT_TRUE(verified) << verified.error().to_string();
                    plant(game, c.level(name), outside);
                    const auto committed =
                        commit_runtime(std::move(*verified), host_runtime_profile());
                    ASSERT_FALSE(committed);
                    refused(committed.error());
                }
            }
        }
        // The refused installation's guard has gone: whatever it removed, it removed inside.
        EXPECT_TRUE(outside.unchanged());
    }
}

// The scripted race of the moves: on its first call the move swaps a folder of the store for a
// link to the outside folder (the real one kept inside the store under another name), then moves
// as the system does. The folders of the move were walked to before it, so the entry lands in the
// real folder.
struct SwapAtMove {
    fs::path swapped;  // the folder that becomes a link
    fs::path kept;     // where the real folder goes
    fs::path outside;
    int calls = 0;
};
SwapAtMove* swap_at_move = nullptr;

std::expected<void, platform::IoError> swapping_move(const platform::Directory& from_folder,
                                                     std::string_view from_name,
                                                     const platform::Directory& to_folder,
                                                     std::string_view to_name) {
    if (swap_at_move->calls++ == 0) {
        fs::rename(swap_at_move->swapped, swap_at_move->kept);
        fs::create_directory_symlink(swap_at_move->outside, swap_at_move->swapped);
    }
    return platform::rename_no_replace(from_folder, from_name, to_folder, to_name);
}

// "runtimes" swapped for a link between the runtime's staging and its commit, while the commit
// moves it: the runtime lands in the real folder, never outside, and the launch that follows
// refuses the link.
TEST(PlantedLinks, RuntimesSwappedForALinkDuringTheCommitNeverTakesTheRuntimeOutside) {
    const auto expected = stand_in_expected();
    const Game game;
    const Outside outside(game.dir() / "outside");
    const auto paths = game.paths();
    SwapAtMove swap{paths.runtimes, paths.root / "runtimes.kept", outside.folder};
    swap_at_move = &swap;
    const auto installed = game.ensure(expected, {}, {}, swapping_move);
    swap_at_move = nullptr;

    ASSERT_TRUE(installed) << installed.error().to_string();
    EXPECT_EQ(swap.calls, 1);
    EXPECT_TRUE(outside.unchanged());
    EXPECT_TRUE(fs::is_regular_file(paths.root / "runtimes.kept" / runtime_id / "bin" / "java"));
    const auto loaded = load_active_runtime(game.held(), paths, expected);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), link_refusal());
}

// "staging" swapped for a link while a runtime that lost its record is moved aside: it lands in
// the real staging folder and is removed there, and the installation that follows stops at the
// link.
TEST(PlantedLinks, StagingSwappedForALinkDuringTheMoveAsideNeverTakesTheRuntimeOutside) {
    const auto expected = stand_in_expected();
    const Game game;
    ASSERT_TRUE(game.ensure(expected));
    fs::remove(game.store() / "active.json");
    const Outside outside(game.dir() / "outside");
    const auto paths = game.paths();
    SwapAtMove swap{paths.staging, paths.root / "staging.kept", outside.folder};
    swap_at_move = &swap;
    const auto ensured = game.ensure(expected, {}, {}, swapping_move);
    swap_at_move = nullptr;

    ASSERT_FALSE(ensured);
    EXPECT_EQ(ensured.error(), link_refusal()) << ensured.error().to_string();
    EXPECT_EQ(swap.calls, 1);
    EXPECT_TRUE(outside.unchanged());
    EXPECT_FALSE(fs::exists(paths.runtimes / runtime_id));
    EXPECT_TRUE(tamsel::testing::names_in(paths.root / "staging.kept").empty());
}

// The removal of the runtime moved aside (by the move of a volume without the no-replace rename
// too), and of what killed installations left, meets a link inside such a folder: it stops there
// and the folder the link leads to is not touched.
TEST(PlantedLinks, RemovingAStagedFolderStopsAtALinkInsideIt) {
    const auto expected = stand_in_expected();
    for (const auto& [what, move] : testing::folder_moves) {
        SCOPED_TRACE(what);
        const Game game;
        ASSERT_TRUE(game.ensure(expected, {}, {}, move));
        fs::remove(game.store() / "active.json");
        const Outside outside(game.dir() / "outside");
        plant(game, runtime_level + "/legal", outside);
        const auto paths = game.paths();
        const auto killed = paths.staging / fresh_staging_name(runtime_id);
        testing::make_runtime(killed);
        fs::remove_all(killed / "legal");
        fs::create_directory_symlink(outside.folder, killed / "legal");

        // The bad runtime goes aside and a new copy takes its place; both folders holding a link
        // stay in "staging".
        const auto ensured = game.ensure(expected, {}, {}, move);
        ASSERT_TRUE(ensured) << ensured.error().to_string();
        EXPECT_EQ(tamsel::testing::read_file(game.store() / "active.json"),
                  testing::active_record());
        EXPECT_EQ(game.staging().size(), 2u);
        EXPECT_TRUE(outside.unchanged());
    }
}

}  // namespace
}  // namespace tamsel::java_runtime
