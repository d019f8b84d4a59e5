// The install transaction against links planted anywhere below the game directory, before it
// starts or while it runs: whatever the link points to is never changed, created, removed or
// copied from, and a recovery that meets one keeps its journal.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "distribution/install_transaction.hpp"
#include "distribution/install_transaction_fixture.hpp"
#include "distribution/transaction_journal.hpp"
#include "support/links.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::distribution {
namespace {

using namespace transaction_test;

constexpr std::string_view journal_id = "0123456789abcdef0123456789ABCDEF";
constexpr std::string_view deep_file = "assets/objects/00/object.bin";
// The levels of a deep client path, each a folder a link can stand for.
const std::vector<std::string> deep_levels = {"assets", "assets/objects", "assets/objects/00"};

// The part of `path` below `level` ("assets/objects" of "assets/objects/00/x" is "00/x").
std::string below(std::string_view level, std::string_view path) {
    return std::string(path.substr(level.size() + 1));
}

// A folder outside the game directory that a link is made to stand for, filled so that an
// operation sent through the link would find what it looks for there: the file itself and a
// temporary-shaped sibling of it.
struct Outside {
    stdfs::path folder;
    Tree before;
};

Outside fill_outside(const Game& game, std::string_view name,
                     const std::vector<std::string>& files) {
    Outside outside{game.dir() / std::string(name), {}};
    stdfs::create_directories(outside.folder);
    for (const auto& file : files) {
        game.dir().write(std::string(name) + "/" + file, "outside: " + file);
        const auto slash = file.rfind('/');
        const std::string folder = slash == std::string::npos ? "" : file.substr(0, slash + 1);
        const std::string leaf = slash == std::string::npos ? file : file.substr(slash + 1);
        game.dir().write(std::string(name) + "/" + folder + "." + leaf + ".AbCdEf", "temporary");
    }
    outside.before = snapshot(outside.folder);
    return outside;
}

using testing::link_folder;

std::string journal_text(const Game& game) {
    return testing::read_file(transaction_journal_path(game.layout().managed_dir));
}

InstallTransaction planted(const Game& game, std::vector<TransactionEntry> entries) {
    InstallTransaction transaction;
    transaction.id = std::string(journal_id);
    transaction.releaseId = "r-2";
    transaction.phase = TransactionPhase::Applying;
    auto state = read_managed_state(game.layout());
    if (state && *state) transaction.previousState = std::move(**state);
    transaction.entries = std::move(entries);
    return transaction;
}

// A planted journal whose entries reach through a link (in the client paths or in the backups')
// is refused before anything is removed or copied: the outside folder, the game's files and the
// journal itself stay byte for byte.
TEST(PlantedLinks, ARecoveryThatMeetsALinkChangesNothingAndKeepsItsJournal) {
    struct Case {
        std::string what;
        std::vector<TransactionEntry> entries;
        // Below the game directory: the folder made a link, and the files of the outside folder.
        std::string link;
        std::vector<std::string> outside_files;
        // Backups written for the entries that existed (client path, content).
        std::vector<std::pair<std::string, std::string>> backups;
    };
    const std::string backups = ".tamsel/rollback/" + std::string(journal_id) + "/files";
    std::vector<Case> cases = {
        {"created entries below mods, a link",
         {{"mods/victim.jar", false}, {"mods/sub/other.jar", false}},
         "mods",
         {"victim.jar", "sub/other.jar"},
         {}},
        // The entry in the real folder comes last, so it would be undone first.
        {"a created entry in a real folder beside one below a link",
         {{"mods/victim.jar", false}, {"a.txt", false}},
         "mods",
         {"victim.jar"},
         {}},
        {"an existed entry whose backup folder is a link",
         {{"config/b.txt", true}},
         backups + "/config",
         {"b.txt"},
         {}},
        {"an existed entry whose backups' top folder is a link",
         {{"config/b.txt", true}},
         backups,
         {"config/b.txt"},
         {}},
        {"an existed entry whose own folder is a link, its backup real",
         {{"config/b.txt", true}},
         "config",
         {"b.txt"},
         {{"config/b.txt", "bravo, backed up"}}},
    };
    for (const auto& level : deep_levels) {
        cases.push_back({"a created deep entry, " + level + " a link",
                         {{std::string(deep_file), false}},
                         level,
                         {below(level, deep_file)},
                         {}});
        cases.push_back({"an existed deep entry, " + level + " a link",
                         {{std::string(deep_file), true}},
                         level,
                         {below(level, deep_file)},
                         {{std::string(deep_file), "object, backed up"}}});
        cases.push_back({"an existed deep entry, its backup's " + level + " a link",
                         {{std::string(deep_file), true}},
                         backups + "/" + level,
                         {below(level, deep_file)},
                         {}});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Game game(true);
        for (const auto& [path, content] : c.backups) game.write(backups + "/" + path, content);
        const auto outside = fill_outside(game, "outside", c.outside_files);
        if (auto none = link_folder(game.root(), c.link, outside.folder)) GTEST_SKIP() << *none;
        ScriptedFs writer;
        ASSERT_TRUE(
            write_transaction_journal(writer, game.layout().managed_dir, planted(game, c.entries)));
        const auto journal = journal_text(game);
        const auto tree = game.tree();

        ScriptedFs fs;
        const auto recovered = recover_transaction(fs, game.layout());
        ASSERT_FALSE(recovered);
        EXPECT_EQ(recovered.error().kind(), Kind::ReparsePoint);
        EXPECT_EQ(snapshot(outside.folder), outside.before);
        EXPECT_EQ(game.tree(), tree);
        EXPECT_EQ(journal_text(game), journal);
        EXPECT_TRUE(testing::is_link(game.root() / testing::utf8_path(c.link)));
    }
}

ClientManifest deep_release() {
    Tree files = new_files;
    files[std::string(deep_file)] = "object";
    return release_of("r-2", 2, files, false);
}

// A link in place of a managed folder, or of any level of a deep path, before an apply: it is
// refused, rolled back, and nothing reaches the outside folder.
TEST(PlantedLinks, AnApplyRefusesALinkAtEveryLevel) {
    std::vector<std::string> levels = {"config", "config/deep", "mods"};
    levels.insert(levels.end(), deep_levels.begin(), deep_levels.end());
    for (const auto& level : levels) {
        SCOPED_TRACE(level);
        Game game(true);
        game.store("object");
        const auto outside = fill_outside(game, "outside", {"b.txt", "c.txt", "00/object.bin"});
        if (auto none = link_folder(game.root(), level, outside.folder)) GTEST_SKIP() << *none;
        const auto tree = game.tree();
        ScriptedFs fs;
        const auto applied = apply_release(fs, game.layout(), deep_release());
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error().kind(), Kind::ReparsePoint);
        EXPECT_EQ(snapshot(outside.folder), outside.before);
        EXPECT_EQ(game.tree(), tree);
    }
}

