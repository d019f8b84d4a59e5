/*
 * Runs the install transaction and its recovery on real temporary game directories, through a file
 * system that records each operation and can fail or stop at a chosen one. An apply checks the
 * store, writes a first journal, backs up what it will change, journals the entries, places the
 * files, writes the state, commits the journal and then cleans up. Most cases compare a snapshot
 * of the whole tree before and after, and some also check the order in the operation log. The last
 * cases test the journal's text, its reckoned size and the path rules without running a
 * transaction.
 */
#include "distribution/install_transaction.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "distribution/install_transaction_fixture.hpp"
#include "distribution/managed_state.hpp"
#include "distribution/transaction_journal.hpp"
#include "manifest/manifest_rules.hpp"
#include "platform/fs.hpp"
#include "support/bounded_wait.hpp"
#include "support/held_root.hpp"
#include "support/links.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::distribution {

using game_folder::join_relative;
using game_folder::ProvenFiles;

namespace {

using manifest::ClientManifest;
using testing::TempDir;
using namespace std::string_view_literals;
using namespace transaction_test;

// ---- crash points ------------------------------------------------------------------------------

// For every point at which applying can stop, recovery must leave exactly the old release or
// exactly the new one, byte for byte (managed-state.json included), and nothing of the
// transaction but, stopped before its first journal, its empty rollback folder. The new one
// exactly when the committed journal had reached the disk.
TEST(InstallTransactionCrash, EveryStopDuringApplyRecoversToOneRelease) {
    // The worker count is an int in these pairs, hence the cast below. With four workers the
    // operation that a given budget lands on can differ from run to run, so the checks rest on the
    // outcome alone and never on which operation was cut off.
    for (const auto& [old_installed, workers] :
         {std::pair{false, 1}, std::pair{true, 1}, std::pair{false, 4}, std::pair{true, 4}}) {
        SCOPED_TRACE(old_installed ? "update over the old release" : "first installation");
        SCOPED_TRACE("placing on " + std::to_string(workers) + " threads");
        // Both trees come from a run without failures. If they were equal, a recovery to the wrong
        // release would pass unnoticed, so the test first makes sure that they differ.
        const auto expected = outcomes_of(old_installed);
        ASSERT_NE(expected.before, expected.after);
        std::size_t stops = 0;
        // The budget grows by one per round and the loop has no upper bound: it ends with the
        // first run that completes without dying. Budget 0 dies at the very first operation,
        // budget 1 at the second, so each round starts from a fresh game directory and cuts one
        // step later.
        for (std::size_t budget = 0;; ++budget) {
            SCOPED_TRACE("stopped after " + std::to_string(budget) + " operations");
            Game game(old_installed);
            ScriptedFs dying(budget);
            const auto applied = apply_release(
                dying, testing::held_root(game.layout().root), game.layout(), new_release(),
                ApplyOptions{.workers = static_cast<std::size_t>(workers)});
            if (!dying.died()) {
                ASSERT_TRUE(applied) << applied.error().to_string();
                EXPECT_EQ(game.tree(), expected.after);
                break;
            }
            ++stops;
            ASSERT_FALSE(applied);

            // A new file system object stands for the restarted process: nothing but what is on
            // the disk carries over from the run that died.
            ScriptedFs healthy;
            const auto recovered =
                recover_transaction(healthy, testing::held_root(game.layout().root), game.layout());
            ASSERT_TRUE(recovered) << recovered.error().to_string();
            // The fixture records a journal only after its commit went through, so a committed
            // journal whose write was cut off does not count, and the old tree is then the right
            // one.
            EXPECT_EQ(game.tree(),
                      dying.committed_journal_written() ? expected.after : expected.before);
            // With no journal written, one rollback folder may remain, because it is made before
            // the journal that would name it. Once any journal exists, recovery knows the folder
            // and must remove it.
            game.expect_finished(dying.journals.empty() ? 1 : 0);
        }
        // Backups, two journal versions, placements, the state and the finish all take steps.
        EXPECT_GT(stops, 20u);
    }
}

// A recovery can itself be stopped at any point (during a rollback, or while the backups are
// deleted); the recovery after it must still reach the same release. Three stops of the apply
// give the recoveries with the most to do: every file placed but the state not written (undo the
// files), the new state written but the journal not committed (undo files and state), and the
// journal committed but not finished (delete the backups).
TEST(InstallTransactionCrash, EveryStopDuringRecoveryIsRepairedByTheNextOne) {
    const auto expected = outcomes_of(true);
    struct Stop {
        const char* what;
        std::function<bool(Op, const stdfs::path&)> die_when;
        bool committed;
    };
    // The counter is shared because the lambda is copied twice, into the list of stops and then
    // into each file system. All copies have to count on the same integer, and the test has to be
    // able to reset it between rounds.
    const auto journal_commits = std::make_shared<int>(0);
    const std::vector<Stop> stops = {
        {"before the state is written",
         [](Op op, const stdfs::path& path) {
             return is_commit_to(op, path, managed_state_file_name);
         },
         false},
        {"before the journal is committed",
         [journal_commits](Op op, const stdfs::path& path) {
             // Counts commits of the journal alone, since the left side is tested first. The first
             // commit carries no entries, the second names the changed files, and the third would
             // mark the transaction committed, so dying at 3 leaves the new state on disk under a
             // journal that still says applying.
             return is_commit_to(op, path, transaction_journal_file_name) &&
                    ++*journal_commits == 3;
         },
         false},
        {"before the backups are deleted",
         [](Op op, const stdfs::path&) { return op == Op::RemoveTree; }, true},
    };
    for (const auto& stop : stops) {
        // The outer loop picks where the apply dies, and this one moves the death of the recovery
        // one operation further each round until a recovery gets through.
        for (std::size_t budget = 0;; ++budget) {
            SCOPED_TRACE(std::string("apply stopped ") + stop.what + ", recovery after " +
                         std::to_string(budget) + " operations");
            Game game(true);
            *journal_commits = 0;
            ScriptedFs dying_apply;
            dying_apply.die_when = stop.die_when;
            ASSERT_FALSE(apply_release(dying_apply, testing::held_root(game.layout().root),
                                       game.layout(), new_release()));
            // A plain failure would let the apply roll back by itself and leave nothing for the
            // recovery to do, so the stop must really have happened.
            ASSERT_TRUE(dying_apply.died());

            ScriptedFs dying(budget);
            const auto first =
                recover_transaction(dying, testing::held_root(game.layout().root), game.layout());
            ScriptedFs healthy;
            // Runs even when the first recovery succeeded, so it also shows that recovering twice
            // does no harm. The first result is judged only in the round where it did not die,
            // because a stopped recovery is expected to report an error.
            const auto second =
                recover_transaction(healthy, testing::held_root(game.layout().root), game.layout());
            ASSERT_TRUE(second) << second.error().to_string();
            EXPECT_EQ(game.tree(), stop.committed ? expected.after : expected.before);
            game.expect_finished();
            if (!dying.died()) {
                EXPECT_TRUE(first) << first.error().to_string();
                break;
            }
        }
    }
}

// ---- applying
// ------------------------------------------------------------------------------------

TEST(ApplyRelease, JournalsEveryChangedFileWithItsBackupBeforeChangingIt) {
    Game game(true);
    ScriptedFs fs;
    // An assertion that fails inside the hook leaves the hook and not the test, and the hook might
    // never see the file at all. The flag, checked after the apply, shows that the comparison ran
    // to its end.
    bool checked_before_replacing = false;
    // The hook runs before the commit is attempted, so the client file still has its old bytes
    // while the journal and the backup must already be in place.
    fs.before_commit = [&](const stdfs::path& target) {
        if (target != game.root() / "config" / "b.txt") return;
        // The journal on disk lists the path, and its backup holds the old bytes.
        const auto journal = game.journal();
        ASSERT_TRUE(journal);
        // Of the four client files, a.txt and mods/keep.jar are the same in both releases and get
        // no entry. That leaves config/b.txt, which existed, and config/deep/c.txt, which did not.
        ASSERT_EQ(journal->entries.size(), 2u);
        EXPECT_EQ(journal->entries[0], (TransactionEntry{"config/b.txt", true}));
        EXPECT_EQ(
            testing::read_file(transaction_backup_folder(game.layout().managed_dir, journal->id) /
                               "config" / "b.txt"),
            "bravo, old");
        checked_before_replacing = true;
    };
    const auto applied =
        apply_release(fs, testing::held_root(game.layout().root), game.layout(), new_release());
    ASSERT_TRUE(applied) << applied.error().to_string();
    EXPECT_TRUE(checked_before_replacing);

    // The Java archive was checked in the store but is neither placed nor recorded.
    EXPECT_EQ(*applied, state_of(new_release()));
    EXPECT_EQ(applied->files.count("java/runtime.zip"), 0u);
    EXPECT_FALSE(exists_here(game.root() / "java"));
    auto state = read_managed_state(testing::held_root(game.layout().root), game.layout());
    ASSERT_TRUE(state && *state);
    EXPECT_EQ(**state, *applied);

    // Applying, with no entry; applying with the changed and the new file; committed.
    ASSERT_EQ(fs.journals.size(), 3u);
    std::vector<InstallTransaction> journals;
    for (const auto& text : fs.journals) {
        auto parsed = parse_transaction(text);
        ASSERT_TRUE(parsed) << text;
        journals.push_back(std::move(*parsed));
    }
    EXPECT_EQ(journals[0].phase, TransactionPhase::Applying);
    EXPECT_TRUE(journals[0].entries.empty());
    // The very first journal already carries the old state, so a rollback can rewrite
    // managed-state.json whatever the point at which the apply stopped.
    EXPECT_EQ(journals[0].previousState, state_of(old_release()));
    EXPECT_EQ(journals[0].releaseId, "r-2");
    EXPECT_EQ(journals[1].entries, (std::vector<TransactionEntry>{{"config/b.txt", true},
                                                                  {"config/deep/c.txt", false}}));
    EXPECT_EQ(journals[2].phase, TransactionPhase::Committed);
    EXPECT_EQ(journals[2].entries, journals[1].entries);
    // The id names the backup folder. If it changed between two versions of the journal, recovery
    // would look for the backups in the wrong place.
    for (const auto& journal : journals) EXPECT_EQ(journal.id, journals[0].id);
    // The id is written as 32 lower-case hexadecimal digits.
    EXPECT_EQ(journals[0].id.size(), 32u);
    EXPECT_EQ(journals[0].id.find_first_not_of("0123456789abcdef"), std::string::npos);
    game.expect_finished();
}

// A crash cannot lose what the journal or the state already relies on: every folder created and
// every backup written is flushed before the journal that names their paths, and every placed
// file's content and folder after its rename and before the state is written. The journals and
// the state are flushed by their own commits.
TEST(ApplyRelease, FlushesEachFolderBeforeTheJournalOrTheStateReliesOnIt) {
    Game game(true);
    ScriptedFs fs;
    ASSERT_TRUE(
        apply_release(fs, testing::held_root(game.layout().root), game.layout(), new_release()));
    // Gives the index of the first matching operation at or after a starting point. When there is
    // none it records a failure and returns the log's length, so a caller always gets a number it
    // can compare.
    const auto position = [&](Op op, const stdfs::path& path, std::size_t from = 0) {
        for (std::size_t i = from; i < fs.log.size(); ++i) {
            if (fs.log[i].first == op && fs.log[i].second == path) return i;
        }
        ADD_FAILURE() << "no operation " << static_cast<int>(op) << " on " << path;
        return fs.log.size();
    };
    const auto managed = game.layout().managed_dir;
    const auto journal = transaction_journal_path(managed);
    const auto first_journal = position(Op::Commit, journal);
    // The search starts one past the first journal commit, because both commits have the same
    // target and would otherwise give the same index.
    const auto entries_journal = position(Op::Commit, journal, first_journal + 1);
    const auto state = position(Op::Commit, managed / managed_state_file_name);
    const auto id = parse_transaction(fs.journals.at(1)).value().id;
    const auto backups = transaction_backup_folder(managed, id);

    // Created for the new file and for the changed file's backup.
    for (const auto& folder : {game.root() / "config", backups}) {
        // A new folder is an entry in its parent, so the parent is what must be flushed. The new
        // folder config/deep needs a flush of config, and the backup's own config folder needs one
        // of the transaction's backup folder.
        const auto flushed = position(Op::SyncDirectory, folder, first_journal);
        EXPECT_LT(flushed, entries_journal) << folder;
    }
    for (const auto* placed : {"config/b.txt", "config/deep/c.txt"}) {
        const auto target = game.root() / placed;
        const auto renamed = position(Op::Commit, target);
        EXPECT_GT(renamed, entries_journal) << placed;
        // The rename was done without a forced flush, so the apply still owes one for the content
        // and one for the folder. The checks below look for both between this rename and the
        // state's commit.
        EXPECT_TRUE(fs.left_unflushed.contains(target)) << placed;
        const auto node = platform::own_attributes(target).value();
        // Flushes of open files are logged without a path. The file is therefore recognised by its
        // node, which stays the same when the temporary file is renamed onto the target, and only
        // a flush later than the rename counts.
        const auto synced = std::ranges::find_if(fs.synced, [&](const auto& flush) {
            return flush.first > renamed && flush.second.same_node(node);
        });
        ASSERT_NE(synced, fs.synced.end()) << placed;
        EXPECT_LT(synced->first, state) << placed;
        // Flushing the file does not make its new name durable; that takes a flush of the parent
        // folder. If the state reached the disk first, a crash could leave it listing a file whose
        // rename was lost.
        const auto flushed = position(Op::SyncDirectory, target.parent_path(), renamed);
        EXPECT_LT(flushed, state) << placed;
    }
    // The set gathers targets over the whole run, so a single journal or state commit that left
    // flushing to its caller would show up here.
    EXPECT_FALSE(fs.left_unflushed.contains(journal));
    EXPECT_FALSE(fs.left_unflushed.contains(managed / managed_state_file_name));
}

// Many files backed up side by side: when the journal naming them is written, every backup holds
// the old bytes and has been flushed, the folder of every backup and the folder above every new
// one have been flushed, and no client file has been touched yet.
TEST(ApplyRelease, EveryBackupIsDurableBeforeTheJournalNamesIt) {
    // Adds 80 files that will be changed, in four folders of twenty, and ten new ones two folders
    // deep. Each changed file gets its own content, from "new 0" up to "new 319", so no two of
    // them share a store entry.
    Tree files = new_files;
    for (int folder = 0; folder < 4; ++folder) {
        for (int file = 0; file < 20; ++file) {
            files["assets/0" + std::to_string(folder) + "/f-" + std::to_string(file)] =
                "new " + std::to_string(folder * 100 + file);
        }
    }
    for (int file = 0; file < 10; ++file) {
        files["fresh/deep/x-" + std::to_string(file)] = "fresh " + std::to_string(file);
    }
    const auto release = release_of("r-3", 3, files, false);
    Game game(true);
    for (const auto& [path, content] : files) {
        game.store(content);
        // Puts an older version of the assets in place, so that each of them needs a backup. The
        // files under fresh are left absent and need new folders instead.
        if (path.starts_with("assets/")) game.write(path, "old " + path);
    }
    const auto managed = game.layout().managed_dir;
    ScriptedFs fs;
    bool checked = false;
    fs.before_commit = [&](const stdfs::path& target) {
        // Picks out the second journal commit: exactly one journal has been written by then, and
        // this one is about to name the entries. The hook runs before the commit enters the log,
        // so what the log holds is what was done before it.
        if (target.filename() != transaction_journal_file_name || fs.journals.size() != 1) return;
        checked = true;
        const auto id = parse_transaction(fs.journals[0]).value().id;
        const auto logged = [&](Op op, const stdfs::path& path) {
            return std::ranges::find(fs.log, std::pair{op, path}) != fs.log.end();
        };
        for (const auto& [path, content] : files) {
            if (!path.starts_with("assets/")) continue;
            const auto backup = join_relative(transaction_backup_folder(managed, id), path);
            // The old content was made from the path, so a backup that was mixed up with another
            // file's while working side by side would show here.
            EXPECT_EQ(testing::read_file(backup), "old " + path);
            const auto node = platform::own_attributes(backup).value();
            EXPECT_TRUE(std::ranges::any_of(fs.synced, [&](const auto& flush) {
                return flush.second.same_node(node);
            })) << path;
            EXPECT_TRUE(logged(Op::SyncDirectory, backup.parent_path())) << path;
        }
        // Each of these gains a new folder: the game directory gains fresh, while fresh and config
        // each gain a deep. The assets folders were there already and need no such flush.
        for (const auto* folder : {"", "fresh", "config"}) {
            EXPECT_TRUE(logged(Op::SyncDirectory, join_relative(game.root(), folder))) << folder;
        }
        // Client files are placed by opening a replacement and committing it. Backups are not made
        // that way, so before this point the journal is the only target that may appear with
        // either operation.
        for (const auto& [op, path] : fs.log) {
            if (path.filename() == transaction_journal_file_name) continue;
            EXPECT_FALSE(op == Op::OpenReplacement || op == Op::Commit) << path;
        }
    };
    const auto applied = apply_release(fs, testing::held_root(game.layout().root), game.layout(),
                                       release, {.workers = 4});
    ASSERT_TRUE(applied) << applied.error().to_string();
    EXPECT_TRUE(checked);
    game.expect_finished();
}

// Many files placed on several threads end as they do on one; a failure of one of them stops the
// rest and everything placed is rolled back.
TEST(ApplyRelease, PlacesOnSeveralThreadsWithTheOutcomeOfOne) {
    // Forty small files, all new to the old release, give four workers enough to overlap on. The
    // single-file contents differ, so a file placed under another's name would change the
    // snapshot.
    Tree many;
    for (int i = 0; i < 40; ++i) {
        many["mods/m" + std::to_string(i) + ".jar"] = "mod " + std::to_string(i);
    }
    const auto release = release_of("r-many", 3, many, false);
    const auto prepare = [&](Game& game) {
        for (const auto& [path, content] : many) game.store(content);
    };
    // The first run uses the default options, and its tree becomes the yardstick for the run on
    // four threads.
    Tree expected;
    {
        Game game(true);
        prepare(game);
        ScriptedFs fs;
        ASSERT_TRUE(
            apply_release(fs, testing::held_root(game.layout().root), game.layout(), release));
        expected = game.tree();
    }
    {
        Game game(true);
        prepare(game);
        ScriptedFs fs;
        const auto applied = apply_release(fs, testing::held_root(game.layout().root),
                                           game.layout(), release, ApplyOptions{.workers = 4});
        ASSERT_TRUE(applied) << applied.error().to_string();
        EXPECT_EQ(game.tree(), expected);
        game.expect_finished();
    }
    {
        Game game(true);
        prepare(game);
        const auto before = game.tree();
        ScriptedFs fs;
        // Fails one commit in the middle of the batch, once. The fixture asks this function while
        // holding its lock, so the function's own "done" flag is not raced by the workers.
        fs.fail = first_commit_to("m17.jar");
        const auto applied = apply_release(fs, testing::held_root(game.layout().root),
                                           game.layout(), release, ApplyOptions{.workers = 4});
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error().kind(), Kind::Io);
        // Files placed before the failure, and those that other workers were still placing at that
        // moment, must all be gone again. That holds only if the rollback starts after every
        // worker has stopped.
        EXPECT_EQ(game.tree(), before);
        game.expect_finished();
    }
}

