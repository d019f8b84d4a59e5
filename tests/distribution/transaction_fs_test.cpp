/*
 * Tests the queue that gathers folders to flush and the directory creation that feeds it, against
 * real temporary folders. A counting file system stands between the code under test and the disk:
 * it records the path shown for a folder flush, can fail chosen ones, and passes the rest on to
 * the system implementation. The tests create folders, add relative paths to a queue, run the
 * flush and then compare the recorded counts. Since flushes may run on several threads, the counts
 * sit behind a mutex and are read as copies. A test that needs a link skips itself where one
 * cannot be made.
 */
#include "distribution/transaction_fs.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "support/links.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::distribution {
namespace {

namespace stdfs = std::filesystem;
using game_folder::GameFolder;
using platform::IoError;
using platform::IoErrorKind;
using testing::TempDir;

// Counts every folder flush by the path it is shown with and fails those named in `failing`,
// with the folder as the message; every other operation is the system's.
class CountingFs final : public TransactionFs {
public:
    // Matched against the path shown for the flush, so entries must be spelled as the root joined
    // with the folder. `sync_directory` reads this set from worker threads; change it only between
    // flushes.
    std::set<stdfs::path> failing;

    // Returns a copy made under the lock, so a result kept from before a second flush can be
    // compared with the counts after it.
    std::map<stdfs::path, int> flushes() const {
        std::lock_guard guard(lock_);
        return flushes_;
    }

    std::expected<game_folder::WalkedFolder, InstallError> create_directories(
        const GameFolder& game, std::string_view relative, const stdfs::path& shown) override {
        return system_transaction_fs().create_directories(game, relative, shown);
    }
    std::expected<platform::File, IoError> create_file(const platform::Directory& folder,
                                                       std::string_view name,
                                                       const stdfs::path& path) override {
        return system_transaction_fs().create_file(folder, name, path);
    }
    std::expected<platform::AtomicFileWriter, IoError> open_replacement(
        const platform::Directory& folder, std::string_view name,
        const stdfs::path& target) override {
        return system_transaction_fs().open_replacement(folder, name, target);
    }
    std::expected<void, IoError> write(platform::File& file,
                                       std::span<const std::uint8_t> bytes) override {
        return system_transaction_fs().write(file, bytes);
    }
    std::expected<void, IoError> copy(platform::File& source,
                                      platform::File& destination) override {
        return system_transaction_fs().copy(source, destination);
    }
    std::expected<void, IoError> sync(platform::File& file) override {
        return system_transaction_fs().sync(file);
    }
    std::expected<void, IoError> commit(platform::AtomicFileWriter& writer,
                                        platform::AtomicFileWriter::Flush flush) override {
        return system_transaction_fs().commit(writer, flush);
    }
    std::expected<void, IoError> sync_directory(const platform::Directory& folder,
                                                const stdfs::path& shown) override {
        {
            // The count goes up before the failure check, so a flush that is made to fail is
            // counted too. The inner block releases the lock before the real flush, which keeps
            // the workers from waiting on one another's disk work.
            std::lock_guard guard(lock_);
            ++flushes_[shown];
            if (failing.contains(shown)) {
                // The shown path travels as the message so that a test can tell which folder's
                // failure was reported.
                return std::unexpected(IoError::raised(IoErrorKind::Other, shown.string()));
            }
        }
        return system_transaction_fs().sync_directory(folder, shown);
    }
    std::expected<void, IoError> remove_file(const platform::Directory& folder,
                                             std::string_view name,
                                             const stdfs::path& path) override {
        return system_transaction_fs().remove_file(folder, name, path);
    }
    std::expected<void, InstallError> remove_tree(const platform::Directory& folder,
                                                  std::string_view name,
                                                  const stdfs::path& shown) override {
        return system_transaction_fs().remove_tree(folder, name, shown);
    }

private:
    // Mutable because the const `flushes()` has to lock it.
    mutable std::mutex lock_;
    std::map<stdfs::path, int> flushes_;
};

// Creates the game folder when it is absent. ASSERT macros cannot be used in a function that
// returns a value, so a failed open is recorded with EXPECT and a folder built on an empty
// `Directory` is returned.
GameFolder open_game(const TempDir& dir) {
    stdfs::create_directories(dir / "game");
    auto game = GameFolder::open(dir / "game");
    EXPECT_TRUE(game);
    return game ? std::move(*game) : GameFolder(platform::Directory());
}

TEST(PendingFolderFlushes, EachFolderIsFlushedOnceOnAnyNumberOfThreadsThenForgotten) {
    // One worker, a few, and more workers than the 41 folders to flush.
    for (const std::size_t workers : {1u, 4u, 64u}) {
        SCOPED_TRACE(workers);
        const TempDir dir;
        for (int i = 0; i < 40; ++i)
            stdfs::create_directories(dir / "game/assets" / std::to_string(i));
        const auto game = open_game(dir);
        CountingFs fs;
        PendingFolderFlushes pending;
        // Three rounds over 40 folders make 120 adds; with the root added below, 41 distinct
        // folders must be flushed, so duplicates have to collapse.
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < 40; ++i) pending.add("assets/" + std::to_string(i));
        }
        // The empty relative path means the game folder itself, which must be shown as the root
        // exactly, without a trailing separator, for the lookup below to match.
        pending.add("");
        ASSERT_TRUE(pending.flush(fs, game, dir / "game", workers).has_value());
        const auto flushed = fs.flushes();
        EXPECT_EQ(flushed.size(), 41u);
        for (const auto& [folder, count] : flushed) EXPECT_EQ(count, 1) << folder;
        EXPECT_EQ(flushed.count(dir / "game"), 1u);
        EXPECT_EQ(flushed.count(dir / "game/assets/39"), 1u);
        // Nothing was added since the successful flush, so a second one must leave the counts
        // unchanged.
        ASSERT_TRUE(pending.flush(fs, game, dir / "game", workers).has_value());
        EXPECT_EQ(fs.flushes(), flushed);
    }
}

