#include "distribution/install_transaction.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "concurrency/thread_team.hpp"
#include "core/ascii.hpp"
#include "core/hex.hpp"
#include "core/uuid.hpp"
#include "distribution/artifact_store.hpp"
#include "distribution/game_folder_access.hpp"
#include "distribution/mods_cleanup.hpp"
#include "distribution/transaction_journal.hpp"
#include "game_folder/folder_order.hpp"
#include "game_folder/game_folder.hpp"
#include "platform/atomic_file_writer.hpp"
#include "platform/fs.hpp"

namespace tamsel::distribution {

using game_folder::artifacts_folder_relative;
using game_folder::join_relative;
using game_folder::managed_folder_relative;
using game_folder::ManagedLayout;
using game_folder::ProvenFiles;
using game_folder::verify_file_in;

namespace {

namespace stdfs = std::filesystem;
using game_folder::GameFolder;
using game_folder::LocatedFile;
using game_folder::WalkMode;
using manifest::ClientManifest;
using manifest::FileCategory;
using manifest::ManifestFile;
using platform::IoError;

constexpr std::string_view managed_folder_name = managed_folder_relative;
// Flushes of placed files, backups and their folders in flight at once: a disk serves a batch of
// them in little more time than one.
constexpr std::size_t placed_file_flushes = 16;

InstallError io(IoError error) {
    return InstallError::io(std::move(error));
}

bool is_store_digest(std::string_view digest) {
    return core::is_lower_hex(digest, 64);
}

InstallError folder_error(game_folder::FolderError error) {
    return folder_install_error(std::move(error));
}

bool is_not_found(const InstallError& error) {
    const auto* system = error.io_error();
    return system != nullptr && system->kind == platform::IoErrorKind::NotFound;
}

// A client file's folder, reached from the root without following a link, and its name there.
std::expected<LocatedFile, InstallError> locate(const GameFolder& game, std::string_view path,
                                                WalkMode mode = WalkMode::Existing) {
    return locate_in_game_folder(game, path, mode);
}

// The last name of a "/"-separated path.
std::string_view leaf_name(std::string_view relative) {
    const auto slash = relative.rfind('/');
    return slash == std::string_view::npos ? relative : relative.substr(slash + 1);
}

// A path inside the managed folder as a path from the root.
std::string in_managed_folder(std::string_view relative) {
    std::string path(managed_folder_name);
    path += '/';
    path += relative;
    return path;
}

// The backup's place of a client file, as a path from the root.
std::string backup_relative(std::string_view id, std::string_view client_path) {
    return in_managed_folder(transaction_backup_relative(id, client_path));
}

std::string store_entry_relative(std::string_view sha256) {
    std::string path(artifacts_folder_relative);
    path += '/';
    path += sha256;
    return path;
}

// Whether `name` in a held folder is a regular file of its own (a link, a folder or any other
// node is ReparsePoint); false when nothing is there, a link that leads nowhere included.
std::expected<bool, InstallError> examine_in(const platform::Directory& folder,
                                             std::string_view name) {
    const auto own = folder.own_attributes(name);
    if (!own) {
        if (own.error().kind == platform::IoErrorKind::NotFound) return false;
        return std::unexpected(io(own.error()));
    }
    if (own->is_regular()) return true;
    if (own->is_symlink() && !folder.target_attributes(name)) return false;
    return std::unexpected(InstallError::reparse_point());
}

std::expected<platform::File, InstallError> open_in_for_reading(const platform::Directory& folder,
                                                                std::string_view name) {
    auto file = folder.open_regular_file(name, platform::FileAccess::Read);
    if (!file) return std::unexpected(io(file.error()));
    return std::move(*file);
}

// A store entry, opened in the store's folder walked to from the root.
std::expected<platform::File, InstallError> open_store_entry(const GameFolder& game,
                                                             std::string_view sha256) {
    auto entry = locate(game, store_entry_relative(sha256));
    if (!entry) return std::unexpected(std::move(entry.error()));
    return open_in_for_reading(entry->parent.folder(), entry->name);
}

// The store's folder held for a phase of many checks; none when there is no store folder (or
// anything else stands in its place), which holds no entry.
std::expected<std::optional<ArtifactStore>, InstallError> held_store(const GameFolder& game,
                                                                     const ManagedLayout& layout) {
    auto store = game.walk(artifacts_folder_relative);
    if (!store) {
        if (store.error().is_not_found() || store.error().is_unsafe_path()) return std::nullopt;
        return std::unexpected(folder_error(std::move(store.error())));
    }
    return ArtifactStore(std::move(store->own), layout.artifacts_dir);
}

// Whether the held store (none: no entry) holds the file intact.
std::expected<bool, InstallError> store_entry_intact(const std::optional<ArtifactStore>& store,
                                                     const ManifestFile& file,
                                                     ProvenFiles* proofs) {
    if (!store) return false;
    return with_install_error(
        verify_file_in(store->folder(), file.sha256, file.size, file.sha256, proofs));
}

// Whether the client file already holds the release's content, its folder held by the thread's
// cursor. A folder on its way that is missing, or that a link or a file stands for, holds nothing
// here: the creation of its folders then decides.
std::expected<bool, InstallError> client_file_in_place(game_folder::FolderCursor& folders,
                                                       const ManifestFile& file,
                                                       ProvenFiles* proofs) {
    auto folder = folders.folder(game_folder::folder_part(file.path));
    if (!folder) return false;
    return with_install_error(verify_file_in(**folder, game_folder::name_part(file.path), file.size,
                                             file.sha256, proofs));
}

// One cursor for each thread of a team of `threads`.
std::vector<game_folder::FolderCursor> cursors_for(const GameFolder& game, std::size_t threads) {
    std::vector<game_folder::FolderCursor> cursors;
    const std::size_t count = std::max<std::size_t>(threads, 1);
    cursors.reserve(count);
    while (cursors.size() < count) cursors.emplace_back(game);
    return cursors;
}

// ---- the managed state and the journal, in the managed folder walked to for each --------------

// The previous state (on a rollback) or the state a release leaves.
template <class State>
std::expected<void, InstallError> write_state(TransactionFs& fs, const GameFolder& game,
                                              const ManagedLayout& layout, const State& state) {
    auto managed = open_managed_folder(game, layout);
    if (!managed) return std::unexpected(std::move(managed.error()));
    return write_managed_state_in(fs, *managed, state);
}

// Deletes "managed-state.json" when its name has a readable target.
std::expected<void, InstallError> delete_state(TransactionFs& fs, const GameFolder& game,
                                               const ManagedLayout& layout) {
    auto managed = open_managed_folder(game, layout);
    if (!managed) {
        // No managed folder holds no state.
        if (is_not_found(managed.error())) return {};
        return std::unexpected(std::move(managed.error()));
    }
    const std::string_view name = managed_state_file_name;
    if (!managed->folder.target_attributes(name)) return {};
    const auto own = managed->folder.own_attributes(name);
    if (!own) return std::unexpected(io(own.error()));
    if (own->is_symlink()) return std::unexpected(InstallError::reparse_point());
    const auto path = managed->path / managed_state_file_name;
    if (auto removed = fs.remove_file(managed->folder, name, path); !removed) {
        return std::unexpected(io(std::move(removed.error())));
    }
    if (auto synced = fs.sync_directory(managed->folder, managed->path); !synced) {
        return std::unexpected(io(std::move(synced.error())));
    }
    return {};
}

std::expected<void, InstallError> write_journal(TransactionFs& fs, const GameFolder& game,
                                                const ManagedLayout& layout,
                                                const InstallTransaction& transaction) {
    auto managed = open_managed_folder(game, layout);
    if (!managed) return std::unexpected(std::move(managed.error()));
    return write_transaction_journal(fs, *managed, transaction);
}

// The journals and the state of a transaction under way, written from its previous state's text
// (JournalPieces). That text, the bulk of every journal over a large release, is made once and kept
// while no file changes, as in a repair, whose journals and state are then all written from it.
// Once files change it is made for each journal and let go after it, so that it is never held
// beside the backups' and the placements' work, nor beside another state's text.
class TransactionWrites {
public:
    TransactionWrites(TransactionFs& fs, const GameFolder& game, const ManagedLayout& layout,
                      const InstallTransaction& transaction)
        : fs_(fs), game_(game), layout_(layout), transaction_(transaction) {}