// Proofs taken ahead never hide a change made after them: a store entry rewritten since is not
// taken as intact, and a client file rewritten since is placed again.
TEST(ProveReleaseFiles, ProofsNeverHideALaterChange) {
    // The release is installed and proven first, so both changes below are made behind proofs that
    // were true when they were taken.
    Game game(false);
    ASSERT_TRUE(
        apply_release(testing::held_root(game.layout().root), game.layout(), new_release()));
    ProvenFiles proofs;
    prove_release_files(testing::held_root(game.layout().root), new_release(), proofs, 4);

    // Same sizes, other bytes.
    game.write("config/b.txt", "BRAVO, NEW");
    const auto applied = apply_release(testing::held_root(game.layout().root), game.layout(),
                                       new_release(), ApplyOptions{.proofs = &proofs});
    ASSERT_TRUE(applied) << applied.error().to_string();
    EXPECT_EQ(game.read("config/b.txt"), "bravo, new");

    // Stores other bytes of the same length under their own digest, then renames that entry over
    // the one for "charlie". The entry now has the right name and size but the wrong content, and
    // it is a different node from the one proven.
    game.store("CHARLIE");
    const auto damaged = game.layout().artifacts_dir / digest("charlie");
    stdfs::rename(game.layout().artifacts_dir / digest("CHARLIE"), damaged);
    const auto refused = apply_release(testing::held_root(game.layout().root), game.layout(),
                                       new_release(), ApplyOptions{.proofs = &proofs});
    // By now config/deep/c.txt is installed correctly and needs no copying, yet the apply is
    // refused: the store entries are checked for the whole release and not only for the files
    // about to be placed.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), Kind::ArtifactMissing);
}

