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
#include "support/held_root.hpp"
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
    auto state = read_managed_state(testing::held_root(game.layout().root), game.layout());
    if (state && *state) transaction.previousState = std::move(**state);
    transaction.entries = std::move(entries);
    return transaction;
}

// A recovery that meets the link at `link` is refused with ReparsePoint and changes nothing: the
// outside folder, the game's files and the journal stay byte for byte, and the link stays.
void expect_recovery_refused(const Game& game, const Outside& outside, std::string_view link) {
    const auto journal = journal_text(game);
    const auto tree = game.tree();
    ScriptedFs fs;
    const auto recovered =
        recover_transaction(fs, testing::held_root(game.layout().root), game.layout());
    ASSERT_FALSE(recovered);
    EXPECT_EQ(recovered.error().kind(), Kind::ReparsePoint);
    EXPECT_EQ(snapshot(outside.folder), outside.before);
    EXPECT_EQ(game.tree(), tree);
    EXPECT_EQ(journal_text(game), journal);
    EXPECT_TRUE(testing::is_link(game.root() / testing::utf8_path(link)));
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
        ASSERT_TRUE(write_transaction_journal(writer, game.managed(), planted(game, c.entries)));
        expect_recovery_refused(game, outside, c.link);
    }
}

ClientManifest deep_release() {
    Tree files = new_files;
    files[std::string(deep_file)] = "object";
    return release_of("r-2", 2, files, false);
}

// A link in place of a client folder, of any level of a deep path, or of the folder of rollbacks,
// before an apply: it is refused, and nothing reaches the outside folder or is left changed here
// (the folder of rollbacks before any journal is written, the others rolled back).
TEST(PlantedLinks, AnApplyRefusesALinkAtEveryLevel) {
    std::vector<std::string> levels = {"config", "config/deep", "mods"};
    levels.insert(levels.end(), deep_levels.begin(), deep_levels.end());
    levels.push_back(".tamsel/rollback");
    for (const auto& level : levels) {
        SCOPED_TRACE(level);
        Game game(true);
        game.store("object");
        const auto outside = fill_outside(game, "outside", {"b.txt", "c.txt", "00/object.bin"});
        if (auto none = link_folder(game.root(), level, outside.folder)) GTEST_SKIP() << *none;
        const auto tree = game.tree();
        ScriptedFs fs;
        const auto applied = apply_release(fs, testing::held_root(game.layout().root),
                                           game.layout(), deep_release());
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error().kind(), Kind::ReparsePoint);
        EXPECT_EQ(snapshot(outside.folder), outside.before);
        EXPECT_EQ(game.tree(), tree);
        EXPECT_FALSE(exists_here(transaction_journal_path(game.layout().managed_dir)));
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
        const auto applied = apply_release(fs, testing::held_root(game.layout().root),
                                           game.layout(), deep_release());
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
            const auto applied =
                apply_release(fs, testing::held_root(game.layout().root), game.layout(), release,
                              {.proofs = nullptr, .workers = 4});
            if (no_link) GTEST_SKIP() << *no_link;
            ASSERT_TRUE(swapped);
            ASSERT_FALSE(applied);
            EXPECT_EQ(snapshot(outside.folder), outside_before);
        }
    }
}

// ---- the launcher's own folder and the rollback folders as links -------------------------------

// Moves ".tamsel" away (within the game directory) and makes it a link to `target`; nullopt once
// done, else why no link can be made here.
std::optional<std::string> swap_managed_folder(const Game& game, const stdfs::path& target) {
    return swap_for_link(game, ".tamsel", target);
}

// Undoes swap_managed_folder.
void restore_managed_folder(const Game& game) {
    stdfs::remove(game.layout().managed_dir);
    stdfs::rename(game.root() / "moved-away", game.layout().managed_dir);
}

// ".tamsel" a link to a folder holding a state, a journal and the temporaries of both: the state
// and the journal are neither read nor written through it, the temporaries not swept, the store
// not read, and the journal in the real (moved) folder is kept.
TEST(PlantedLinks, TheManagedFolderAsALinkIsNeverReadWrittenOrSweptThrough) {
    Game game(true);
    ScriptedFs writer;
    ASSERT_TRUE(write_transaction_journal(writer, game.managed(),
                                          planted(game, {{"config/deep/c.txt", false}})));
    const auto outside =
        fill_outside(game, "outside", {"install-transaction.json", "managed-state.json"});
    game.dir().write("outside/managed-state.json",
                     *serialize_managed_state(state_of(new_release())));
    const auto outside_before = snapshot(outside.folder);
    if (auto none = swap_managed_folder(game, outside.folder)) GTEST_SKIP() << *none;
    const auto tree = game.tree();

    const auto refused = [](const auto& result) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), Kind::ReparsePoint);
    };
    refused(read_managed_state(testing::held_root(game.layout().root), game.layout()));
    refused(installed_sequence(testing::held_root(game.layout().root), game.layout()));
    refused(write_managed_state(testing::held_root(game.layout().root), game.layout(),
                                state_of(new_release())));
    refused(read_transaction_journal(testing::held_root(game.layout().root), game.layout()));
    refused(open_managed_folder(testing::held_root(game.layout().root), game.layout()));
    ScriptedFs fs;
    refused(recover_transaction(fs, testing::held_root(game.layout().root), game.layout()));
    refused(check_release_documents_fit(testing::held_root(game.layout().root), game.layout(),
                                        new_release()));
    // The store is not read through it either: its entries are missing, and nothing is written.
    const auto applied =
        apply_release(fs, testing::held_root(game.layout().root), game.layout(), new_release());
    ASSERT_FALSE(applied);
    EXPECT_EQ(fs.operations(), 0u);

    EXPECT_EQ(snapshot(outside.folder), outside_before);
    EXPECT_EQ(game.tree(), tree);
    EXPECT_TRUE(testing::is_link(game.layout().managed_dir));

    // The journal kept is the one the next recovery finds once the folder is back.
    restore_managed_folder(game);
    ScriptedFs healthy;
    game.write("config/deep/c.txt", "charlie");
    const auto recovered =
        recover_transaction(healthy, testing::held_root(game.layout().root), game.layout());
    ASSERT_TRUE(recovered) << recovered.error().to_string();
    EXPECT_FALSE(exists_here(game.root() / "config/deep/c.txt"));
    game.expect_finished();
}

