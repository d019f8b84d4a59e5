// The install transaction against FIFOs, made with Linux's own calls: never opened, so nothing
// waits for a writer that never comes.
#include "distribution/install_transaction.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "distribution/install_transaction_fixture.hpp"
#include "support/bounded_wait.hpp"
#include "support/deep_tree.hpp"
#include "support/held_root.hpp"

namespace tamsel::distribution {
namespace {

using namespace transaction_test;

// An entry of the wrong type at a client file's path fails the whole installation with
// ReparsePoint, and the game is left as it stood before the call.
TEST(ApplyRelease, AFifoWhereAClientFileGoesIsRefusedAndRolledBack) {
    Game game(true);
    // The regular file has to go first, because mkfifo fails when the name is taken.
    stdfs::remove(game.root() / "config/b.txt");
    ASSERT_EQ(::mkfifo((game.root() / "config/b.txt").c_str(), 0600), 0);
    // Taken once the FIFO is in place, so the comparison at the end expects the altered game back,
    // not the one the fixture built.
    const auto before = game.tree();
    testing::run_bounded(
        [&] {
            ScriptedFs fs;
            const auto applied = apply_release(fs, testing::held_root(game.layout().root),
                                               game.layout(), new_release());
            ASSERT_FALSE(applied);
            EXPECT_EQ(applied.error().kind(), Kind::ReparsePoint);
        },
        "apply over a FIFO");
    EXPECT_EQ(game.tree(), before);
    game.expect_finished();
}

// Recovery reports an error here instead of taking the journal for absent, and leaves the FIFO
// where it is.
TEST(RecoverTransaction, AJournalThatIsAFifoIsRefused) {
    Game game(true);
    const auto journal_path = transaction_journal_path(game.layout().managed_dir);
    ASSERT_EQ(::mkfifo(journal_path.c_str(), 0600), 0);
    testing::run_bounded(
        [&] {
            ScriptedFs fs;
            const auto recovered =
                recover_transaction(fs, testing::held_root(game.layout().root), game.layout());
            ASSERT_FALSE(recovered);
            EXPECT_EQ(recovered.error().kind(), Kind::ReparsePoint);
        },
        "recovery of a journal that is a FIFO");
    EXPECT_TRUE(exists_here(journal_path));
}

// A committed transaction whose rollback folder holds a deep tree is finished like any other, on
// little stack and with few descriptors, and the next installation goes on.
TEST(RecoverTransaction, FinishesACommittedTransactionWhoseRollbackFolderIsDeep) {
    const auto expected = outcomes_of(true);
    Game game(true);
    ScriptedFs dying;
    // Failing at the first RemoveTree stops the installation after its commit but before its
    // clean-up, so both the journal and the rollback folder are left for recovery to find.
    dying.die_when = [](Op op, const stdfs::path&) { return op == Op::RemoveTree; };
    ASSERT_FALSE(
        apply_release(dying, testing::held_root(game.layout().root), game.layout(), new_release()));
    const auto journal = game.journal();
    ASSERT_TRUE(journal);
    // The phase decides which tree is right afterwards: a committed transaction is completed, so
    // the game must match expected.after and not the state before the installation.
    ASSERT_EQ(journal->phase, TransactionPhase::Committed);
    // The rollback folder's path depends on the transaction's id, which is why the journal is read
    // before the deep tree can be put there.
    testing::make_deep_tree(transaction_backup_folder(game.layout().managed_dir, journal->id),
                            testing::levels_past_descriptors);

    // The tight limits apply to the child, while its changes on disk stay visible to the checks
    // below. It answers through its return value and prints the error itself, as the result object
    // stays in the child.
    const auto answered = testing::outcome_in_child(
        [&] {
            // Unlike the other calls, this one is given no ScriptedFs, so no scripted failure
            // stands between recovery and the removal of the deep tree.
            const auto recovered =
                recover_transaction(testing::held_root(game.layout().root), game.layout());
            if (!recovered) std::fprintf(stderr, "%s\n", recovered.error().to_string().c_str());
            return recovered.has_value();
        },
        testing::tight_limits);
    ASSERT_EQ(answered, "succeeded");
    game.expect_finished();
    EXPECT_EQ(game.tree(), expected.after);

    // Applying the same release again must succeed and give the same tree, which shows that
    // recovery left nothing to block a later transaction.
    ScriptedFs healthy;
    const auto applied = apply_release(healthy, testing::held_root(game.layout().root),
                                       game.layout(), new_release());
    ASSERT_TRUE(applied) << applied.error().to_string();
    EXPECT_EQ(game.tree(), expected.after);
    game.expect_finished();
}

}  // namespace
}  // namespace tamsel::distribution