// Every store entry and every client file of the release is proven once, under the path the
// later checks ask by: a digest shared by two client files is one store entry, and both files
// are proven.
TEST(ProveReleaseFiles, ProvesEachStoreEntryAndClientFileByItsPath) {
    Tree files = new_files;
    // Has the same content as a.txt, so the two client files share one digest and therefore one
    // entry in the store.
    files.emplace("copies/a.txt", "alpha");
    const auto release = release_of("r-3", 3, files, true);
    Game game(false);
    ASSERT_TRUE(apply_release(testing::held_root(game.layout().root), game.layout(), release));
    // Dated far after every change, so each proof made is trusted.
    ProvenFiles proofs([] { return platform::FileTime{32'503'680'000, 0}; });
    prove_release_files(testing::held_root(game.layout().root), release, proofs, 4);

    // Asks for a proof in the way a later check would, by the node's present attributes together
    // with the size and digest from the manifest. If the attributes cannot be read, the failure is
    // recorded and the proof is not asked for.
    const auto holds = [&](const stdfs::path& path, const ManifestFile& file) {
        const auto own = platform::own_attributes(path);
        EXPECT_TRUE(own) << path;
        return own && proofs.holds(*own, file.size, file.sha256);
    };
    for (const auto& file : release.files) {
        SCOPED_TRACE(file.path);
        EXPECT_TRUE(holds(game.layout().artifacts_dir / file.sha256, file));
        // The Java archive is kept in the store alone and is never placed, so there is no client
        // path to ask about.
        if (file.category == FileCategory::Client) {
            EXPECT_TRUE(holds(join_relative(game.root(), file.path), file));
        }
    }
}

TEST(ApplyRelease, AnInstalledReleaseChangesNoFile) {
    {
        SCOPED_TRACE("the installed fixture is what applying the old release leaves");
        // Other cases start from an old release that the fixture writes by hand. Comparing it with
        // a real apply keeps them from testing a starting tree that the program would never
        // produce.
        Game fresh(false);
        ScriptedFs fs;
        ASSERT_TRUE(apply_release(fs, testing::held_root(fresh.layout().root), fresh.layout(),
                                  old_release()));
        EXPECT_EQ(fresh.tree(), Game(true).tree());
    }
    Game game(false);
    ScriptedFs first;
    ASSERT_TRUE(
        apply_release(first, testing::held_root(game.layout().root), game.layout(), new_release()));
    const auto before = game.tree();
    // Remembers which node the file is. A replacement with equal bytes would leave the snapshot
    // unchanged, but it would put a new node in its place, and the comparison after the second run
    // would see that.
    const auto placed = platform::own_attributes(game.root() / "config" / "b.txt");
    ASSERT_TRUE(placed) << placed.error().to_string();

    ScriptedFs again;
    std::vector<stdfs::path> commits;
    again.before_commit = [&](const stdfs::path& target) { commits.push_back(target); };
    const auto applied =
        apply_release(again, testing::held_root(game.layout().root), game.layout(), new_release());
    ASSERT_TRUE(applied) << applied.error().to_string();

    EXPECT_EQ(game.tree(), before);
    const auto after = platform::own_attributes(game.root() / "config" / "b.txt");
    ASSERT_TRUE(after) << after.error().to_string();
    EXPECT_TRUE(after->same_node(*placed));
    // Only the journal (twice) and the state were written.
    const auto journal = transaction_journal_path(game.layout().managed_dir);
    EXPECT_EQ(commits, (std::vector<stdfs::path>{
                           journal, game.layout().managed_dir / "managed-state.json", journal}));
    // There are two journals where a changing release writes three: with no entry to add, the
    // middle version is left out and the first is followed directly by the committed one.
    ASSERT_EQ(again.journals.size(), 2u);
    EXPECT_NE(again.journals[0].find("\"entries\":[]"), std::string::npos);
    // Folders flushed besides those of the writes' own commits: the finish's two. The rollback
    // folder made for backups that none needed is never flushed for its creation.
    std::vector<stdfs::path> flushed;
    for (const auto& [op, path] : again.log) {
        if (op == Op::SyncDirectory) flushed.push_back(path);
    }
    const auto managed = game.layout().managed_dir;
    EXPECT_EQ(flushed, (std::vector<stdfs::path>{managed / "rollback", managed}));
    game.expect_finished();
}

TEST(ApplyRelease, AFailureAfterPlacingRestoresFilesAndState) {
    struct Case {
        const char* what;
        bool old_installed;
        std::function<bool(Op, const stdfs::path&)> fail;
        Kind error;
    };
    // The commit failures strike once, so the rollback can write the same target again. The last
    // case refuses each creation of a file, which shows that undoing a transaction whose backup
    // never came about does not need to create one.
    const std::vector<Case> cases = {
        {"state write fails, no state before", false, first_commit_to(managed_state_file_name),
         Kind::Io},
        {"state write fails, old state before", true, first_commit_to(managed_state_file_name),
         Kind::Io},
        {"placing the new file fails after the changed one", true, first_commit_to("c.txt"),
         Kind::Io},
        {"the backup cannot be created", true,
         [](Op op, const stdfs::path&) { return op == Op::CreateFile; }, Kind::Io},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Game game(c.old_installed);
        const auto before = game.tree();
        ScriptedFs fs;
        fs.fail = c.fail;
        const auto applied =
            apply_release(fs, testing::held_root(game.layout().root), game.layout(), new_release());
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error().kind(), c.error);
        EXPECT_EQ(game.tree(), before);
        // Nothing may be left over, not even a rollback folder: the first journal was written
        // before each of these failures, so the folder is named and has to be removed.
        game.expect_finished();
    }
}

TEST(ApplyRelease, NodesInTheWayAreRefusedAndRolledBack) {
    {
        SCOPED_TRACE("a folder where a client file goes");
        Game game(true);
        stdfs::remove(game.root() / "config/b.txt");
        // Nothing can be renamed over a folder that has content, and the folder may be the
        // player's, so the apply must refuse it and leave it alone.
        stdfs::create_directories(game.root() / "config/b.txt/inner");
        const auto before = game.tree();
        ScriptedFs fs;
        const auto applied =
            apply_release(fs, testing::held_root(game.layout().root), game.layout(), new_release());
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error().kind(), Kind::ReparsePoint);
        EXPECT_EQ(game.tree(), before);
        // Checked separately because the snapshot leaves folders out: it would look the same if
        // the rollback had deleted this one.
        EXPECT_TRUE(stdfs::is_directory(game.root() / "config/b.txt/inner"));
        game.expect_finished();
    }
}

// A link on the way would let the backup be read through it, and its rollback could never create
// the folder again: refused before anything of that file is journalled.
TEST(ApplyRelease, AFolderOnThePathThatIsALinkIsRefused) {
    Game game(true);
    const auto outside = game.dir() / "outside";
    stdfs::rename(game.root() / "config", outside);
    if (auto none = testing::try_make_link(game.root() / "config", outside, true)) {
        GTEST_SKIP() << *none;
    }
    const auto before = game.tree();
    // The snapshot of the game directory shows the link as a marker and does not look behind it. A
    // write that went through the link would be visible only in a snapshot of the folder it points
    // to.
    const auto outside_before = snapshot(outside);
    ScriptedFs fs;
    const auto applied =
        apply_release(fs, testing::held_root(game.layout().root), game.layout(), new_release());
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().kind(), Kind::ReparsePoint);
    EXPECT_EQ(game.tree(), before);
    EXPECT_EQ(snapshot(outside), outside_before);
    EXPECT_TRUE(testing::is_link(game.root() / "config"));
    game.expect_finished();
}

