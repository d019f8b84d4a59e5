/*
 * Carries out the transaction's disk changes and builds the larger durable steps on them.
 * SystemTransactionFs passes each call to the held folder or file it is given and turns walk
 * failures into InstallError. The file replacements share one template that opens a temporary
 * sibling, fills it and commits it, and they differ only in the fill. create_directories_durably
 * turns the folders a walk created into parent folders to flush, which PendingFolderFlushes
 * flushes at once or when the caller asks.
 */
#include "distribution/transaction_fs.hpp"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

#include "concurrency/thread_team.hpp"
#include "distribution/game_folder_access.hpp"
#include "game_folder/managed_layout.hpp"

namespace tamsel::distribution {

using game_folder::join_relative;

namespace {

namespace stdfs = std::filesystem;
using platform::IoError;

// Removals in flight at once when a tree goes (the backups of a large release are hundreds of
// thousands of files): a disk serves a batch of them in little more time than one.
constexpr std::size_t tree_removal_threads = 16;

// Holds no state, so one instance can serve several threads at once, as
// PendingFolderFlushes::flush needs. Of the display paths it receives, only open_replacement's
// `target` is used, handed on to the writer.
class SystemTransactionFs final : public TransactionFs {
public:
    std::expected<game_folder::WalkedFolder, InstallError> create_directories(
        const game_folder::GameFolder& game, std::string_view relative,
        const stdfs::path& /*shown*/) override {
        auto walked = game.walk(relative, game_folder::WalkMode::Create);
        if (!walked) return std::unexpected(folder_install_error(std::move(walked.error())));
        return std::move(*walked);
    }

    std::expected<platform::File, IoError> create_file(const platform::Directory& folder,
                                                       std::string_view name,
                                                       const stdfs::path& /*path*/) override {
        return folder.open_regular_file(name, platform::FileAccess::Write,
                                        platform::FileCreation::CreateNew);
    }

    std::expected<platform::AtomicFileWriter, IoError> open_replacement(
        const platform::Directory& folder, std::string_view name,
        const stdfs::path& target) override {
        return platform::AtomicFileWriter::open_in(folder, name, target);
    }

    std::expected<void, IoError> write(platform::File& file,
                                       std::span<const std::uint8_t> bytes) override {
        return file.write_all(bytes);
    }

    std::expected<void, IoError> copy(platform::File& source,
                                      platform::File& destination) override {
        return destination.copy_from(source);
    }

    std::expected<void, IoError> sync(platform::File& file) override { return file.sync(); }

    std::expected<void, IoError> commit(platform::AtomicFileWriter& writer,
                                        platform::AtomicFileWriter::Flush flush) override {
        // The result is kept through the cleanup below, so the caller sees why the commit failed
        // even if the removal fails too.
        auto committed = writer.commit(flush);
        // A failed commit keeps its temporary file; nothing else would ever remove it. Every
        // writer here was made in a held folder (open_replacement).
        if (!committed) {
            if (const auto* folder = writer.held_folder()) {
                (void)folder->remove_file(writer.temporary_name());
            }
        }
        return committed;
    }

    std::expected<void, IoError> sync_directory(const platform::Directory& folder,
                                                const stdfs::path& /*shown*/) override {
        auto synced = folder.sync();
        // Some file systems cannot flush a folder at all; their renames are as durable as they
        // get, and refusing them would make every installation there fail.
        if (!synced && synced.error().os_code == EINVAL) return {};
        return synced;
    }

    std::expected<void, IoError> remove_file(const platform::Directory& folder,
                                             std::string_view name,
                                             const stdfs::path& /*path*/) override {
        return folder.remove_file(name);
    }