    // The transaction as it stands.
    std::expected<void, InstallError> journal() {
        auto managed = open_managed_folder(game_, layout_);
        if (!managed) return std::unexpected(std::move(managed.error()));
        auto pieces = made_pieces();
        if (!pieces) return std::unexpected(std::move(pieces.error()));
        auto written = write_transaction_journal(fs_, *managed, transaction_, **pieces);
        if (!keep_) pieces_.reset();
        return written;
    }

    // The state the release leaves: the previous state's own text when the release keeps it.
    std::expected<void, InstallError> state(const ReleaseState& next) {
        const auto& previous = transaction_.previousState;
        if (!previous || !next.same_as(*previous)) {
            pieces_.reset();
            return write_state(fs_, game_, layout_, next);
        }
        auto managed = open_managed_folder(game_, layout_);
        if (!managed) return std::unexpected(std::move(managed.error()));
        auto pieces = made_pieces();
        if (!pieces) return std::unexpected(std::move(pieces.error()));
        return write_managed_state_text_in(fs_, *managed, (*pieces)->previous_state_text());
    }

    // Files change from here on.
    void files_change() {
        keep_ = false;
        pieces_.reset();
    }

private:
    std::expected<const JournalPieces*, InstallError> made_pieces() {
        if (!pieces_) {
            auto made = JournalPieces::of(transaction_.previousState);
            if (!made) return std::unexpected(std::move(made.error()));
            pieces_.emplace(std::move(*made));
        }
        return &*pieces_;
    }