// A link at a client path and a path of the wrong form end the apply with the journal kept; the
// next recovery then puts everything back.
TEST(ApplyRelease, FailuresLeftForRecoveryAreRecovered) {
    struct Case {
        // The function prepares the case and gives back nothing when that worked, or the reason
        // why this system cannot provide it.
        const char* what;
        // Why the case cannot be arranged on this system, if it cannot.
        std::function<std::optional<std::string>(const Game&, ClientManifest&)> arrange;
    };
    const std::vector<Case> cases = {
        {"a link at a client path",
         [](const Game& game, ClientManifest&) {
             stdfs::remove(game.root() / "config/b.txt");
             return testing::try_make_link(game.root() / "config/b.txt", game.root() / "a.txt");
         }},
        {"a path leaving the game directory",
         [](const Game&, ClientManifest& manifest) -> std::optional<std::string> {
             // The content "alpha" is already in the store, so the artifact check passes and the
             // path alone causes the refusal. From game/mods the two steps up lead to escape.txt
             // beside the game folder, which is where the test looks for it afterwards.
             manifest.files.push_back(file_for("mods/../../escape.txt", "alpha"));
             return std::nullopt;
         }},
    };
    std::optional<std::string> not_here;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Game game(true);
        ClientManifest manifest = new_release();
        if (auto none = c.arrange(game, manifest)) {
            // Skipping here would end the test and drop the remaining cases, so the reason is kept
            // and the skip is reported after the loop.
            not_here = std::string(c.what) + ": " + *none;
            continue;
        }
        const auto before = game.tree();
        ScriptedFs fs;
        const auto applied =
            apply_release(fs, testing::held_root(game.layout().root), game.layout(), manifest);
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error().kind(), Kind::ReparsePoint);
        const auto journal = game.journal();
        ASSERT_TRUE(journal);
        // The journal must still say applying. A committed one would make the recovery delete the
        // backups without restoring anything.
        EXPECT_EQ(journal->phase, TransactionPhase::Applying);

        ScriptedFs healthy;
        ASSERT_TRUE(
            recover_transaction(healthy, testing::held_root(game.layout().root), game.layout()));
        EXPECT_EQ(game.tree(), before);
        EXPECT_FALSE(exists_here(game.dir() / "escape.txt"));
        game.expect_finished();
    }
    if (not_here) GTEST_SKIP() << *not_here;
}