// Moves `folder` away (within the game directory) and puts a link to `target` in its place.
std::optional<std::string> swap_for_link(const Game& game, std::string_view folder,
                                         const stdfs::path& target) {
    const auto place = game.root() / testing::utf8_path(folder);
    stdfs::rename(place, game.root() / "moved-away");
    return testing::try_make_link(place, target, true);
}

// A folder swapped for a link once the files are placed (when the state is written): the rollback
// that follows refuses to act through it, and the outside folder is left as it was.
TEST(PlantedLinks, ARollbackRefusesAFolderSwappedForALink) {
    for (const auto& level : std::vector<std::string>{"config", "assets", "assets/objects"}) {
        SCOPED_TRACE(level);
        Game game(true);
        game.store("object");
        const auto outside = fill_outside(game, "outside", {"b.txt", "00/object.bin"});
        ScriptedFs fs;
        fs.fail = first_commit_to(managed_state_file_name);
        bool swapped = false;
        std::optional<std::string> no_link;
        fs.before_commit = [&](const stdfs::path& target) {
            if (target.filename() != managed_state_file_name || swapped) return;
            swapped = true;
            no_link = swap_for_link(game, level, outside.folder);
        };
        const auto applied = apply_release(fs, game.layout(), deep_release());
        if (no_link) GTEST_SKIP() << *no_link;
        ASSERT_TRUE(swapped);
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error().kind(), Kind::RollbackFailed);
        EXPECT_EQ(snapshot(outside.folder), outside.before);
        // The journal is kept for a recovery once the link is gone.
        const auto journal = game.journal();
        ASSERT_TRUE(journal);
        EXPECT_EQ(journal->phase, TransactionPhase::Applying);
    }
}

// Many files placed on several threads below a folder that is swapped for a link to an outside
// folder once the journal lists them: right after that journal is written, or while the files are
// placed (between a placement's creation of its temporary file and its rename). No file lands
// outside, and the apply does not answer ok.
TEST(PlantedLinks, AFolderSwappedForALinkWhilePlacingLetsNoFileOut) {
    Tree files = new_files;
    for (int folder = 0; folder < 4; ++folder) {
        for (int file = 0; file < 25; ++file) {
            files["assets/objects/0" + std::to_string(folder) + "/object-" + std::to_string(file)] =
                "object " + std::to_string(folder * 100 + file);
        }
    }
    const auto release = release_of("r-2", 2, files, false);
    struct When {
        const char* what;
        // Whether the swap comes before the commit to this target, given how many commits of
        // the journal and of placed objects came before.
        std::function<bool(const stdfs::path&, int journals, int objects)> now;
    };
    const std::vector<When> whens = {
        {"when the journal listing the files is renamed into place",
         [](const stdfs::path& target, int journals, int) {
             return target.filename() == transaction_journal_file_name && journals == 2;
         }},
        {"between a placement's temporary file and its rename",
         [](const stdfs::path& target, int, int objects) {
             return target.generic_string().find("/assets/objects/") != std::string::npos &&
                    objects == 5;
         }},
    };
    for (const auto& when : whens) {
        for (const auto& level : deep_levels) {
            SCOPED_TRACE(std::string(when.what) + ", " + level);
            Game game(true);
            for (const auto& [path, content] : files) game.store(content);
            const auto outside = fill_outside(game, "outside", {});
            for (int folder = 0; folder < 4; ++folder) {
                stdfs::create_directories(outside.folder / ("0" + std::to_string(folder)));
            }
            const auto outside_before = snapshot(outside.folder);
            ScriptedFs fs;
            std::mutex lock;
            std::optional<std::string> no_link;
            bool swapped = false;
            int journals = 0;
            int objects = 0;
            fs.before_commit = [&](const stdfs::path& target) {
                std::lock_guard guard(lock);
                if (target.filename() == transaction_journal_file_name) ++journals;
                if (target.generic_string().find("/assets/objects/") != std::string::npos) {
                    ++objects;
                }
                if (swapped || !when.now(target, journals, objects)) return;
                swapped = true;
                no_link = swap_for_link(game, level, outside.folder);
            };
            const auto applied = apply_release(fs, game.layout(), release, nullptr,
                                               {.proofs = nullptr, .workers = 4});
            if (no_link) GTEST_SKIP() << *no_link;
            ASSERT_TRUE(swapped);
            ASSERT_FALSE(applied);
            EXPECT_EQ(snapshot(outside.folder), outside_before);
        }
    }
}

}  // namespace
}  // namespace tamsel::distribution