    TransactionFs& fs_;
    const GameFolder& game_;
    const ManagedLayout& layout_;
    const InstallTransaction& transaction_;
    std::optional<JournalPieces> pieces_;
    bool keep_ = true;
};

// ---- journal entries ------------------------------------------------------------------------

// One thread's hold of the folder it last made sure of (its missing folders created, their
// flushes left to `pending`), so that a run of files of one folder creates and walks to it once.
class MadeFolder {
public:
    std::expected<const platform::Directory*, InstallError> reach(TransactionFs& fs,
                                                                  const GameFolder& game,
                                                                  const stdfs::path& root,
                                                                  std::string_view relative,
                                                                  PendingFolderFlushes& pending) {
        if (held_ && relative == relative_) return &held_->folder();
        held_.reset();
        auto made = create_directories_durably(fs, game, root, relative, &pending);
        if (!made) return std::unexpected(std::move(made.error()));
        held_.emplace(std::move(*made));
        relative_.assign(relative);
        return &held_->folder();
    }

private:
    std::string relative_;
    std::optional<game_folder::WalkedFolder> held_;
};

// What one thread of the backups keeps from one file to the next.
struct BackupWorker {
    MadeFolder client;
    MadeFolder backup;
    // The backup folder this thread last added to the pending flushes.
    std::string added;
};

// Copies the regular file `name` of the client path's folder into the transaction's backup
// folder, its data flushed; the folders created for it and its own folder go to `pending`, which
// the caller flushes before it journals the path. False when nothing stands there.
std::expected<bool, InstallError> back_up(TransactionFs& fs, const ManagedLayout& layout,
                                          const GameFolder& game,
                                          const InstallTransaction& transaction,
                                          const platform::Directory& client_folder,
                                          std::string_view client_path,
                                          PendingFolderFlushes& pending, BackupWorker& worker) {
    const auto name = leaf_name(client_path);
    auto exists = examine_in(client_folder, name);
    if (!exists) return std::unexpected(std::move(exists.error()));
    if (!*exists) return false;

    const auto relative = backup_relative(transaction.id, client_path);
    const auto backup_folder = parent_relative(relative);
    auto folder = worker.backup.reach(fs, game, layout.root, backup_folder, pending);
    if (!folder) return std::unexpected(std::move(folder.error()));
    auto source = open_in_for_reading(client_folder, name);
    if (!source) return std::unexpected(std::move(source.error()));
    // A backup of that name already there is never overwritten: it could be the only old copy.
    const auto backup =
        join_relative(transaction_backup_folder(layout.managed_dir, transaction.id), client_path);
    auto copy = fs.create_file(**folder, name, backup);
    if (!copy) return std::unexpected(io(copy.error()));
    if (auto copied = fs.copy(*source, *copy); !copied) {
        return std::unexpected(io(std::move(copied.error())));
    }
    if (auto synced = fs.sync(*copy); !synced) return std::unexpected(io(synced.error()));
    if (auto closed = copy->close(); !closed) return std::unexpected(io(closed.error()));
    if (worker.added != backup_folder) {
        pending.add(std::string(backup_folder));
        worker.added.assign(backup_folder);
    }
    return true;
}

// Makes the client path's folders and backs up what stands there (see back_up). The folders
// come first, so a link or a file in the way on the path is refused before a backup is taken
// through it (a backup that the rollback could then never put back).
std::expected<bool, InstallError> prepare_entry(TransactionFs& fs, const ManagedLayout& layout,
                                                const GameFolder& game,
                                                const InstallTransaction& transaction,
                                                std::string_view client_path,
                                                PendingFolderFlushes& pending,
                                                BackupWorker& worker) {
    auto folder = worker.client.reach(fs, game, layout.root, parent_relative(client_path), pending);
    if (!folder) return std::unexpected(std::move(folder.error()));
    return back_up(fs, layout, game, transaction, **folder, client_path, pending, worker);
}

// Replaces or creates the client file from its store entry (in the held store, or walked to when
// there is none held); with Flush::ByCaller neither its content nor its folder is forced to disk.
std::expected<void, InstallError> place_file(TransactionFs& fs, const ManagedLayout& layout,
                                             const GameFolder& game,
                                             game_folder::FolderCursor& folders,
                                             const ArtifactStore* store, const ManifestFile& file,
                                             platform::AtomicFileWriter::Flush flush) {
    const auto target = join_relative(layout.root, file.path);
    // The temporary file is made in the folder held here and renamed within it: whatever is put
    // on the folder's path meanwhile, the file lands where the walk went.
    auto held = folders.folder(game_folder::folder_part(file.path));
    if (!held) return std::unexpected(folder_error(std::move(held.error())));
    const platform::Directory& folder = **held;
    const auto name = game_folder::name_part(file.path);
    if (auto checked = examine_in(folder, name); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    auto source = store != nullptr ? open_in_for_reading(store->folder(), file.sha256)
                                   : open_store_entry(game, file.sha256);
    if (!source) return std::unexpected(std::move(source.error()));
    auto writer = fs.open_replacement(folder, name, target);
    if (!writer) return std::unexpected(io(writer.error()));
    if (auto copied = fs.copy(*source, writer->file()); !copied) {
        return std::unexpected(io(std::move(copied.error())));
    }
    if (auto committed = fs.commit(*writer, flush); !committed) {
        return std::unexpected(io(std::move(committed.error())));
    }
    return {};
}

// Runs `step` for each index below `count` on up to `threads` threads; the first failure (the
// lowest index among those that failed) is returned once every thread has ended, none starting an
// index after it.
template <typename Step>
std::expected<void, InstallError> on_threads(std::size_t count, std::size_t threads,
                                             std::string_view what, const Step& step) {
    return concurrency::for_each_index_on_threads<InstallError>(count, threads, step, [what] {
        return InstallError::io(
            platform::IoError::raised(platform::IoErrorKind::Other, std::string(what)));
    });
}

// Runs `step(i, worker)` for each index of a folder order on up to `threads` threads (see
// concurrency::for_each_run_on_threads): the first failure in index order is returned.
template <typename Step>
std::expected<void, InstallError> on_runs(const game_folder::FolderOrder& order,
                                          std::size_t threads, std::string_view what,
                                          const Step& step) {
    return concurrency::for_each_run_on_threads<InstallError>(
        order.order, order.runs, threads, step, [what] {
            return InstallError::io(
                platform::IoError::raised(platform::IoErrorKind::Other, std::string(what)));
        });
}

// The files in runs of one folder each, large files alone (game_folder::order_by_folder).
game_folder::FolderOrder by_folder(std::span<const ManifestFile* const> files) {
    return game_folder::order_by_folder(
        files.size(), [&](std::size_t i) { return game_folder::folder_part(files[i]->path); },
        [&](std::size_t i) { return files[i]->size; });
}

// The client files that do not hold the release's content yet, in manifest order, each checked
// on up to `workers` threads. A path of the wrong form, or a failure to check a file, is returned.
std::expected<std::vector<const ManifestFile*>, InstallError> files_to_change(
    const GameFolder& game, const ClientManifest& manifest, ProvenFiles* proofs,
    std::size_t workers) {
    std::vector<const ManifestFile*> clients;
    for (const auto& file : manifest.files) {
        if (file.category != FileCategory::Client) continue;
        if (auto checked = check_transaction_path(file.path); !checked) {
            return std::unexpected(std::move(checked.error()));
        }
        clients.push_back(&file);
    }
    std::vector<char> in_place(clients.size(), 0);
    auto cursors = cursors_for(game, workers);
    const auto check = [&](std::size_t i, std::size_t worker) -> std::expected<void, InstallError> {
        auto intact = client_file_in_place(cursors[worker], *clients[i], proofs);
        if (!intact) return std::unexpected(std::move(intact.error()));
        in_place[i] = *intact ? 1 : 0;
        return {};
    };
    if (auto checked = on_runs(by_folder(clients), workers, "checking a client file failed", check);
        !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    std::vector<const ManifestFile*> changing;
    for (std::size_t i = 0; i < clients.size(); ++i) {
        if (in_place[i] == 0) changing.push_back(clients[i]);
    }
    return changing;
}

// Makes the folders of every file that will change and backs up what stands there, and answers
// the journal's entries for them, in their order. The backups are copied and flushed on up to
// `placed_file_flushes` threads (at least `workers`), each flush its own, so that the disk serves
// a batch of them at a time; the folders created and those the backups were written in are
// flushed together after them, with those already in `pending` (the transaction's rollback
// folder). Everything is on disk before this succeeds, so the journal may then name the entries.
std::expected<std::vector<TransactionEntry>, InstallError> back_up_files(
    TransactionFs& fs, const ManagedLayout& layout, const GameFolder& game,
    const InstallTransaction& transaction, std::span<const ManifestFile* const> files,
    std::size_t workers, PendingFolderFlushes& pending) {
    // Nothing will change: nothing is backed up, and nothing needs flushing for it.
    if (files.empty()) return std::vector<TransactionEntry>{};
    std::vector<char> existed(files.size(), 0);
    const std::size_t threads = std::max(workers, placed_file_flushes);
    std::vector<BackupWorker> team(threads);
    const auto prepare = [&](std::size_t i,
                             std::size_t worker) -> std::expected<void, InstallError> {
        auto backed_up =
            prepare_entry(fs, layout, game, transaction, files[i]->path, pending, team[worker]);
        if (!backed_up) return std::unexpected(std::move(backed_up.error()));
        existed[i] = *backed_up ? 1 : 0;
        return {};
    };
    if (auto prepared = on_runs(by_folder(files), threads, "backing up a file failed", prepare);
        !prepared) {
        return std::unexpected(std::move(prepared.error()));
    }
    if (auto flushed = pending.flush(fs, game, layout.root, placed_file_flushes); !flushed) {
        return std::unexpected(std::move(flushed.error()));
    }
    std::vector<TransactionEntry> entries;
    entries.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        entries.push_back({files[i]->path, existed[i] != 0});
    }
    return entries;
}

// Forces to disk what a placed file holds, its folder held by the thread's cursor.
std::expected<void, InstallError> flush_placed_file(TransactionFs& fs,
                                                    game_folder::FolderCursor& folders,
                                                    std::string_view client_path) {
    auto folder = folders.folder(game_folder::folder_part(client_path));
    if (!folder) return std::unexpected(folder_error(std::move(folder.error())));
    // Opened for writing, as some systems ask of a flush; nothing is written.
    auto file = (*folder)->open_regular_file(game_folder::name_part(client_path),
                                             platform::FileAccess::Write);
    if (!file) return std::unexpected(io(file.error()));
    if (auto synced = fs.sync(*file); !synced) return std::unexpected(io(synced.error()));
    return {};
}

// Places the files on up to `workers` threads, the first failure in manifest order returned.
// Every file and rename is on the disk before this succeeds. The files are copied and renamed
// first and forced to disk together at the end, each by its own flush on up to
// `placed_file_flushes` threads, then each folder once: the disk then serves many flushes in one
// go instead of one file's after the other's, and nobody else's data is waited for. Until then a
// crash may leave a placed file empty or cut short, but the journal still says applying and its
// recovery puts back what was there. Each thread takes runs of files of one folder, and threads
// at work at once are in different folders: a creation or rename in a folder takes its lock.
std::expected<void, InstallError> place_files(TransactionFs& fs, const ManagedLayout& layout,
                                              const GameFolder& game,
                                              std::span<const ManifestFile* const> files,
                                              std::size_t workers) {
    if (files.empty()) return {};
    auto store = held_store(game, layout);
    if (!store) return std::unexpected(std::move(store.error()));
    const ArtifactStore* const held = *store ? &**store : nullptr;
    const auto order = by_folder(files);
    auto cursors = cursors_for(game, workers);
    if (auto placed = on_runs(order, workers, "placing a file failed",
                              [&](std::size_t i, std::size_t worker) {
                                  return place_file(fs, layout, game, cursors[worker], held,
                                                    *files[i],
                                                    platform::AtomicFileWriter::Flush::ByCaller);
                              });
        !placed) {
        return placed;
    }
    auto flushers = cursors_for(game, placed_file_flushes);
    if (auto flushed = on_runs(order, placed_file_flushes, "flushing a file failed",
                               [&](std::size_t i, std::size_t worker) {
                                   return flush_placed_file(fs, flushers[worker], files[i]->path);
                               });
        !flushed) {
        return flushed;
    }
    PendingFolderFlushes renamed_in;
    std::string_view last;
    for (const auto* file : files) {
        const auto folder = parent_relative(file->path);
        if (folder == last) continue;
        renamed_in.add(std::string(folder));
        last = folder;
    }
    return renamed_in.flush(fs, game, layout.root, placed_file_flushes);
}

// ---- rollback and finish --------------------------------------------------------------------

std::expected<void, InstallError> restore_backup(TransactionFs& fs, const ManagedLayout& layout,
                                                 const GameFolder& game,
                                                 const InstallTransaction& transaction,
                                                 const stdfs::path& target,
                                                 std::string_view client_path) {
    auto backup_place = locate(game, backup_relative(transaction.id, client_path));
    if (!backup_place) return std::unexpected(std::move(backup_place.error()));
    // A missing backup is Io: the old content is gone and the rollback cannot go on.
    const auto own = backup_place->parent.folder().own_attributes(backup_place->name);
    if (!own) return std::unexpected(io(own.error()));
    if (own->is_symlink()) return std::unexpected(InstallError::reparse_point());
    auto folder = create_directories_durably(fs, game, layout.root, parent_relative(client_path));
    if (!folder) return std::unexpected(std::move(folder.error()));
    const auto name = leaf_name(client_path);
    if (auto checked = examine_in(folder->folder(), name); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    auto source = open_in_for_reading(backup_place->parent.folder(), backup_place->name);
    if (!source) return std::unexpected(std::move(source.error()));
    if (auto written = replace_file_with_copy(fs, folder->folder(), name, target, *source);
        !written) {
        return std::unexpected(io(std::move(written.error())));
    }
    return {};
}

std::expected<void, InstallError> delete_created(TransactionFs& fs, const GameFolder& game,
                                                 const stdfs::path& target,
                                                 std::string_view client_path) {
    auto place = game.locate(client_path);
    if (!place) {
        // A folder on the way that is missing holds nothing to delete.
        if (place.error().is_not_found()) return {};
        return std::unexpected(folder_error(std::move(place.error())));
    }
    const platform::Directory& folder = place->parent.folder();
    auto exists = examine_in(folder, place->name);
    if (!exists) return std::unexpected(std::move(exists.error()));
    if (!*exists) return {};
    if (auto removed = fs.remove_file(folder, place->name, target); !removed) {
        return std::unexpected(io(std::move(removed.error())));
    }
    if (auto synced = fs.sync_directory(folder, target.parent_path()); !synced) {
        return std::unexpected(io(std::move(synced.error())));
    }
    return {};
}

// Deletes the transaction's rollback folder, then its journal. The journal goes last: while it
// exists, a recovery can still finish the job.
std::expected<void, InstallError> finish_transaction(TransactionFs& fs, const GameFolder& game,
                                                     const ManagedLayout& layout,
                                                     std::string_view id) {
    auto rollbacks = game.walk(in_managed_folder(rollback_folder_name));
    if (!rollbacks) {
        // No folder of rollbacks holds no rollback folder.
        if (!rollbacks.error().is_not_found()) {
            return std::unexpected(folder_error(std::move(rollbacks.error())));
        }
    } else if (const auto& parent = rollbacks->folder(); parent.target_attributes(id)) {
        // A link there is refused by the removal, before anything is removed.
        const auto folder = transaction_rollback_folder(layout.managed_dir, id);
        if (auto removed = fs.remove_tree(parent, id, folder); !removed) return removed;
        if (auto synced = fs.sync_directory(parent, folder.parent_path()); !synced) {
            return std::unexpected(io(std::move(synced.error())));
        }
    }

    auto managed = open_managed_folder(game, layout);
    if (!managed) {
        if (is_not_found(managed.error())) return {};
        return std::unexpected(std::move(managed.error()));
    }
    const std::string_view name = transaction_journal_file_name;
    if (!managed->folder.target_attributes(name)) return {};
    const auto own = managed->folder.own_attributes(name);
    if (!own) return std::unexpected(io(own.error()));
    if (own->is_symlink()) return std::unexpected(InstallError::reparse_point());
    if (auto removed =
            fs.remove_file(managed->folder, name, transaction_journal_path(managed->path));
        !removed) {
        return std::unexpected(io(std::move(removed.error())));
    }
    if (auto synced = fs.sync_directory(managed->folder, managed->path); !synced) {
        return std::unexpected(io(std::move(synced.error())));
    }
    return {};
}

// Every folder the rollback will act in, walked before anything changes: a link or a file where
// a folder must be (the managed folder, an entry's way or its backup's) refuses the whole
// rollback, the journal kept. A folder that does not exist is no obstacle here; the step that
// needs it decides.
std::expected<void, InstallError> check_rollback_folders(const GameFolder& game,
                                                         const InstallTransaction& transaction) {
    const auto check = [&](std::string_view relative) -> std::expected<void, InstallError> {
        auto place = game.locate(relative);
        if (!place && !place.error().is_not_found()) {
            return std::unexpected(folder_error(std::move(place.error())));
        }
        return {};
    };
    if (auto checked = check(in_managed_folder(transaction_journal_file_name)); !checked) {
        return checked;
    }
    for (const auto& entry : transaction.entries) {
        if (auto checked = check_transaction_path(entry.path); !checked) return checked;
        if (auto checked = check(entry.path); !checked) return checked;
        if (!entry.existed) continue;
        if (auto checked = check(backup_relative(transaction.id, entry.path)); !checked) {
            return checked;
        }
    }
    return {};
}

// Restores every entry, last first, and the previous state. The first failure ends it with the
// journal unchanged, so a later recovery repeats the whole rollback (each step is idempotent).
std::expected<void, InstallError> rollback_transaction(TransactionFs& fs, const GameFolder& game,
                                                       const ManagedLayout& layout,
                                                       InstallTransaction transaction) {
    if (auto checked = check_rollback_folders(game, transaction); !checked) return checked;
    for (const auto& entry : std::views::reverse(transaction.entries)) {
        const auto target = join_relative(layout.root, entry.path);
        auto restored = entry.existed
                            ? restore_backup(fs, layout, game, transaction, target, entry.path)
                            : delete_created(fs, game, target, entry.path);
        if (!restored) return restored;
    }
    auto state = transaction.previousState
                     ? write_state(fs, game, layout, *transaction.previousState)
                     : delete_state(fs, game, layout);
    if (!state) return state;
    // Everything is back: from here a crash must only finish. Were the journal still "applying"
    // while finish deletes backups, an interrupted finish would leave a rollback that can never
    // succeed again, and every later installation would fail at its recovery.
    transaction.phase = TransactionPhase::Committed;
    if (auto marked = write_journal(fs, game, layout, transaction); !marked) return marked;
    return finish_transaction(fs, game, layout, transaction.id);
}

InstallError rollback_on_error(TransactionFs& fs, const GameFolder& game,
                               const ManagedLayout& layout, const InstallTransaction& transaction,
                               InstallError error) {
    if (!rollback_transaction(fs, game, layout, transaction)) {
        return InstallError::rollback_failed();
    }
    return error;
}

// ---- checks before anything changes ---------------------------------------------------------

// Every store entry the release needs, intact, on up to `workers` threads: what the downloads
// have just written changed too lately for a proof of its own, so it is read here again, and
// read side by side rather than one file after the other. The failure returned is the first in
// manifest order, as a check one file at a time would find it.
std::expected<void, InstallError> check_store(const GameFolder& game, const ManagedLayout& layout,
                                              const ClientManifest& manifest, ProvenFiles* proofs,
                                              std::size_t workers) {
    if (manifest.files.empty()) return {};
    auto store = held_store(game, layout);
    if (!store) {
        // As each file's own check would fail: the first one's form decides.
        if (!manifest.files.empty() && !is_store_digest(manifest.files.front().sha256)) {
            return std::unexpected(InstallError::reparse_point());
        }
        return std::unexpected(std::move(store.error()));
    }
    return on_threads(manifest.files.size(), workers, "checking the store failed",
                      [&](std::size_t i) -> std::expected<void, InstallError> {
                          const auto& file = manifest.files[i];
                          // Only a digest's own form may name a store entry: anything else
                          // could leave the store.
                          if (!is_store_digest(file.sha256)) {
                              return std::unexpected(InstallError::reparse_point());
                          }
                          auto intact = store_entry_intact(*store, file, proofs);
                          if (!intact) return std::unexpected(std::move(intact.error()));
                          if (!*intact) return std::unexpected(InstallError::artifact_missing());
                          return {};
                      });
}

// The state and every journal this transaction may write must be readable again (each within
// its reader's limit); otherwise the installation would lock out every later installation and
// launch. The largest journal is this one committed, listing every client file with `existed`
// false. Their sizes are reckoned without writing either text: at the largest sizes they are
// tens of MiB, and the installation asks this twice (before its downloads and when it applies).
std::expected<void, InstallError> check_document_sizes(const ClientManifest& manifest,
                                                       InstallTransaction& transaction,
                                                       const ReleaseState& next) {
    auto state_size = managed_state_text_size(next);
    if (!state_size) return std::unexpected(std::move(state_size.error()));
    if (*state_size > managed_state_max_bytes) {
        return std::unexpected(InstallError::invalid_state());
    }

    const auto phase = std::exchange(transaction.phase, TransactionPhase::Committed);
    auto journal_size = transaction_text_size(transaction);
    transaction.phase = phase;
    if (!journal_size) return std::unexpected(std::move(journal_size.error()));
    std::size_t entries = transaction.entries.size();
    for (const auto& file : manifest.files) {
        if (file.category != FileCategory::Client) continue;
        auto added = added_entry_text_size(file.path, false, entries++);
        if (!added) return std::unexpected(std::move(added.error()));
        *journal_size += *added;
    }
    if (*journal_size > transaction_journal_max_bytes) {
        return std::unexpected(InstallError::invalid_state());
    }
    return {};
}

// The transaction's journal as it begins, over the state now in force.
InstallTransaction begin_transaction(const ClientManifest& manifest,
                                     std::optional<ManagedState> previous_state) {
    InstallTransaction transaction;
    transaction.id = core::uuid_v4().simple();
    transaction.releaseId = manifest.releaseId;
    transaction.phase = TransactionPhase::Applying;
    transaction.previousState = std::move(previous_state);
    return transaction;
}

}  // namespace

std::expected<void, InstallError> check_transaction_path(std::string_view path) {
    if (path.empty() || path.find('\\') != std::string_view::npos ||
        path.find('\0') != std::string_view::npos) {
        return std::unexpected(InstallError::reparse_point());
    }
    bool first = true;
    for (const auto part : std::views::split(path, '/')) {
        const std::string_view name(part.begin(), part.end());
        if (name.empty() || name == "." || name == "..") {
            return std::unexpected(InstallError::reparse_point());
        }
        // The launcher's own folder is never a client file's place.
        if (first && core::ascii_iequals(name, managed_folder_name)) {
            return std::unexpected(InstallError::reparse_point());
        }
        first = false;
    }
    return {};
}

std::expected<std::optional<ManagedState>, InstallError> check_release_documents_fit(
    const GameFolder& game, const ManagedLayout& layout, const ClientManifest& manifest) {
    auto previous_state = read_managed_state(game, layout);
    if (!previous_state) return std::unexpected(std::move(previous_state.error()));
    auto transaction = begin_transaction(manifest, std::move(*previous_state));
    if (auto fits = check_document_sizes(manifest, transaction, ReleaseState(manifest)); !fits) {
        return std::unexpected(std::move(fits.error()));
    }
    return std::move(transaction.previousState);
}

std::expected<ManagedState, InstallError> apply_release(const GameFolder& game,
                                                        const ManagedLayout& layout,
                                                        const ClientManifest& manifest,
                                                        ApplyOptions options) {
    return apply_release(system_transaction_fs(), game, layout, manifest, options);
}

std::expected<ManagedState, InstallError> apply_release(TransactionFs& fs, const GameFolder& game,
                                                        const ManagedLayout& layout,
                                                        const ClientManifest& manifest,
                                                        ApplyOptions options) {
    ProvenFiles* const proofs = options.proofs;
    if (auto stored = check_store(game, layout, manifest, proofs, options.workers); !stored) {
        return std::unexpected(std::move(stored.error()));
    }
    auto previous_state = options.current_state
                              ? std::expected<std::optional<ManagedState>, InstallError>(
                                    std::move(*options.current_state))
                              : read_managed_state(game, layout);
    if (!previous_state) return std::unexpected(std::move(previous_state.error()));

    InstallTransaction transaction = begin_transaction(manifest, std::move(*previous_state));
    // The next state is written from the manifest's records while the previous one is held (in
    // the journal); it is made a value of its own only once the transaction is over.
    const ReleaseState next(manifest);
    if (auto sized = check_document_sizes(manifest, transaction, next); !sized) {
        return std::unexpected(std::move(sized.error()));
    }

    // The rollback folder comes first and the journal after it: a rollback folder that cannot be
    // made (a link planted there) is refused before anything is written. A failure or a crash
    // between the two leaves only an empty folder of a transaction that never began.
    // Its creation is forced to disk with the first backups, before the journal names them: a
    // transaction that changes no file never relies on it.
    TransactionWrites writes(fs, game, layout, transaction);
    PendingFolderFlushes rollback_folders;
    if (auto created = create_directories_durably(
            fs, game, layout.root, in_managed_folder(transaction_backup_relative(transaction.id)),
            &rollback_folders);
        !created) {
        return std::unexpected(std::move(created.error()));
    }
    if (auto written = writes.journal(); !written) {
        return std::unexpected(std::move(written.error()));
    }
    // The transaction is durable from here: every failure leaves a recoverable directory.
    const auto fail = [&](InstallError error) {
        return std::unexpected(rollback_on_error(fs, game, layout, transaction, std::move(error)));
    };

    // A path of the wrong form or a file that cannot be checked is returned without a rollback:
    // the journal stays for the next recovery.
    auto to_place = files_to_change(game, manifest, proofs, options.workers);
    if (!to_place) return std::unexpected(std::move(to_place.error()));
    if (!to_place->empty()) writes.files_change();
    // Every file that will change is backed up first and journalled in one write, before the
    // first of them changes: one journal write instead of one per file, with the same guarantee
    // that no path changes before its entry and backup are on disk.
    auto entries =
        back_up_files(fs, layout, game, transaction, *to_place, options.workers, rollback_folders);
    if (!entries) return fail(std::move(entries.error()));
    if (!entries->empty()) {
        transaction.entries = std::move(*entries);
        if (auto written = writes.journal(); !written) {
            // Nothing was placed, and the journal on disk still lists no entry.
            transaction.entries.clear();
            return fail(std::move(written.error()));
        }
    }

    if (auto placed = place_files(fs, layout, game, *to_place, options.workers); !placed) {
        return fail(std::move(placed.error()));
    }
    if (auto written = writes.state(next); !written) {
        return fail(std::move(written.error()));
    }

    // Returned without a rollback: the journal still says applying, so the next recovery undoes
    // the whole release.
    transaction.phase = TransactionPhase::Committed;
    if (auto marked = writes.journal(); !marked) {
        return std::unexpected(std::move(marked.error()));
    }
    // Returned without a rollback: the committed journal stays and the next recovery finishes it.
    if (auto finished = finish_transaction(fs, game, layout, transaction.id); !finished) {
        return std::unexpected(std::move(finished.error()));
    }

    // The release is in place; surplus mods never fail it.
    transaction = InstallTransaction{};
    ManagedState recorded = next.to_state();
    (void)clean_mods_folder(game, layout.root, recorded);
    return recorded;
}

void prove_release_files(const GameFolder& game, const ClientManifest& manifest,
                         ProvenFiles& proofs, std::size_t workers) {
    // Each file once: a store entry by its digest, a client file by its path from the root. A
    // check names only its manifest record: the paths to it are built by the worker that makes
    // it, one at a time, so that a release of many files holds no path per file here.
    struct Check {
        const ManifestFile* file;
        bool store;
    };
    std::vector<Check> checks;
    {
        // Views into the manifest's own strings; digests and paths are kept apart so that a
        // client path spelled like a digest is never taken for a store entry already listed.
        std::unordered_set<std::string_view> seen;
        seen.reserve(manifest.files.size());
        for (const auto& file : manifest.files) {
            if (!is_store_digest(file.sha256)) continue;
            if (seen.insert(file.sha256).second) checks.push_back({&file, true});
        }
        seen.clear();
        for (const auto& file : manifest.files) {
            if (file.category != FileCategory::Client || !check_transaction_path(file.path)) {
                continue;
            }
            if (seen.insert(file.path).second) checks.push_back({&file, false});
        }
    }
    proofs.reserve(checks.size());

    // The store's entries in runs from its one folder, the client files from theirs.
    const auto folder_of = [&](std::size_t i) {
        return checks[i].store ? std::string_view(artifacts_folder_relative)
                               : game_folder::folder_part(checks[i].file->path);
    };
    const auto order = game_folder::order_by_folder(
        checks.size(), folder_of, [&](std::size_t i) { return checks[i].file->size; });
    auto cursors = cursors_for(game, workers);
    // A check that cannot be made records nothing; only a proof is lost, and the check is made
    // again where it is needed.
    (void)concurrency::for_each_run_on_threads<bool>(
        order.order, order.runs, workers,
        [&](std::size_t i, std::size_t worker) -> std::expected<void, bool> {
            const ManifestFile& file = *checks[i].file;
            auto folder = cursors[worker].folder(folder_of(i));
            if (!folder) return {};
            const auto name =
                checks[i].store ? std::string_view(file.sha256) : game_folder::name_part(file.path);
            (void)verify_file_in(**folder, name, file.size, file.sha256, &proofs);
            return {};
        },
        [] { return false; });
}

std::expected<void, InstallError> recover_transaction(const GameFolder& game,
                                                      const ManagedLayout& layout) {
    return recover_transaction(system_transaction_fs(), game, layout);
}

std::expected<void, InstallError> recover_transaction(TransactionFs& fs, const GameFolder& game,
                                                      const ManagedLayout& layout) {
    auto managed = open_managed_folder(game, layout);
    if (!managed) {
        // No managed folder holds no journal.
        if (is_not_found(managed.error())) return {};
        return std::unexpected(std::move(managed.error()));
    }
    // A process killed while it wrote the journal or the state left that write's temporary file,
    // with or without a journal on disk (best effort: it is garbage, not a document).
    (void)platform::remove_abandoned_temporaries(managed->folder, [](std::string_view name) {
        return name == transaction_journal_file_name || name == managed_state_file_name;
    });
    auto journal = read_transaction_journal(*managed);
    if (!journal) return std::unexpected(std::move(journal.error()));
    if (!*journal) return {};
    if ((*journal)->phase == TransactionPhase::Committed) {
        return finish_transaction(fs, game, layout, (*journal)->id);
    }
    return rollback_transaction(fs, game, layout, std::move(**journal));
}

}  // namespace tamsel::distribution