TEST(ApplyRelease, RefusalsBeforeAnythingChanges) {
    struct Case {
        const char* what;
        std::function<void(const Game&, ClientManifest&)> arrange;
        Kind error;
    };
    // Paths this long never reach the disk: the sizes are judged first.
    const auto long_path = [](char letter) { return std::string(100000, letter); };
    // The arrangement is made before the snapshot is taken, so the damage it does is part of the
    // tree that must stay as it is. Each case must be refused with no operation on the file system
    // at all, which is why none of them has anything to recover.
    const std::vector<Case> cases = {
        {"the Java archive is not in the store",
         [](const Game& game, ClientManifest&) {
             stdfs::remove(game.layout().artifacts_dir / digest(java_archive));
         },
         Kind::ArtifactMissing},
        {"a store entry is one byte short",
         [](const Game& game, ClientManifest&) {
             // The content "charlie" has seven bytes, so cutting it to six leaves an entry with
             // the right name and the wrong size.
             stdfs::resize_file(game.layout().artifacts_dir / digest("charlie"), 6);
         },
         Kind::ArtifactMissing},
        {"a digest that is no store name",
         [](const Game&, ClientManifest& manifest) { manifest.files[0].sha256 = "../../a.txt"; },
         Kind::ReparsePoint},
        {"the current state is malformed",
         [](const Game& game, ClientManifest&) { game.write(".tamsel/managed-state.json", "{"); },
         Kind::InvalidState},
        {"the new state would exceed what its reader accepts",
         [&](const Game& game, ClientManifest& manifest) {
             game.store("");
             // The loop includes its upper bound, so it adds one path more than the limit divided
             // by 100000. Each path is longer than 100000 bytes, so the paths alone exceed the
             // limit whatever the rest of the text adds. The number in front keeps them distinct.
             for (std::uint64_t i = 0; i <= managed_state_max_bytes / 100000; ++i) {
                 manifest.files.push_back(file_for(std::to_string(i) + long_path('x'), ""));
             }
         },
         Kind::InvalidState},
        {"the journal would exceed what its reader accepts with the current state in it",
         [&](const Game& game, ClientManifest& manifest) {
             game.store("");
             // Each of the two halves (the state now, the entries) stays below the state's own
             // limit; together they pass the journal's.
             const std::uint64_t half = transaction_journal_max_bytes / 2 / 100000 + 1;
             ASSERT_LT(half * 100000, managed_state_max_bytes);
             ManagedState big = state_of(old_release());
             for (std::uint64_t i = 0; i < half; ++i) {
                 // The letter differs from the one used for the new files below, so no path is in
                 // both lists and each new file needs an entry of its own.
                 big.files[std::to_string(i) + long_path('o')] = {digest(""), 0};
             }
             game.write(".tamsel/managed-state.json", *serialize_managed_state(big));
             for (std::uint64_t i = 0; i < half; ++i) {
                 manifest.files.push_back(file_for(std::to_string(i) + long_path('n'), ""));
             }
         },
         Kind::InvalidState},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Game game(true);
        ClientManifest manifest = new_release();
        c.arrange(game, manifest);
        const auto before = game.tree();
        ScriptedFs fs;
        const auto applied =
            apply_release(fs, testing::held_root(game.layout().root), game.layout(), manifest);
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error().kind(), c.error);
        EXPECT_EQ(fs.operations(), 0u);
        EXPECT_EQ(game.tree(), before);
    }
}

// A release as large as the manifest's rules allow (every file at the most entries, the paths
// taking a whole manifest's bytes, every size at its most), over a state as large, can be checked
// before its downloads, recorded and recovered: its state and its largest journal are read back.
TEST(ApplyRelease, TheLargestReleaseTheRulesAllowFitsItsStateAndJournal) {
    // Shares the bytes of a whole manifest evenly among the greatest number of files, so that both
    // limits are reached at once.
    const std::size_t path_bytes = manifest::max_manifest_bytes / manifest::max_manifest_files;
    // Hides the fixture's function of the same name within this test. The number in each path
    // keeps the paths distinct after they are filled up to length, and the fill letter keeps the
    // two releases from sharing a path.
    const auto release_of = [&](std::string_view id, char fill) {
        ClientManifest manifest = new_release();
        manifest.releaseId = std::string(id);
        manifest.files.clear();
        manifest.files.reserve(manifest::max_manifest_files);
        for (std::size_t i = 0; i < manifest::max_manifest_files; ++i) {
            std::string path = "assets/objects/" + std::to_string(i) + "/";
            path.resize(path_bytes, fill);
            manifest.files.push_back(file_for(std::move(path), ""));
            // The largest size also has the most digits, so it makes each record in the state as
            // long as it can be. The content behind these files is never stored, which the check
            // must not mind.
            manifest.files.back().size = manifest::max_manifest_file_size;
        }
        return manifest;
    };
    Game game(false);
    const ManagedState previous = state_of(release_of("previous-release", 'p'));
    auto previous_text = serialize_managed_state(previous);
    ASSERT_TRUE(previous_text);
    game.write(".tamsel/managed-state.json", *previous_text);
    *previous_text = std::string();

    const ClientManifest next = release_of("next-release", 'n');
    const auto fits =
        check_release_documents_fit(testing::held_root(game.layout().root), game.layout(), next);
    ASSERT_TRUE(fits) << fits.error().to_string();

    // Built by hand as the longest journal this release can lead to: "committed" is one byte
    // longer than "applying", and "false" is one byte longer than "true" in each entry.
    InstallTransaction largest;
    largest.id = std::string(32, 'a');
    largest.releaseId = next.releaseId;
    largest.phase = TransactionPhase::Committed;
    largest.previousState = previous;
    for (const auto& file : next.files) largest.entries.push_back({file.path, false});
    auto journal_text = serialize_transaction(largest);
    ASSERT_TRUE(journal_text);
    EXPECT_LE(journal_text->size(), transaction_journal_max_bytes);
    game.write(".tamsel/install-transaction.json", *journal_text);
    *journal_text = std::string();
    // Being written is not enough. A journal that the reader then turned down could never be
    // recovered, so the same text has to come back equal through the reader.
    const auto journal =
        read_transaction_journal(testing::held_root(game.layout().root), game.layout());
    ASSERT_TRUE(journal) << journal.error().to_string();
    ASSERT_TRUE(journal->has_value());
    EXPECT_EQ(**journal, largest);

    const auto state = read_managed_state(testing::held_root(game.layout().root), game.layout());
    ASSERT_TRUE(state) << state.error().to_string();
    ASSERT_TRUE(state->has_value());
    EXPECT_EQ(**state, previous);
}

TEST(ApplyRelease, CleansTheModsFolderOnTheSystemFileSystem) {
    Game game(true);
    // Belongs to neither release, so the apply has to move it out of the mods folder and must not
    // delete it.
    game.write("mods/old-pack.jar", "surplus");
    ASSERT_TRUE(recover_transaction(testing::held_root(game.layout().root), game.layout()));
    const auto applied =
        apply_release(testing::held_root(game.layout().root), game.layout(), new_release());
    ASSERT_TRUE(applied) << applied.error().to_string();

    const auto expected = outcomes_of(true).after;
    auto tree = game.tree();
    // Erasing gives 1 only if the path was there, so each line checks a file and also takes it
    // out. What remains must equal the tree of an apply that had nothing to clean.
    EXPECT_EQ(tree.erase("mods-disabled/old-pack.jar"), 1u);
    EXPECT_EQ(tree.erase("mods-disabled/\xD0\xA7\xD0\xA2\xD0\x9E-\xD0\xAD\xD0\xA2\xD0\x9E.txt"),
              1u);
    EXPECT_EQ(tree, expected);
    EXPECT_TRUE(recover_transaction(testing::held_root(game.layout().root), game.layout()));
    game.expect_finished();
}

// ---- rollback and recovery
// -----------------------------------------------------------------------

// Once a rollback has put everything back it marks the journal committed, so a rollback whose
// clean-up stopped after deleting some backups is finished by the next recovery instead of failing
// at every later installation.
TEST(RecoverTransaction, FinishesARollbackInterruptedWhileDeletingBackups) {
    Game game(true);
    const auto before = game.tree();
    // The state write fails; the rollback restores everything, then dies deleting the backups.
    ScriptedFs fs;
    // The failure strikes once, so the rollback can still write the old state back. It gets as far
    // as deleting its backups before the second function stops it.
    fs.fail = first_commit_to(managed_state_file_name);
    fs.die_when = [](Op op, const stdfs::path&) { return op == Op::RemoveTree; };
    const auto applied =
        apply_release(fs, testing::held_root(game.layout().root), game.layout(), new_release());
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().kind(), Kind::RollbackFailed);
    const auto journal = game.journal();
    ASSERT_TRUE(journal);
    // The mark tells the next recovery to delete and not to restore. The dying removal has already
    // taken the only backup, so a second attempt to restore config/b.txt would fail each time.
    EXPECT_EQ(journal->phase, TransactionPhase::Committed);
    EXPECT_FALSE(exists_here(transaction_backup_folder(game.layout().managed_dir, journal->id) /
                             "config" / "b.txt"));

    ScriptedFs healthy;
    const auto recovered =
        recover_transaction(healthy, testing::held_root(game.layout().root), game.layout());
    ASSERT_TRUE(recovered) << recovered.error().to_string();
    EXPECT_EQ(game.tree(), before);
    game.expect_finished();
}

