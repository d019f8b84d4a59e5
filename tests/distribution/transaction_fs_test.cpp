#include "distribution/transaction_fs.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace tamsel::distribution {
namespace {

namespace stdfs = std::filesystem;
using errors::IoError;
using errors::IoErrorKind;

// Counts every folder flush and fails those of the folders named in `failing`, with the folder as
// the message; every other operation is the system's.
class CountingFs final : public TransactionFs {
public:
    std::set<stdfs::path> failing;

    std::map<stdfs::path, int> flushes() const {
        std::lock_guard guard(lock_);
        return flushes_;
    }

    std::expected<void, InstallError> create_directories(const stdfs::path& root,
                                                         const stdfs::path& folder) override {
        return system_transaction_fs().create_directories(root, folder);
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
    std::expected<void, IoError> sync_directory(const stdfs::path& folder) override {
        std::lock_guard guard(lock_);
        ++flushes_[folder];
        if (failing.contains(folder)) {
            return std::unexpected(IoError::raised(IoErrorKind::Other, folder.string()));
        }
        return {};
    }
    std::expected<void, IoError> remove_file(const platform::Directory& folder,
                                             std::string_view name,
                                             const stdfs::path& path) override {
        return system_transaction_fs().remove_file(folder, name, path);
    }
    std::expected<void, InstallError> remove_tree(const stdfs::path& root,
                                                  const stdfs::path& folder) override {
        return system_transaction_fs().remove_tree(root, folder);
    }

private:
    mutable std::mutex lock_;
    std::map<stdfs::path, int> flushes_;
};

TEST(PendingFolderFlushes, EachFolderIsFlushedOnceOnAnyNumberOfThreadsThenForgotten) {
    for (const std::size_t workers : {1u, 4u, 64u}) {
        SCOPED_TRACE(workers);
        CountingFs fs;
        PendingFolderFlushes pending;
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < 40; ++i) pending.add("/game/assets/" + std::to_string(i));
        }
        ASSERT_TRUE(pending.flush(fs, workers).has_value());
        const auto flushed = fs.flushes();
        EXPECT_EQ(flushed.size(), 40u);
        for (const auto& [folder, count] : flushed) EXPECT_EQ(count, 1) << folder;
        ASSERT_TRUE(pending.flush(fs, workers).has_value());
        EXPECT_EQ(fs.flushes(), flushed);
    }
}

TEST(PendingFolderFlushes, AFailureReportsTheFirstFailedFolderInPathOrderAndForgetsNothing) {
    for (const std::size_t workers : {1u, 4u}) {
        SCOPED_TRACE(workers);
        CountingFs fs;
        fs.failing = {"/game/d", "/game/b"};
        PendingFolderFlushes pending;
        for (const char* folder : {"/game/f", "/game/d", "/game/a", "/game/b", "/game/e"}) {
            pending.add(folder);
        }
        const auto failed = pending.flush(fs, workers);
        ASSERT_FALSE(failed.has_value());
        ASSERT_NE(failed.error().io_error(), nullptr);
        EXPECT_EQ(failed.error().io_error()->message, "/game/b");
        EXPECT_EQ(fs.flushes().count("/game/a"), 1u);

        // Nothing was forgotten: the next flush takes every folder once more.
        fs.failing.clear();
        auto before = fs.flushes();
        ASSERT_TRUE(pending.flush(fs, workers).has_value());
        const auto after = fs.flushes();
        for (const char* folder : {"/game/a", "/game/b", "/game/d", "/game/e", "/game/f"}) {
            EXPECT_EQ(after.at(folder), before[folder] + 1) << folder;
        }
    }
}

}  // namespace
}  // namespace tamsel::distribution