    std::expected<void, InstallError> remove_tree(const platform::Directory& folder,
                                                  std::string_view name,
                                                  const stdfs::path& /*shown*/) override {
        auto removed = game_folder::remove_tree(folder, name, tree_removal_threads);
        if (!removed) return std::unexpected(folder_install_error(std::move(removed.error())));
        return {};
    }
};

}  // namespace

TransactionFs& system_transaction_fs() {
    // Built once on the first call, even when several threads make it together, and kept until the
    // program ends, so the reference stays usable.
    static SystemTransactionFs fs;
    return fs;
}

// The set drops repeats: three files created in "a/b" leave one entry and cost one flush.
void PendingFolderFlushes::add(std::string relative) {
    std::lock_guard guard(lock_);
    folders_.insert(std::move(relative));
}

// The lock is held until every worker has ended, so an add() from another thread waits and its
// folder cannot be cleared unflushed. For the same reason `fs` must not call add() on this object
// from inside a flush.
std::expected<void, InstallError> PendingFolderFlushes::flush(TransactionFs& fs,
                                                              const game_folder::GameFolder& game,
                                                              const stdfs::path& root,
                                                              std::size_t workers) {
    std::lock_guard guard(lock_);
    // Copied because the workers need access by index; the set's sorted order makes index order
    // the path order.
    const std::vector<std::string> folders(folders_.begin(), folders_.end());
    const auto flush_one = [&](std::size_t i) -> std::expected<void, InstallError> {
        const std::string& relative = folders[i];
        auto walked = game.walk(relative);
        if (!walked) return std::unexpected(folder_install_error(std::move(walked.error())));
        // `walked` keeps the folder open until its flush has returned. With several workers, `fs`
        // gets these calls concurrently.
        if (auto synced = fs.sync_directory(walked->folder(), join_relative(root, relative));
            !synced) {
            return std::unexpected(InstallError::io(std::move(synced.error())));
        }
        return {};
    };
    if (auto flushed = concurrency::for_each_index_on_threads<InstallError>(
            folders.size(), workers, flush_one,
            [] {
                return InstallError::io(
                    IoError::raised(platform::IoErrorKind::Other, "flushing a folder failed"));
            });
        !flushed) {
        return flushed;
    }
    // Reached only when every flush succeeded. After a failure the whole set remains, so a
    // repeated call also flushes again the folders that had already succeeded, which costs only
    // time.
    folders_.clear();
    return {};
}

// "a/b/c" gives "a/b", and "a" gives "". The result points into the argument's characters, so it
// must not outlive them.
std::string_view parent_relative(std::string_view relative) {
    const auto slash = relative.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
}

std::expected<game_folder::WalkedFolder, InstallError> create_directories_durably(
    TransactionFs& fs, const game_folder::GameFolder& game, const stdfs::path& root,
    std::string_view relative, PendingFolderFlushes* pending) {
    auto walked = fs.create_directories(game, relative, join_relative(root, relative));
    if (!walked) return std::unexpected(std::move(walked.error()));
    // Folders that already existed are not flushed here, even if another call created them and its
    // flush is still pending.
    if (walked->created.empty()) return walked;
    PendingFolderFlushes now;
    PendingFolderFlushes& flushes = pending != nullptr ? *pending : now;
    // A new folder's entry lives in its parent, so the parent is what needs flushing: if "a",
    // "a/b" and "a/b/c" were created, then "", "a" and "a/b" are added. The innermost folder is
    // not among them; files placed in it later need a flush of their own.
    for (const auto& created : walked->created) flushes.add(std::string(parent_relative(created)));
    if (pending == nullptr) {
        // On failure the new folders stay on the disk, and only the held handle is given up; a
        // later call finds them existing and does not add their parents.
        if (auto flushed = now.flush(fs, game, root); !flushed) {
            return std::unexpected(std::move(flushed.error()));
        }
    }
    return walked;
}

namespace {

// Fills a fresh writer for `name` in `folder` with `fill` and commits it; an uncommitted writer
// deletes its temporary file when it ends.
template <class Fill>
std::expected<void, IoError> replace_file(TransactionFs& fs, const platform::Directory& folder,
                                          std::string_view name, const stdfs::path& target,
                                          Fill&& fill) {
    auto writer = fs.open_replacement(folder, name, target);
    if (!writer) return std::unexpected(writer.error());
    if (auto filled = fill(writer->file()); !filled) return filled;
    // No flush mode is passed, so the default declared in TransactionFs, Flush::Now, applies.
    // Until this call only the temporary file has been written.
    return fs.commit(*writer);
}

}  // namespace

std::expected<void, IoError> replace_file_with_bytes(TransactionFs& fs,
                                                     const platform::Directory& folder,
                                                     std::string_view name,
                                                     const stdfs::path& target,
                                                     std::string_view bytes) {
    const std::string_view pieces[] = {bytes};
    return replace_file_with_pieces(fs, folder, name, target, pieces);
}

// The pieces are joined without separators, and their characters must stay alive until the call
// returns. With no pieces at all, the target is replaced by an empty file.
std::expected<void, IoError> replace_file_with_pieces(TransactionFs& fs,
                                                      const platform::Directory& folder,
                                                      std::string_view name,
                                                      const stdfs::path& target,
                                                      std::span<const std::string_view> pieces) {
    return replace_file(
        fs, folder, name, target, [&](platform::File& file) -> std::expected<void, IoError> {
            for (const std::string_view piece : pieces) {
                const std::span bytes(reinterpret_cast<const std::uint8_t*>(piece.data()),
                                      piece.size());
                if (auto written = fs.write(file, bytes); !written) return written;
            }
            return {};
        });
}

// After a failure `source` may already have been partly read, so a retry must not assume it still
// stands at its old position.
std::expected<void, IoError> replace_file_with_copy(TransactionFs& fs,
                                                    const platform::Directory& folder,
                                                    std::string_view name,
                                                    const stdfs::path& target,
                                                    platform::File& source) {
    return replace_file(fs, folder, name, target,
                        [&](platform::File& file) { return fs.copy(source, file); });
}

}  // namespace tamsel::distribution