// Takes the previous state from the disk as it is at the time of the call, so a case has to call
// this before it overwrites the state. Without a readable state the member stays empty, which
// stands for a first installation. The id mixes upper and lower case on purpose, as both have to
// be accepted.
InstallTransaction transaction_for(const Game& game, TransactionPhase phase,
                                   std::vector<TransactionEntry> entries) {
    InstallTransaction transaction;
    transaction.id = "0123456789abcdef0123456789ABCDEF";
    transaction.releaseId = "r-2";
    transaction.phase = phase;
    auto state = read_managed_state(testing::held_root(game.layout().root), game.layout());
    if (state && *state) transaction.previousState = std::move(**state);
    transaction.entries = std::move(entries);
    return transaction;
}

// Writes the journal alone. A case whose entries existed before has to put the backup in place
// itself, or the recovery will find none.
void put_journal(const Game& game, const InstallTransaction& transaction) {
    ScriptedFs fs;
    ASSERT_TRUE(write_transaction_journal(fs, game.managed(), transaction));
}

TEST(RecoverTransaction, ActsOnThePhaseOfTheJournal) {
    {
        SCOPED_TRACE("no journal: nothing to do");
        Game game(true);
        const auto before = game.tree();
        ScriptedFs fs;
        EXPECT_TRUE(recover_transaction(fs, testing::held_root(game.layout().root), game.layout()));
        // Without a journal the recovery must not even ask for an operation, so an ordinary start
        // leaves the disk untouched.
        EXPECT_EQ(fs.operations(), 0u);
        EXPECT_EQ(game.tree(), before);
    }
    {
        SCOPED_TRACE("committed, its rollback folder already gone: the journal is deleted");
        Game game(true);
        const auto before = game.tree();
        // The entries would do harm if they were acted on: a.txt is marked as not having existed,
        // so a rollback would delete it. The unchanged tree shows that a committed journal's
        // entries are ignored.
        put_journal(game, transaction_for(game, TransactionPhase::Committed,
                                          {{"config/b.txt", true}, {"a.txt", false}}));
        ScriptedFs fs;
        EXPECT_TRUE(recover_transaction(fs, testing::held_root(game.layout().root), game.layout()));
        EXPECT_EQ(game.tree(), before);
        game.expect_finished();
    }
    {
        SCOPED_TRACE("applying: files restored or deleted, the state rewritten");
        Game game(true);
        const auto before = game.tree();
        auto transaction = transaction_for(game, TransactionPhase::Applying,
                                           {{"config/b.txt", true}, {"config/deep/c.txt", false}});
        // Lays out what an apply would have left: the backup first, then the journal that names
        // it, and only then the changed files and the new state.
        game.write(".tamsel/rollback/" + transaction.id + "/files/config/b.txt", "bravo, old");
        put_journal(game, transaction);
        game.write("config/b.txt", "half-placed");
        game.write("config/deep/c.txt", "charlie");
        game.write(".tamsel/managed-state.json", *serialize_managed_state(state_of(new_release())));
        ScriptedFs fs;
        const auto recovered =
            recover_transaction(fs, testing::held_root(game.layout().root), game.layout());
        ASSERT_TRUE(recovered) << recovered.error().to_string();
        EXPECT_EQ(game.tree(), before);
        game.expect_finished();
    }
    {
        SCOPED_TRACE("applying without a previous state: the state is deleted");
        Game game(false);
        const auto before = game.tree();
        // The journal has no previous state because none was installed. Undoing it therefore means
        // deleting the state file written below and not rewriting it.
        put_journal(game, transaction_for(game, TransactionPhase::Applying, {{"a.txt", false}}));
        game.write("a.txt", "alpha");
        game.write(".tamsel/managed-state.json", *serialize_managed_state(state_of(new_release())));
        ScriptedFs fs;
        ASSERT_TRUE(recover_transaction(fs, testing::held_root(game.layout().root), game.layout()));
        EXPECT_EQ(game.tree(), before);
        game.expect_finished();
    }
    {
        SCOPED_TRACE("a backup that is gone: Io, and the journal stays");
        Game game(true);
        // No backup is written for this entry, so the old bytes cannot be brought back. Deleting
        // the journal would lose the record of an unfinished transaction, so it must stay.
        put_journal(game,
                    transaction_for(game, TransactionPhase::Applying, {{"config/b.txt", true}}));
        ScriptedFs fs;
        const auto recovered =
            recover_transaction(fs, testing::held_root(game.layout().root), game.layout());
        ASSERT_FALSE(recovered);
        EXPECT_EQ(recovered.error().kind(), Kind::Io);
        EXPECT_TRUE(game.journal());
    }
    {
        SCOPED_TRACE("an entry that leaves the game directory: refused, the journal stays");
        Game game(true);
        game.write("x.txt", "mine");
        // An entry that did not exist before is undone by deletion, so its path has to be judged
        // before anything acts on it: a damaged journal must not direct a deletion outside the
        // game directory.
        put_journal(game, transaction_for(game, TransactionPhase::Applying, {{"../x.txt", false}}));
        ScriptedFs fs;
        const auto recovered =
            recover_transaction(fs, testing::held_root(game.layout().root), game.layout());
        ASSERT_FALSE(recovered);
        EXPECT_EQ(recovered.error().kind(), Kind::ReparsePoint);
        EXPECT_EQ(game.read("x.txt"), "mine");
        EXPECT_TRUE(game.journal());
    }
}

// A process killed inside an atomic write leaves that write's temporary file. In the launcher's
// folder (the journal's or the state's, with a journal on disk or, killed in the first journal
// write, without one) recovery removes them. Beside the entries, in the player's folders, every
// file stays: the player's look-alikes ("config/.b.txt.backup") and a killed placement's own
// temporaries alike, since no name tells the two apart.
TEST(RecoverTransaction, RemovesTemporariesOnlyInTheLaunchersFolder) {
    for (const bool journalled : {false, true}) {
        SCOPED_TRACE(journalled ? "killed while placing" : "killed writing the first journal");
        Game game(true);
        game.write("config/.notes.txt.MnOpQr", "the player's editor's");
        game.write("config/.b.txt.backup", "the player's copy");
        game.write("config/deep/.c.txt.backup", "the player's copy");
        game.write("config/.b.txt.StUvWx", "bravo, n");
        game.write("config/deep/.c.txt.YzAbCd", "char");
        // The place of this line decides what is expected. Files written above it, the player's
        // and the placement's temporaries, are in the snapshot and must stay; the launcher's
        // temporaries written below it are not and must be gone.
        const auto before = game.tree();
        game.write(".tamsel/.install-transaction.json.AbCdEf", "{\"schema\":\"tamsel-in");
        game.write(".tamsel/.managed-state.json.GhIjKl", "{\"sch");
        if (journalled) {
            // Built while the old state is still on disk. The bytes written after the journal then
            // play the part of files that had been placed when the process was killed.
            auto transaction =
                transaction_for(game, TransactionPhase::Applying,
                                {{"config/b.txt", true}, {"config/deep/c.txt", false}});
            game.write(".tamsel/rollback/" + transaction.id + "/files/config/b.txt", "bravo, old");
            put_journal(game, transaction);
            game.write("config/b.txt", "bravo, new");
            game.write("config/deep/c.txt", "charlie");
        }
        ScriptedFs fs;
        const auto recovered =
            recover_transaction(fs, testing::held_root(game.layout().root), game.layout());
        ASSERT_TRUE(recovered) << recovered.error().to_string();
        EXPECT_EQ(game.tree(), before);
        game.expect_finished();
    }
}