TEST(PendingFolderFlushes, AFailureReportsTheFirstFailedFolderInPathOrderAndForgetsNothing) {
    for (const std::size_t workers : {1u, 4u}) {
        SCOPED_TRACE(workers);
        const TempDir dir;
        for (const char* folder : {"a", "b", "d", "e", "f"}) {
            stdfs::create_directories(dir / "game" / folder);
        }
        const auto game = open_game(dir);
        const auto root = dir / "game";
        CountingFs fs;
        // Two folders fail. In path order (a, b, d, e, f) "b" comes before "d", so "b" must be
        // reported although "d" was added earlier and may fail first on another thread.
        fs.failing = {root / "d", root / "b"};
        PendingFolderFlushes pending;
        for (const char* folder : {"f", "d", "a", "b", "e"}) pending.add(folder);
        const auto failed = pending.flush(fs, game, root, workers);
        ASSERT_FALSE(failed.has_value());
        ASSERT_NE(failed.error().io_error(), nullptr);
        EXPECT_EQ(failed.error().io_error()->message, (root / "b").string());
        // `count` on a map is 0 or 1: this checks that "a", which sorts before the failure, was
        // reached, not how often.
        EXPECT_EQ(fs.flushes().count(root / "a"), 1u);

        // Nothing was forgotten: the next flush takes every folder once more.
        fs.failing.clear();
        // Not const, because `operator[]` below inserts a zero for a folder the failed flush did
        // not reach. Such a folder must go from 0 to 1, while "a", flushed once already, goes from
        // 1 to 2.
        auto before = fs.flushes();
        ASSERT_TRUE(pending.flush(fs, game, root, workers).has_value());
        const auto after = fs.flushes();
        for (const char* folder : {"a", "b", "d", "e", "f"}) {
            EXPECT_EQ(after.at(root / folder), before[root / folder] + 1) << folder;
        }
    }
}

