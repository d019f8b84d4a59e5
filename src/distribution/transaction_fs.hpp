// The file operations through which the install transaction changes the disk: every creation,
// write, forced flush, rename and removal it makes goes through one TransactionFs, so that a test
// can stop them at any point (as a crash would) and check that recovery repairs what was left.
// Reads and checks do not go through it: they change nothing.
//
// The system implementation is stateless and shared; a stand-in must behave like it for every
// operation it lets through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "distribution/install_error.hpp"
#include "game_folder/game_folder.hpp"
#include "platform/atomic_file_writer.hpp"
#include "platform/fs.hpp"
#include "platform/io_error.hpp"

namespace tamsel::distribution {

class TransactionFs {
public:
    virtual ~TransactionFs() = default;

    // Every missing folder from the game directory's root down to `relative` ("/"-separated
    // names from the root), each created and opened in the one above without following a link
    // (GameFolder::walk with WalkMode::Create): the folder reached, held, and the folders that
    // were created. Durability of the new folders is the caller's (a flush of each one's parent).
    // `shown` is the folder's path, for messages and for stand-ins telling folders apart.
    virtual std::expected<game_folder::WalkedFolder, InstallError> create_directories(
        const game_folder::GameFolder& game, std::string_view relative,
        const std::filesystem::path& shown) = 0;
    // The operations on one file act on `name` in a folder the caller holds (reached without
    // following a link), never through a path; `path` is where that name was reached, for
    // messages and for stand-ins telling files apart.

    // A new regular file, opened for writing; any entry of that name (a dangling link too) fails
    // with AlreadyExists and a link is never followed.
    virtual std::expected<platform::File, platform::IoError> create_file(
        const platform::Directory& folder, std::string_view name,
        const std::filesystem::path& path) = 0;
    // An AtomicFileWriter for `name` in `folder` (AtomicFileWriter::open_in): its temporary
    // sibling is created now, in that folder. The folder must stay open until the writer ends.
    virtual std::expected<platform::AtomicFileWriter, platform::IoError> open_replacement(
        const platform::Directory& folder, std::string_view name,
        const std::filesystem::path& target) = 0;
    // Writes every byte at the file's position.
    virtual std::expected<void, platform::IoError> write(platform::File& file,
                                                         std::span<const std::uint8_t> bytes) = 0;
    // Writes the rest of `source` into `destination` at its position (inside the system where
    // the file system allows it).
    virtual std::expected<void, platform::IoError> copy(platform::File& source,
                                                        platform::File& destination) = 0;
    // Forces the file's data to disk.
    virtual std::expected<void, platform::IoError> sync(platform::File& file) = 0;
    // Renames the writer's temporary file over its target; with Flush::Now the file is forced to
    // disk before and its folder after (otherwise the caller forces both before relying on the
    // rename). A failed commit leaves no temporary file behind.
    virtual std::expected<void, platform::IoError> commit(
        platform::AtomicFileWriter& writer,
        platform::AtomicFileWriter::Flush flush = platform::AtomicFileWriter::Flush::Now) = 0;
    // Forces a held folder's entries to disk, so creations, renames and removals in it survive a
    // power loss. `shown` is the folder's path.
    virtual std::expected<void, platform::IoError> sync_directory(
        const platform::Directory& folder, const std::filesystem::path& shown) = 0;
    // Deletes a file (or a link itself) of that name in `folder`; a folder is refused.
    virtual std::expected<void, platform::IoError> remove_file(
        const platform::Directory& folder, std::string_view name,
        const std::filesystem::path& path) = 0;
    // The folder `name` in `folder` and everything below it (game_folder::remove_tree, the
    // entries of a large folder on several threads at once), never following a link: a link
    // anywhere in it is ReparsePoint, a system failure Io. `shown` is the removed folder's path.
    virtual std::expected<void, InstallError> remove_tree(const platform::Directory& folder,
                                                          std::string_view name,
                                                          const std::filesystem::path& shown) = 0;
};

// The real file system. A folder that its file system cannot flush (EINVAL, as some network and
// FUSE file systems answer) counts as flushed; every other failure is reported.
TransactionFs& system_transaction_fs();

// Folders of the game directory whose new entries (files, folders, renames) must reach the disk
// before the transaction relies on them, kept as "/"-separated paths from the root ("" is the
// root itself): each is flushed once, however many entries were made in it. Folders may be added
// from several threads at once.
class PendingFolderFlushes {
public:
    void add(std::string relative);
    // Walks to every folder added (never through a link) and flushes it, on up to `workers`
    // threads (taken in path order, so the disk has several flushes to serve at once instead of
    // one after the other), and forgets them. A folder that can no longer be walked to (a link or
    // a file in its place now) fails as its flush would. A failure stops the folders not yet
    // started; the first in path order among the failed is returned once every flush begun has
    // ended, and nothing is forgotten. `root` is the root's path, for messages.
    std::expected<void, InstallError> flush(TransactionFs& fs, const game_folder::GameFolder& game,
                                            const std::filesystem::path& root,
                                            std::size_t workers = 1);

private:
    std::mutex lock_;
    std::set<std::string> folders_;
};

// The folder holding `relative` ("" for a name at the root itself).
std::string_view parent_relative(std::string_view relative);

// Creates the missing folders from the root down to `relative` (TransactionFs::create_directories)
// and then flushes the folder above each one it created, so that a file placed in them is still
// reachable after a power loss. With `pending`, those folders are added there instead, for the
// caller to flush. The folder reached is returned, held. `root` is the root's path, for messages.
std::expected<game_folder::WalkedFolder, InstallError> create_directories_durably(
    TransactionFs& fs, const game_folder::GameFolder& game, const std::filesystem::path& root,
    std::string_view relative, PendingFolderFlushes* pending = nullptr);

// Replaces `name` in `folder` (reached at `target`) whole with `bytes`: temporary sibling, write,
// flush, rename, flush of the folder. Any failure leaves the target as it was and no temporary
// file.
std::expected<void, platform::IoError> replace_file_with_bytes(TransactionFs& fs,
                                                               const platform::Directory& folder,
                                                               std::string_view name,
                                                               const std::filesystem::path& target,
                                                               std::string_view bytes);
// The same with the bytes given in pieces, written one after the other.
std::expected<void, platform::IoError> replace_file_with_pieces(
    TransactionFs& fs, const platform::Directory& folder, std::string_view name,
    const std::filesystem::path& target, std::span<const std::string_view> pieces);

// The same, with the bytes read from `source` from its position to its end.
std::expected<void, platform::IoError> replace_file_with_copy(TransactionFs& fs,
                                                              const platform::Directory& folder,
                                                              std::string_view name,
                                                              const std::filesystem::path& target,
                                                              platform::File& source);

}  // namespace tamsel::distribution