TEST(RecoverTransaction, RefusesJournalsItCannotTrust) {
    Game game(true);
    const auto journal_path = transaction_journal_path(game.layout().managed_dir);
    // A committed journal without entries would simply be finished and deleted, so a refusal below
    // can come only from the one thing that a case changes in it.
    const auto valid =
        *serialize_transaction(transaction_for(game, TransactionPhase::Committed, {}));
    const auto with_id = [&](std::string_view id) {
        auto text = valid;
        const auto at = text.find("0123456789abcdef0123456789ABCDEF");
        return text.replace(at, 32, id);
    };
    // The journal with another previous state's value, or with other entries.
    const auto with_previous = [&](std::string_view state) {
        auto text = valid;
        // The 16 characters are the member's name with its quotes and colon, so the replacement
        // starts at the value. It ends before the comma that leads to the entries.
        const auto from = text.find("\"previousState\":") + 16;
        return text.replace(from, text.find(",\"entries\"") - from, state);
    };
    const auto with_entries = [&](std::string_view entries) {
        auto text = valid;
        const auto from = text.find("\"entries\":") + 10;
        // Skips the ten characters of the name, quotes and colon, and keeps the last character,
        // which is the brace that closes the whole object.
        return text.replace(from, text.size() - 1 - from, entries);
    };
    const std::string state_head =
        R"({"schema":"tamsel-managed-state/v1","releaseId":"r","sequence":1,"files":)";
    struct Case {
        const char* what;
        std::string text;
        Kind error;
    };
    // The text above the limit is padded with spaces, which JSON allows after a value, so its
    // length is the only thing wrong with it. The accepted texts further down include the same
    // journal padded to exactly the limit.
    const std::vector<Case> cases = {
        {"an id of 31 digits", with_id("0123456789abcdef0123456789ABCDE"), Kind::InvalidState},
        {"an id with a non-digit", with_id("0123456789abcdef0123456789ABCDEg"), Kind::InvalidState},
        {"an id with hyphens", with_id("01234567-89ab-cdef-0123-456789AB"), Kind::InvalidState},
        {"another schema", std::string(valid).replace(valid.find("/v1"), 3, "/v2"),
         Kind::InvalidState},
        {"an unknown member", valid.substr(0, valid.size() - 1) + ",\"extra\":1}",
         Kind::InvalidState},
        {"something after the object", valid + "x", Kind::InvalidState},
        {"one byte above the limit",
         valid + std::string(transaction_journal_max_bytes + 1 - valid.size(), ' '),
         Kind::InvalidState},
        {"not JSON", "applying", Kind::InvalidState},
        {"the phase as a one-key object",
         std::string(valid).replace(valid.find(R"("committed")"), 11, R"({"committed":null})"),
         Kind::InvalidState},
        // The journal is stored as objects alone: no array form anywhere in it.
        {"the array form",
         R"(["tamsel-install-transaction/v1","0123456789abcdef0123456789ABCDEF","r-2",)"
         R"("committed",null,[]])",
         Kind::InvalidState},
        {"an entry in the array form", with_entries(R"([["a.txt",false]])"), Kind::InvalidState},
        {"the previous state in the array form",
         with_previous(R"(["tamsel-managed-state/v1","r",1,{}])"), Kind::InvalidState},
        {"a file of the previous state in the array form",
         with_previous(state_head + R"({"a":["x",1]}})"), Kind::InvalidState},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        game.write(".tamsel/install-transaction.json", c.text);
        ScriptedFs fs;
        const auto recovered =
            recover_transaction(fs, testing::held_root(game.layout().root), game.layout());
        ASSERT_FALSE(recovered);
        EXPECT_EQ(recovered.error().kind(), c.error);
        // A refused journal is left byte for byte as it was: it may be the only record of an
        // unfinished transaction.
        EXPECT_EQ(testing::read_file(journal_path), c.text);
    }
    // A FIFO there is refused too (linux/).
    std::optional<std::string> no_link;
    for (const auto& node : {"link", "folder"}) {
        SCOPED_TRACE(node);
        stdfs::remove_all(journal_path);
        const std::string_view kind = node;
        if (kind == "link") {
            // The assignment inside the condition is meant. A reason means that the link could not
            // be made, so the rest of this round is skipped and the reason is kept for the end of
            // the test.
            if ((no_link = testing::try_make_link(journal_path, game.root() / "a.txt"))) continue;
        }
        if (kind == "folder") stdfs::create_directory(journal_path);
        // Opening an unusual node can block, so the recovery runs under a time limit and a hang
        // becomes a failed test.
        testing::run_bounded(
            [&] {
                ScriptedFs fs;
                const auto recovered =
                    recover_transaction(fs, testing::held_root(game.layout().root), game.layout());
                ASSERT_FALSE(recovered);
                EXPECT_EQ(recovered.error().kind(), Kind::ReparsePoint);
            },
            "recovery of an unusual journal");
        EXPECT_TRUE(exists_here(journal_path));
    }
    // The last round left a folder at the journal's path, and the texts below have to be written
    // there as a file.
    stdfs::remove_all(journal_path);

    // Accepted: exactly the limit with trailing white space, upper-case digits in the id, a
    // previousState left out, and one whose files give a key twice (taken as stored).
    for (const auto& text :
         {valid + std::string(transaction_journal_max_bytes - valid.size(), '\n'),
          std::string(valid).replace(valid.find(",\"previousState\""),
                                     valid.find(",\"entries\"") - valid.find(",\"previousState\""),
                                     ""),
          with_previous(state_head +
                        R"({"a":{"sha256":"x","size":1},"a":{"sha256":"y","size":2}}})")}) {
        game.write(".tamsel/install-transaction.json", text);
        ScriptedFs fs;
        const auto recovered =
            recover_transaction(fs, testing::held_root(game.layout().root), game.layout());
        EXPECT_TRUE(recovered) << recovered.error().to_string();
        game.expect_finished();
    }
    if (no_link) GTEST_SKIP() << "a journal that is a link: " << *no_link;
}

// ---- the journal's text ----------------------------------------------------------------------

TEST(TransactionJournal, WritesCompactMembersInOrder) {
    InstallTransaction transaction;
    transaction.id = "00112233445566778899aabbccddeeff";
    transaction.releaseId = "r-2";
    transaction.entries = {{"mods/a.jar", true}, {"b \"q\".txt", false}};
    // The phase was never set, so this also fixes the default as applying. An absent previous
    // state is written as null and not left out, though the reader accepts both.
    EXPECT_EQ(
        *serialize_transaction(transaction),
        R"({"schema":"tamsel-install-transaction/v1","id":"00112233445566778899aabbccddeeff",)"
        R"("releaseId":"r-2","phase":"applying","previousState":null,"entries":[)"
        R"({"path":"mods/a.jar","existed":true},{"path":"b \"q\".txt","existed":false}]})");

    transaction.phase = TransactionPhase::Committed;
    transaction.previousState =
        ManagedState{"tamsel-managed-state/v1", "r-1", 7, {{"a", {"ab", 2}}}};
    const auto text = *serialize_transaction(transaction);
    EXPECT_NE(
        text.find(R"("phase":"committed","previousState":{"schema":"tamsel-managed-state/v1",)"
                  R"("releaseId":"r-1","sequence":7,"files":{"a":{"sha256":"ab","size":2}}})"),
        std::string::npos);
    EXPECT_EQ(*parse_transaction(text), transaction);

    // Of a key the previous state's files give twice, the last member is read and written back.
    auto twice = text;
    const std::string file_a = R"("a":{"sha256":"ab","size":2})";
    // Puts a second member with other values in front of the original one. The original is now the
    // last of the two and wins, so reading gives back the same transaction and writing it drops
    // the duplicate.
    twice.replace(twice.find(file_a), file_a.size(), R"("a":{"sha256":"cd","size":3},)" + file_a);
    const auto read_twice = parse_transaction(twice);
    ASSERT_TRUE(read_twice);
    EXPECT_EQ(*read_twice, transaction);
    EXPECT_EQ(*serialize_transaction(*read_twice), text);

    // A previous state of another schema is read and written back as it stands.
    auto foreign = text;
    // The 23 characters are the length of the schema name being replaced. The journal's own schema
    // has to match, but that of the state inside it is carried along unjudged, so a rollback can
    // restore a state it does not know.
    foreign.replace(foreign.find("tamsel-managed-state/v1"), 23, "older-state/v0");
    const auto parsed = parse_transaction(foreign);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->previousState->schema, "older-state/v0");
    EXPECT_EQ(*serialize_transaction(*parsed), foreign);
}

