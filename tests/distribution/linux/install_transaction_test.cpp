// The install transaction against FIFOs, made with Linux's own calls: never opened, so nothing
// waits for a writer that never comes.
#include "distribution/install_transaction.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "distribution/install_transaction_fixture.hpp"
#include "support/bounded_wait.hpp"

namespace tamsel::distribution {
namespace {

using namespace transaction_test;

TEST(ApplyRelease, AFifoWhereAClientFileGoesIsRefusedAndRolledBack) {
    Game game(true);
    stdfs::remove(game.root() / "config/b.txt");
    ASSERT_EQ(::mkfifo((game.root() / "config/b.txt").c_str(), 0600), 0);
    const auto before = game.tree();
    testing::run_bounded(
        [&] {
            ScriptedFs fs;
            const auto applied = apply_release(fs, game.layout(), new_release());
            ASSERT_FALSE(applied);
            EXPECT_EQ(applied.error().kind(), Kind::ReparsePoint);
        },
        "apply over a FIFO");
    EXPECT_EQ(game.tree(), before);
    game.expect_finished();
}

TEST(RecoverTransaction, AJournalThatIsAFifoIsRefused) {
    Game game(true);
    const auto journal_path = transaction_journal_path(game.layout().managed_dir);
    ASSERT_EQ(::mkfifo(journal_path.c_str(), 0600), 0);
    testing::run_bounded(
        [&] {
            ScriptedFs fs;
            const auto recovered = recover_transaction(fs, game.layout());
            ASSERT_FALSE(recovered);
            EXPECT_EQ(recovered.error().kind(), Kind::ReparsePoint);
        },
        "recovery of a journal that is a FIFO");
    EXPECT_TRUE(exists_here(journal_path));
}

}  // namespace
}  // namespace tamsel::distribution