// A committed transaction's rollback folder, or the folder of rollbacks, a link: the finish never
// removes through it, and the journal is kept. (A rollback reading backups through such a link:
// ARecoveryThatMeetsALinkChangesNothingAndKeepsItsJournal.)
TEST(PlantedLinks, ARollbackFolderThatIsALinkIsNeverRemovedThrough) {
    const std::string rollbacks = ".tamsel/rollback";
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {rollbacks + "/" + std::string(journal_id), {"files/config/b.txt"}},
        {rollbacks, {std::string(journal_id) + "/files/config/b.txt"}},
    };
    for (const auto& [level, files] : cases) {
        SCOPED_TRACE(level);
        Game game(true);
        auto transaction = planted(game, {{"config/b.txt", true}});
        transaction.phase = TransactionPhase::Committed;
        ScriptedFs writer;
        ASSERT_TRUE(write_transaction_journal(writer, game.managed(), transaction));
        const auto outside = fill_outside(game, "outside", files);
        if (auto none = link_folder(game.root(), level, outside.folder)) GTEST_SKIP() << *none;
        expect_recovery_refused(game, outside, level);
    }
}

// ".tamsel" swapped for a link while a transaction runs, at each of its document writes: no
// journal, state, rollback folder or backup lands outside, the apply does not answer ok, and
// with the folder back the next recovery leaves exactly one release.
TEST(PlantedLinks, TheManagedFolderSwappedForALinkMidTransactionLetsNothingOut) {
    struct When {
        const char* what;
        // Swapped as this operation is asked for (`journals` committed so far) ...
        std::function<bool(Op, const stdfs::path&, std::size_t journals)> at_operation;
        // ... or as a commit to this target begins (the file already made in the held folder).
        std::function<bool(const stdfs::path&, std::size_t journals)> at_commit;
        // Whether the recovery then finds the new release committed.
        bool committed;
    };
    const auto is = [](const stdfs::path& target, std::string_view name) {
        return target.filename() == name;
    };
    const std::vector<When> whens = {
        {"as the first journal is renamed into place",
         {},
         [&](const stdfs::path& target, std::size_t journals) {
             return is(target, transaction_journal_file_name) && journals == 0;
         },
         false},
        {"while the backups are made",
         [](Op op, const stdfs::path&, std::size_t journals) {
             return op == Op::CreateFile && journals == 1;
         },
         {},
         false},
        {"between the journal listing the files and the state's write",
         [](Op op, const stdfs::path&, std::size_t journals) {
             return op == Op::Sync && journals == 2;
         },
         {},
         false},
        {"as the state is renamed into place",
         {},
         [&](const stdfs::path& target, std::size_t) {
             return is(target, managed_state_file_name);
         },
         false},
        {"as the committed journal is renamed into place",
         {},
         [&](const stdfs::path& target, std::size_t journals) {
             return is(target, transaction_journal_file_name) && journals == 2;
         },
         true},
    };
    const auto expected = outcomes_of(true);
    for (const auto& when : whens) {
        SCOPED_TRACE(when.what);
        Game game(true);
        const auto outside = fill_outside(
            game, "outside",
            {"install-transaction.json", "managed-state.json", "rollback/x/files/config/b.txt"});
        ScriptedFs fs;
        bool swapped = false;
        std::optional<std::string> no_link;
        const auto swap = [&] {
            if (swapped) return;
            swapped = true;
            no_link = swap_managed_folder(game, outside.folder);
        };
        if (when.at_operation) {
            fs.fail = [&](Op op, const stdfs::path& path) {
                // Asked under the stand-in's own lock: `journals` is read safely here.
                if (when.at_operation(op, path, fs.journals.size())) swap();
                return false;
            };
        }
        if (when.at_commit) {
            fs.before_commit = [&](const stdfs::path& target) {
                if (when.at_commit(target, fs.journals.size())) swap();
            };
        }
        const auto applied =
            apply_release(fs, testing::held_root(game.layout().root), game.layout(), new_release());
        if (no_link) GTEST_SKIP() << *no_link;
        ASSERT_TRUE(swapped);
        ASSERT_FALSE(applied);
        EXPECT_EQ(snapshot(outside.folder), outside.before);
        // The journal stayed in the real folder, moved away with it.
        EXPECT_TRUE(exists_here(game.root() / "moved-away" / transaction_journal_file_name));

        restore_managed_folder(game);
        ScriptedFs healthy;
        const auto recovered =
            recover_transaction(healthy, testing::held_root(game.layout().root), game.layout());
        ASSERT_TRUE(recovered) << recovered.error().to_string();
        EXPECT_EQ(game.tree(), when.committed ? expected.after : expected.before);
        game.expect_finished();
    }
}

}  // namespace
}  // namespace tamsel::distribution