// The size reckoned without writing is the written text's, byte for byte, with and without a
// previous state and as entries are appended one by one; a text the writer refuses is refused by
// the reckoning too.
TEST(TransactionJournal, TheTextSizeIsTheWrittenTextsWithoutWritingIt) {
    InstallTransaction bare;
    bare.id = "00112233445566778899aabbccddeeff";
    InstallTransaction full = bare;
    // Mixes a quote, a backslash, a line feed, a control character and a two-byte letter, because
    // some of these grow when they are escaped. A reckoning that merely counted the bytes of the
    // string would come out too small.
    full.releaseId = "r-2 \"q\" \\ \n\x01 \xc3\xa9";
    full.phase = TransactionPhase::Committed;
    full.previousState = ManagedState{
        "older-state/v0", "r-1\t", 7, {{"a \"b\"\x05", {"ab", 2}}, {"\xe2\x82\xac", {"", 0}}}};
    // An empty state is not the same as none: it is written as an object with empty members, where
    // an absent one is written as null.
    InstallTransaction empty_state = bare;
    empty_state.previousState = ManagedState{};
    const std::vector<TransactionEntry> entries = {
        {"mods/a.jar", true}, {"b \"q\".txt", false}, {"c\\d\x1f\xc3\xa9", true}, {"", false}};
    for (auto transaction : {bare, full, empty_state}) {
        SCOPED_TRACE(*serialize_transaction(transaction));
        auto size = transaction_text_size(transaction);
        ASSERT_TRUE(size) << size.error().to_string();
        EXPECT_EQ(*size, serialize_transaction(transaction)->size());
        for (const auto& entry : entries) {
            // The number of entries already there matters because a comma stands before each one
            // but the first. The entry for mods/a.jar adds 36 bytes as the first; the one for b
            // "q".txt takes 38 with its two escaped quotes and adds 39 as the second.
            const auto added =
                added_entry_text_size(entry.path, entry.existed, transaction.entries.size());
            ASSERT_TRUE(added) << added.error().to_string();
            transaction.entries.push_back(entry);
            *size += *added;
            EXPECT_EQ(*size, serialize_transaction(transaction)->size()) << entry.path;
            EXPECT_EQ(transaction_text_size(transaction).value(), *size) << entry.path;
        }
    }

    // Each text holds bytes that are not valid UTF-8: 0xFF never occurs in it, 0xC3 lacks the byte
    // that must follow, and 0x80 cannot stand first. The bad entry comes second, so checking only
    // the first one would not be enough.
    InstallTransaction bad_release = bare;
    bad_release.releaseId = "\xff";
    InstallTransaction bad_state = full;
    bad_state.previousState->files["\xc3"] = {"", 0};
    InstallTransaction bad_entry = full;
    bad_entry.entries = {{"ok", true}, {"\x80", false}};
    for (const auto& transaction : {bad_release, bad_state, bad_entry}) {
        ASSERT_FALSE(serialize_transaction(transaction));
        const auto size = transaction_text_size(transaction);
        ASSERT_FALSE(size);
        EXPECT_EQ(size.error().kind(), Kind::InvalidState);
    }
    const auto added = added_entry_text_size("\xff", true, 0);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().kind(), Kind::InvalidState);
}

// The journal of a transaction under way is written from its previous state's text, made once,
// and the pieces around it: joined, they are the journal's whole text, at every step.
TEST(TransactionJournal, ItsPiecesJoinToItsTextAtEveryStep) {
    InstallTransaction bare;
    bare.id = "00112233445566778899aabbccddeeff";
    InstallTransaction full = bare;
    full.releaseId = "r-2 \"q\" \\ \n\x01 \xc3\xa9";
    full.previousState = ManagedState{
        "older-state/v0", "r-1\t", 7, {{"a \"b\"\x05", {"ab", 2}}, {"\xe2\x82\xac", {"", 0}}}};
    InstallTransaction empty_state = bare;
    empty_state.previousState = ManagedState{};
    const std::vector<TransactionEntry> entries = {{"mods/a.jar", true}, {"b \"q\".txt", false}};
    for (auto transaction : {bare, full, empty_state}) {
        SCOPED_TRACE(*serialize_transaction(transaction));
        // Made once per transaction, before any entry is added. The loop below changes the entries
        // and the phase and goes on using the same pieces, so nothing in them may depend on
        // either.
        const auto pieces = JournalPieces::of(transaction.previousState);
        ASSERT_TRUE(pieces) << pieces.error().to_string();
        EXPECT_EQ(pieces->previous_state_text(),
                  transaction.previousState ? *serialize_managed_state(*transaction.previousState)
                                            : "null");
        // Asks for the surrounding text anew at each call, so it follows the transaction as it
        // changes, while the state's text in the middle is reused.
        const auto joined = [&] {
            const auto around = pieces->around(transaction).value();
            return around.before + std::string(pieces->previous_state_text()) + around.after;
        };
        EXPECT_EQ(joined(), *serialize_transaction(transaction));
        for (const auto& entry : entries) {
            transaction.entries.push_back(entry);
            EXPECT_EQ(joined(), *serialize_transaction(transaction)) << entry.path;
        }
        transaction.phase = TransactionPhase::Committed;
        EXPECT_EQ(joined(), *serialize_transaction(transaction));
    }

    // What cannot be written is refused by the piece that holds it.
    InstallTransaction bad_state = full;
    bad_state.previousState->files["\xc3"] = {"", 0};
    // The state is turned into text here, so a bad key in it is found at this point. The release
    // id and the entries are seen only by around(), which has to refuse them itself.
    const auto refused = JournalPieces::of(bad_state.previousState);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), Kind::InvalidState);
    const auto pieces = JournalPieces::of(full.previousState).value();
    InstallTransaction bad_release = full;
    bad_release.releaseId = "\xff";
    InstallTransaction bad_entry = full;
    bad_entry.entries = {{"ok", true}, {"\x80", false}};
    for (const auto& transaction : {bad_release, bad_entry}) {
        const auto around = pieces.around(transaction);
        ASSERT_FALSE(around);
        EXPECT_EQ(around.error().kind(), Kind::InvalidState);
    }
}

TEST(TransactionPath, AcceptsPlainRelativeNamesOnly) {
    // The launcher's folder is reserved only as the first part of a path and only as a whole name,
    // so x/.tamsel/y and .tamselx/a are ordinary paths.
    for (const std::string_view path :
         {"a.txt", "mods/x.jar", "x/.tamsel/y", ".tamselx/a", "a b"}) {
        EXPECT_TRUE(check_transaction_path(path)) << path;
    }
    // The suffix makes each view from the literal's full length. Without it the last path would
    // end at its NUL byte and be read as "a", which is a valid name. The mixed-case .TaMsEl is
    // refused because some file systems treat it as the same folder.
    for (const std::string_view path :
         {""sv, "/a"sv, "a/"sv, "a//b"sv, "./a"sv, "a/."sv, "a/../b"sv, ".."sv, "a\\b"sv,
          ".tamsel/managed-state.json"sv, ".TaMsEl/x"sv, ".tamsel"sv, "a\0b"sv}) {
        const auto checked = check_transaction_path(path);
        ASSERT_FALSE(checked) << path;
        EXPECT_EQ(checked.error().kind(), Kind::ReparsePoint);
    }
}

}  // namespace
}  // namespace tamsel::distribution