// A folder that a link or a file has taken the place of since it was added is never flushed
// through that path: its flush fails as unsafe, and nothing else is asked of the disk for it.
TEST(PendingFolderFlushes, AFolderReplacedByALinkOrAFileFailsAsUnsafe) {
    // The file case runs first, so a system that cannot make links still checks it before the skip
    // ends the test.
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link" : "a file");
        const TempDir dir;
        stdfs::create_directories(dir / "game/assets/objects");
        // Gives the link's target an "objects" folder, so a walk that followed the link would find
        // something to flush instead of failing on a missing folder.
        stdfs::create_directories(dir / "outside/objects");
        const auto game = open_game(dir);
        PendingFolderFlushes pending;
        pending.add("assets/objects");
        stdfs::remove_all(dir / "game/assets");
        if (link) {
            if (auto none = testing::try_make_link(dir / "game/assets", dir / "outside", true)) {
                GTEST_SKIP() << *none;
            }
        } else {
            dir.write("game/assets", "a file");
        }
        CountingFs fs;
        const auto failed = pending.flush(fs, game, dir / "game");
        ASSERT_FALSE(failed);
        // The same kind is expected for a plain file in the folder's place, not just for a link.
        EXPECT_EQ(failed.error().kind(), InstallError::Kind::ReparsePoint);
        // The counting happens before anything can fail, so an empty map shows that
        // `sync_directory` was not called at all.
        EXPECT_TRUE(fs.flushes().empty());
    }
}

// The folder above each folder created is flushed (at once, or added for the caller), folders
// that were there already cause no flush, and the folder reached is handed back, held.
TEST(CreateDirectoriesDurably, FlushesTheParentOfEachFolderItCreated) {
    const TempDir dir;
    stdfs::create_directories(dir / "game/assets");
    const auto game = open_game(dir);
    const auto root = dir / "game";
    {
        CountingFs fs;
        auto made = create_directories_durably(fs, game, root, "assets/objects/00");
        ASSERT_TRUE(made) << made.error().to_string();
        EXPECT_EQ(made->created, (std::vector<std::string>{"assets/objects", "assets/objects/00"}));
        // "assets" existed, so the root gained no entry and is not flushed; "assets/objects/00" is
        // new but nothing was created in it yet, so it is absent as well.
        EXPECT_EQ(fs.flushes(),
                  (std::map<stdfs::path, int>{{root / "assets", 1}, {root / "assets/objects", 1}}));
        // Creates a file through the returned handle, then finds it by path, which shows that the
        // handle is for the deepest folder.
        ASSERT_TRUE(made->folder().open_regular_file("file", platform::FileAccess::Write,
                                                     platform::FileCreation::CreateNew));
        EXPECT_TRUE(stdfs::is_regular_file(root / "assets/objects/00/file"));
    }
    {
        CountingFs fs;
        PendingFolderFlushes pending;
        // The block above already made this path, so the call adds nothing to `pending`. The next
        // one creates "config" and "config/deep", whose parents are the root and "config".
        ASSERT_TRUE(create_directories_durably(fs, game, root, "assets/objects/00", &pending));
        ASSERT_TRUE(create_directories_durably(fs, game, root, "config/deep", &pending));
        EXPECT_TRUE(fs.flushes().empty());
        ASSERT_TRUE(pending.flush(fs, game, root));
        EXPECT_EQ(fs.flushes(), (std::map<stdfs::path, int>{{root, 1}, {root / "config", 1}}));
    }
}

TEST(CreateDirectoriesDurably, ALinkOnTheWayIsRefusedAndNothingIsMadeBeyondIt) {
    const TempDir dir;
    stdfs::create_directories(dir / "outside");
    stdfs::create_directories(dir / "game");
    if (auto none = testing::try_make_link(dir / "game/assets", dir / "outside", true)) {
        GTEST_SKIP() << *none;
    }
    const auto game = open_game(dir);
    CountingFs fs;
    PendingFolderFlushes pending;
    const auto made =
        create_directories_durably(fs, game, dir / "game", "assets/objects", &pending);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind(), InstallError::Kind::ReparsePoint);
    EXPECT_TRUE(stdfs::is_empty(dir / "outside"));
    // The refused creation must leave nothing queued, so this flush succeeds without touching a
    // folder.
    ASSERT_TRUE(pending.flush(fs, game, dir / "game"));
    EXPECT_TRUE(fs.flushes().empty());
}

}  // namespace
}  // namespace tamsel::distribution
