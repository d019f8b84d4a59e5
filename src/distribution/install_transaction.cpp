#include "distribution/install_transaction.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/ascii.hpp"
#include "core/hex.hpp"
#include "core/uuid.hpp"
#include "distribution/artifact_store.hpp"
#include "distribution/game_folder_access.hpp"
#include "distribution/mods_cleanup.hpp"
#include "distribution/transaction_journal.hpp"
#include "game_folder/game_folder.hpp"
#include "platform/atomic_file_writer.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"
#include "runtime/thread_team.hpp"

namespace tamsel::distribution {

namespace {

namespace stdfs = std::filesystem;
using errors::IoError;
using game_folder::GameFolder;
using game_folder::LocatedFile;
using game_folder::WalkMode;
using manifest::ClientManifest;
using manifest::FileCategory;
using manifest::ManifestFile;

constexpr std::string_view managed_folder_name = managed_folder_relative;
// Flushes of placed files and their folders in flight at once: a disk serves a batch of them in
// little more time than one.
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

// A client file's folder, reached from the root without following a link, and its name there.
std::expected<LocatedFile, InstallError> locate(const GameFolder& game, std::string_view path,
                                                WalkMode mode = WalkMode::Existing) {
    return locate_in_game_folder(game, path, mode);
}

// The backup's place of a client file, as a path from the root.
std::string backup_relative(std::string_view id, std::string_view client_path) {
    std::string relative(managed_folder_name);
    relative += '/';
    relative += rollback_folder_name;
    relative += '/';
    relative += id;
    relative += '/';
    relative += backup_folder_name;
    relative += '/';
    relative += client_path;
    return relative;
}

// Whether `name` in a held folder is a regular file of its own (a link, a folder or any other
// node is ReparsePoint); false when nothing is there. `shown` is its path, read only to tell
// whether a link there leads anywhere: a dangling link counts as nothing there.
std::expected<bool, InstallError> examine_in(const platform::Directory& folder,
                                             std::string_view name, const stdfs::path& shown) {
    const auto own = folder.own_attributes(name);
    if (!own) {
        if (own.error().kind == errors::IoErrorKind::NotFound) return false;
        return std::unexpected(io(own.error()));
    }
    if (own->is_regular()) return true;
    if (own->is_symlink() && !platform::target_attributes(shown)) return false;
    return std::unexpected(InstallError::reparse_point());
}

std::expected<platform::File, InstallError> open_in_for_reading(const platform::Directory& folder,
                                                                std::string_view name) {
    auto file = folder.open_regular_file(name, platform::FileAccess::Read);
    if (!file) return std::unexpected(io(file.error()));
    return std::move(*file);
}

std::expected<platform::File, InstallError> open_for_reading(const stdfs::path& path) {
    auto file = platform::open_regular_file(path, platform::FileAccess::Read);
    if (!file) return std::unexpected(io(file.error()));
    return std::move(*file);
}

// Flushes the folder holding `path` after an entry in it was created, renamed or removed.
std::expected<void, InstallError> sync_parent(TransactionFs& fs, const stdfs::path& path) {
    if (auto synced = fs.sync_directory(path.parent_path()); !synced) {
        return std::unexpected(io(std::move(synced.error())));
    }
    return {};
}

// ---- the managed state, written through the transaction's file operations --------------------

std::expected<void, InstallError> write_state(TransactionFs& fs, const stdfs::path& managed_dir,
                                              const ManagedState& state) {
    if (auto checked = check_real_folder(managed_dir); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    auto text = serialize_managed_state(state);
    if (!text) return std::unexpected(std::move(text.error()));
    if (auto written = replace_file_with_bytes(fs, managed_dir / managed_state_file_name, *text);
        !written) {
        return std::unexpected(io(std::move(written.error())));
    }
    return {};
}

// Deletes "managed-state.json" when its name has a readable target.
std::expected<void, InstallError> delete_state(TransactionFs& fs, const stdfs::path& managed_dir) {
    const auto path = managed_dir / managed_state_file_name;
    if (!platform::target_attributes(path)) return {};
    const auto own = platform::own_attributes(path);
    if (!own) return std::unexpected(io(own.error()));
    if (own->is_symlink()) return std::unexpected(InstallError::reparse_point());
    auto folder = platform::Directory::open(managed_dir);
    if (!folder) return std::unexpected(io(folder.error()));
    if (auto removed = fs.remove_file(*folder, managed_state_file_name, path); !removed) {
        return std::unexpected(io(std::move(removed.error())));
    }
    return sync_parent(fs, path);
}

// ---- journal entries ------------------------------------------------------------------------

// Copies the regular file at the client path into the transaction's backup folder, its data
// flushed; its folder entries go to `pending`, which the caller flushes before it journals the
// path. False when nothing stands there.
std::expected<bool, InstallError> back_up(TransactionFs& fs, const ManagedLayout& layout,
                                          const GameFolder& game,
                                          const InstallTransaction& transaction,
                                          std::string_view client_path,
                                          PendingFolderFlushes& pending) {
    const auto target = join_relative(layout.root, client_path);
    auto client = locate(game, client_path);
    if (!client) return std::unexpected(std::move(client.error()));
    auto exists = examine_in(client->parent.folder(), client->name, target);
    if (!exists) return std::unexpected(std::move(exists.error()));
    if (!*exists) return false;

    const auto backup =
        join_relative(transaction_backup_folder(layout.managed_dir, transaction.id), client_path);
    if (auto created = create_directories_durably(fs, layout.root, backup.parent_path(), &pending);
        !created) {
        return std::unexpected(std::move(created.error()));
    }
    auto backup_place = locate(game, backup_relative(transaction.id, client_path));
    if (!backup_place) return std::unexpected(std::move(backup_place.error()));
    auto source = open_in_for_reading(client->parent.folder(), client->name);
    if (!source) return std::unexpected(std::move(source.error()));
    // A backup of that name already there is never overwritten: it could be the only old copy.
    auto copy = fs.create_file(backup_place->parent.folder(), backup_place->name, backup);
    if (!copy) return std::unexpected(io(copy.error()));
    if (auto copied = fs.copy(*source, *copy); !copied) {
        return std::unexpected(io(std::move(copied.error())));
    }
    if (auto synced = fs.sync(*copy); !synced) return std::unexpected(io(synced.error()));
    if (auto closed = copy->close(); !closed) return std::unexpected(io(closed.error()));
    pending.add(backup.parent_path());
    return true;
}

// Replaces or creates the client file from its store entry; with Flush::ByCaller neither its
// content nor its folder is forced to disk.
std::expected<void, InstallError> place_file(TransactionFs& fs, const ManagedLayout& layout,
                                             const GameFolder& game, const ManifestFile& file,
                                             platform::AtomicFileWriter::Flush flush) {
    const auto target = join_relative(layout.root, file.path);
    // The temporary file is made in the folder held here and renamed within it: whatever is put
    // on the folder's path meanwhile, the file lands where the walk went.
    auto place = locate(game, file.path);
    if (!place) return std::unexpected(std::move(place.error()));
    const platform::Directory& folder = place->parent.folder();
    if (auto checked = examine_in(folder, place->name, target); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    auto source = open_for_reading(store_entry_path(layout, file.sha256));
    if (!source) return std::unexpected(std::move(source.error()));
    auto writer = fs.open_replacement(folder, place->name, target);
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
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex lock;
    std::optional<std::pair<std::size_t, InstallError>> first_failure;
    const auto fail = [&](std::size_t index, InstallError error) {
        std::lock_guard guard(lock);
        if (!first_failure || index < first_failure->first) {
            first_failure.emplace(index, std::move(error));
        }
        failed.store(true);
    };
    runtime::run_on_threads(std::min(std::max<std::size_t>(threads, 1), count), [&] {
        for (std::size_t i = next.fetch_add(1); i < count && !failed.load();
             i = next.fetch_add(1)) {
            try {
                if (auto done = step(i); !done) fail(i, std::move(done.error()));
            } catch (...) {
                fail(i, InstallError::io(errors::IoError::raised(errors::IoErrorKind::Other,
                                                                 std::string(what))));
            }
        }
    });
    if (first_failure) return std::unexpected(std::move(first_failure->second));
    return {};
}

// Forces to disk what a placed file holds.
std::expected<void, InstallError> flush_placed_file(TransactionFs& fs, const GameFolder& game,
                                                    std::string_view client_path) {
    auto place = locate(game, client_path);
    if (!place) return std::unexpected(std::move(place.error()));
    // Opened for writing, as some systems ask of a flush; nothing is written.
    auto file = place->parent.folder().open_regular_file(place->name, platform::FileAccess::Write);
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
// recovery puts back what was there.
std::expected<void, InstallError> place_files(TransactionFs& fs, const ManagedLayout& layout,
                                              const GameFolder& game,
                                              std::span<const ManifestFile* const> files,
                                              std::size_t workers) {
    if (auto placed = on_threads(files.size(), workers, "placing a file failed",
                                 [&](std::size_t i) {
                                     return place_file(fs, layout, game, *files[i],
                                                       platform::AtomicFileWriter::Flush::ByCaller);
                                 });
        !placed) {
        return placed;
    }
    if (auto flushed =
            on_threads(files.size(), placed_file_flushes, "flushing a file failed",
                       [&](std::size_t i) { return flush_placed_file(fs, game, files[i]->path); });
        !flushed) {
        return flushed;
    }
    PendingFolderFlushes renamed_in;
    for (const auto* file : files) {
        renamed_in.add(join_relative(layout.root, file->path).parent_path());
    }
    return renamed_in.flush(fs, placed_file_flushes);
}

// ---- rollback and finish --------------------------------------------------------------------

std::expected<void, InstallError> restore_backup(TransactionFs& fs, const ManagedLayout& layout,
                                                 const GameFolder& game,
                                                 const InstallTransaction& transaction,
                                                 const stdfs::path& target,
                                                 std::string_view client_path) {
    const auto backup =
        join_relative(transaction_backup_folder(layout.managed_dir, transaction.id), client_path);
    auto backup_place = locate(game, backup_relative(transaction.id, client_path));
    if (!backup_place) return std::unexpected(std::move(backup_place.error()));
    // A missing backup is Io: the old content is gone and the rollback cannot go on.
    const auto own = backup_place->parent.folder().own_attributes(backup_place->name);
    if (!own) return std::unexpected(io(own.error()));
    if (own->is_symlink()) return std::unexpected(InstallError::reparse_point());
    if (auto created = create_directories_durably(fs, layout.root, target.parent_path());
        !created) {
        return created;
    }
    auto place = locate(game, client_path);
    if (!place) return std::unexpected(std::move(place.error()));
    const platform::Directory& folder = place->parent.folder();
    if (auto checked = examine_in(folder, place->name, target); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    auto source = open_in_for_reading(backup_place->parent.folder(), backup_place->name);
    if (!source) return std::unexpected(std::move(source.error()));
    if (auto written = replace_file_with_copy(fs, folder, place->name, target, *source); !written) {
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
    auto exists = examine_in(folder, place->name, target);
    if (!exists) return std::unexpected(std::move(exists.error()));
    if (!*exists) return {};
    if (auto removed = fs.remove_file(folder, place->name, target); !removed) {
        return std::unexpected(io(std::move(removed.error())));
    }
    return sync_parent(fs, target);
}

// Deletes the transaction's rollback folder, then its journal. The journal goes last: while it
// exists, a recovery can still finish the job.
std::expected<void, InstallError> finish_transaction(TransactionFs& fs,
                                                     const stdfs::path& managed_dir,
                                                     std::string_view id) {
    const auto folder = transaction_rollback_folder(managed_dir, id);
    if (platform::target_attributes(folder)) {
        if (auto removed = fs.remove_tree(managed_dir, folder); !removed) return removed;
        if (auto synced = sync_parent(fs, folder); !synced) return synced;
    }
    const auto journal = transaction_journal_path(managed_dir);
    if (!platform::target_attributes(journal)) return {};
    const auto own = platform::own_attributes(journal);
    if (!own) return std::unexpected(io(own.error()));
    if (own->is_symlink()) return std::unexpected(InstallError::reparse_point());
    auto managed = platform::Directory::open(managed_dir);
    if (!managed) return std::unexpected(io(managed.error()));
    if (auto removed = fs.remove_file(*managed, transaction_journal_file_name, journal); !removed) {
        return std::unexpected(io(std::move(removed.error())));
    }
    return sync_parent(fs, journal);
}

// A process killed while it placed or restored a file leaves that write's temporary file beside
// the entry; the rollback removes them from the entries' folders (best effort: they are garbage,
// not part of either release).
void remove_entry_temporaries(const GameFolder& game, const InstallTransaction& transaction) {
    std::map<std::string, std::unordered_set<std::string>> names_by_folder;
    for (const auto& entry : transaction.entries) {
        const auto slash = entry.path.rfind('/');
        const std::string folder = slash == std::string::npos ? "" : entry.path.substr(0, slash);
        names_by_folder[folder].insert(slash == std::string::npos ? entry.path
                                                                  : entry.path.substr(slash + 1));
    }
    for (const auto& [relative, names] : names_by_folder) {
        auto folder = game.walk(relative);
        if (!folder) continue;
        (void)platform::remove_abandoned_temporaries(
            folder->folder(),
            [&names](std::string_view name) { return names.contains(std::string(name)); });
    }
}

// Every folder the rollback will act in, walked before anything changes: a link or a file where
// a folder must be (on an entry's way or its backup's) refuses the whole rollback, the journal
// kept. A folder that does not exist is no obstacle here; the step that needs it decides.
std::expected<void, InstallError> check_rollback_folders(const GameFolder& game,
                                                         const InstallTransaction& transaction) {
    const auto check = [&](std::string_view relative) -> std::expected<void, InstallError> {
        auto place = game.locate(relative);
        if (!place && !place.error().is_not_found()) {
            return std::unexpected(folder_error(std::move(place.error())));
        }
        return {};
    };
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
std::expected<void, InstallError> rollback_transaction(TransactionFs& fs,
                                                       const ManagedLayout& layout,
                                                       InstallTransaction transaction) {
    auto game = open_game_folder(layout);
    if (!game) return std::unexpected(std::move(game.error()));
    if (auto checked = check_rollback_folders(*game, transaction); !checked) return checked;
    for (const auto& entry : std::views::reverse(transaction.entries)) {
        const auto target = join_relative(layout.root, entry.path);
        auto restored = entry.existed
                            ? restore_backup(fs, layout, *game, transaction, target, entry.path)
                            : delete_created(fs, *game, target, entry.path);
        if (!restored) return restored;
    }
    remove_entry_temporaries(*game, transaction);
    auto state = transaction.previousState
                     ? write_state(fs, layout.managed_dir, *transaction.previousState)
                     : delete_state(fs, layout.managed_dir);
    if (!state) return state;
    // Everything is back: from here a crash must only finish. Were the journal still "applying"
    // while finish deletes backups, an interrupted finish would leave a rollback that can never
    // succeed again, and every later installation would fail at its recovery.
    transaction.phase = TransactionPhase::Committed;
    if (auto marked = write_transaction_journal(fs, layout.managed_dir, transaction); !marked) {
        return marked;
    }
    return finish_transaction(fs, layout.managed_dir, transaction.id);
}

InstallError rollback_on_error(TransactionFs& fs, const ManagedLayout& layout,
                               const InstallTransaction& transaction, InstallError error) {
    if (!rollback_transaction(fs, layout, transaction)) return InstallError::rollback_failed();
    return error;
}

// ---- checks before anything changes ---------------------------------------------------------

// Every store entry the release needs, intact, on up to `workers` threads: what the downloads
// have just written changed too lately for a proof of its own, so it is read here again, and
// read side by side rather than one file after the other. The failure returned is the first in
// manifest order, as a check one file at a time would find it.
std::expected<void, InstallError> check_store(const ManagedLayout& layout,
                                              const ClientManifest& manifest, ProvenFiles* proofs,
                                              std::size_t workers) {
    return on_threads(manifest.files.size(), workers, "checking the store failed",
                      [&](std::size_t i) -> std::expected<void, InstallError> {
                          const auto& file = manifest.files[i];
                          // Only a digest's own form may name a store entry: anything else
                          // could leave the store.
                          if (!is_store_digest(file.sha256)) {
                              return std::unexpected(InstallError::reparse_point());
                          }
                          auto intact = verify_file(store_entry_path(layout, file.sha256),
                                                    file.size, file.sha256, proofs);
                          if (!intact) return std::unexpected(std::move(intact.error()));
                          if (!*intact) return std::unexpected(InstallError::artifact_missing());
                          return {};
                      });
}

// The state and every journal this transaction may write must be readable again (each within
// its reader's limit); otherwise the installation would lock out every later installation and
// launch. The largest journal lists every client file with `existed` false, in the committed
// phase. Each text is dropped before the next is made: at the largest sizes they are tens of MiB.
std::expected<void, InstallError> check_document_sizes(const ClientManifest& manifest,
                                                       const InstallTransaction& transaction,
                                                       const ManagedState& next) {
    {
        auto state_text = serialize_managed_state(next);
        if (!state_text) return std::unexpected(std::move(state_text.error()));
        if (state_text->size() > managed_state_max_bytes) {
            return std::unexpected(InstallError::invalid_state());
        }
    }
    InstallTransaction largest = transaction;
    largest.phase = TransactionPhase::Committed;
    for (const auto& file : manifest.files) {
        if (file.category == FileCategory::Client) largest.entries.push_back({file.path, false});
    }
    auto journal_text = serialize_transaction(largest);
    if (!journal_text) return std::unexpected(std::move(journal_text.error()));
    if (journal_text->size() > transaction_journal_max_bytes) {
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

ManagedState next_state(const ClientManifest& manifest) {
    ManagedState next;
    next.releaseId = manifest.releaseId;
    next.sequence = manifest.sequence;
    next.files = collect_client_files(manifest.files);
    return next;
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

std::expected<void, InstallError> check_release_documents_fit(const ManagedLayout& layout,
                                                              const ClientManifest& manifest) {
    auto previous_state = read_managed_state(layout);
    if (!previous_state) return std::unexpected(std::move(previous_state.error()));
    return check_document_sizes(manifest, begin_transaction(manifest, std::move(*previous_state)),
                                next_state(manifest));
}

std::expected<ManagedState, InstallError> apply_release(const ManagedLayout& layout,
                                                        const ClientManifest& manifest,
                                                        const ClientManifest* previous_manifest,
                                                        ApplyOptions options) {
    return apply_release(system_transaction_fs(), layout, manifest, previous_manifest, options);
}

std::expected<ManagedState, InstallError> apply_release(TransactionFs& fs,
                                                        const ManagedLayout& layout,
                                                        const ClientManifest& manifest,
                                                        const ClientManifest* previous_manifest,
                                                        ApplyOptions options) {
    if (previous_manifest != nullptr) return std::unexpected(InstallError::invalid_state());
    ProvenFiles* const proofs = options.proofs;
    if (auto stored = check_store(layout, manifest, proofs, options.workers); !stored) {
        return std::unexpected(std::move(stored.error()));
    }
    auto previous_state = read_managed_state(layout);
    if (!previous_state) return std::unexpected(std::move(previous_state.error()));

    InstallTransaction transaction = begin_transaction(manifest, std::move(*previous_state));
    const ManagedState next = next_state(manifest);
    if (auto sized = check_document_sizes(manifest, transaction, next); !sized) {
        return std::unexpected(std::move(sized.error()));
    }
    // Every client file is reached from this handle of the root, never through a path.
    auto game = open_game_folder(layout);
    if (!game) return std::unexpected(std::move(game.error()));

    // The journal comes first and the rollback folder after it, so that neither a failure nor a
    // crash can leave a rollback folder that no journal names (and nothing would ever remove).
    if (auto written = write_transaction_journal(fs, layout.managed_dir, transaction); !written) {
        return std::unexpected(std::move(written.error()));
    }
    // The transaction is durable from here: every failure leaves a recoverable directory.
    if (auto created = create_directories_durably(
            fs, layout.root, transaction_backup_folder(layout.managed_dir, transaction.id));
        !created) {
        return std::unexpected(
            rollback_on_error(fs, layout, transaction, std::move(created.error())));
    }

    // Every file that will change is backed up first and journalled in one write, before the
    // first of them changes: one journal write instead of one per file, with the same guarantee
    // that no path changes before its entry and backup are on disk.
    std::vector<TransactionEntry> entries;
    std::vector<const ManifestFile*> to_place;
    // The folders created and the backups written, flushed together before the journal names them.
    PendingFolderFlushes pending;
    for (const auto& file : manifest.files) {
        if (file.category != FileCategory::Client) continue;
        // Returned without a rollback: the journal stays for the next recovery.
        if (auto checked = check_transaction_path(file.path); !checked) {
            return std::unexpected(std::move(checked.error()));
        }
        const auto target = join_relative(layout.root, file.path);
        auto in_place = verify_file(target, file.size, file.sha256, proofs);
        if (!in_place) return std::unexpected(std::move(in_place.error()));
        if (*in_place) continue;

        // Created first, so a link or a file in the way on the path is refused before a backup is
        // taken through it (a backup that the rollback could then never put back).
        if (auto created =
                create_directories_durably(fs, layout.root, target.parent_path(), &pending);
            !created) {
            return std::unexpected(
                rollback_on_error(fs, layout, transaction, std::move(created.error())));
        }
        auto existed = back_up(fs, layout, *game, transaction, file.path, pending);
        if (!existed) {
            return std::unexpected(
                rollback_on_error(fs, layout, transaction, std::move(existed.error())));
        }
        entries.push_back({file.path, *existed});
        to_place.push_back(&file);
    }
    if (auto flushed = pending.flush(fs, options.workers); !flushed) {
        return std::unexpected(
            rollback_on_error(fs, layout, transaction, std::move(flushed.error())));
    }
    if (!entries.empty()) {
        transaction.entries = std::move(entries);
        if (auto written = write_transaction_journal(fs, layout.managed_dir, transaction);
            !written) {
            // Nothing was placed, and the journal on disk still lists no entry.
            transaction.entries.clear();
            return std::unexpected(
                rollback_on_error(fs, layout, transaction, std::move(written.error())));
        }
    }

    if (auto placed = place_files(fs, layout, *game, to_place, options.workers); !placed) {
        return std::unexpected(
            rollback_on_error(fs, layout, transaction, std::move(placed.error())));
    }
    if (auto written = write_state(fs, layout.managed_dir, next); !written) {
        return std::unexpected(
            rollback_on_error(fs, layout, transaction, std::move(written.error())));
    }

    // Returned without a rollback: the journal still says applying, so the next recovery undoes
    // the whole release.
    transaction.phase = TransactionPhase::Committed;
    if (auto marked = write_transaction_journal(fs, layout.managed_dir, transaction); !marked) {
        return std::unexpected(std::move(marked.error()));
    }
    // Returned without a rollback: the committed journal stays and the next recovery finishes it.
    if (auto finished = finish_transaction(fs, layout.managed_dir, transaction.id); !finished) {
        return std::unexpected(std::move(finished.error()));
    }

    // The release is in place; surplus mods never fail it.
    (void)clean_mods_folder(layout.root, next);
    return next;
}

void prove_release_files(const ManagedLayout& layout, const ClientManifest& manifest,
                         ProvenFiles& proofs, std::size_t workers) {
    struct Check {
        stdfs::path path;
        const ManifestFile* file;
    };
    std::vector<Check> checks;
    std::unordered_set<stdfs::path::string_type> seen;
    for (const auto& file : manifest.files) {
        if (!is_store_digest(file.sha256)) continue;
        auto entry = store_entry_path(layout, file.sha256);
        if (seen.insert(entry.native()).second) checks.push_back({std::move(entry), &file});
    }
    for (const auto& file : manifest.files) {
        if (file.category != FileCategory::Client || !check_transaction_path(file.path)) continue;
        auto target = join_relative(layout.root, file.path);
        if (seen.insert(target.native()).second) checks.push_back({std::move(target), &file});
    }

    std::atomic<std::size_t> next{0};
    runtime::run_on_threads(std::min(std::max<std::size_t>(workers, 1), checks.size()), [&] {
        try {
            for (std::size_t i = next.fetch_add(1); i < checks.size(); i = next.fetch_add(1)) {
                (void)verify_file(checks[i].path, checks[i].file->size, checks[i].file->sha256,
                                  &proofs);
            }
        } catch (...) {
            // Only a proof is lost: the check is made again where it is needed.
        }
    });
}

std::expected<void, InstallError> recover_transaction(const ManagedLayout& layout) {
    return recover_transaction(system_transaction_fs(), layout);
}

std::expected<void, InstallError> recover_transaction(TransactionFs& fs,
                                                      const ManagedLayout& layout) {
    // A process killed while it wrote the journal or the state left that write's temporary file,
    // with or without a journal on disk (best effort: it is garbage, not a document).
    (void)platform::remove_abandoned_temporaries(layout.managed_dir, [](std::string_view name) {
        return name == transaction_journal_file_name || name == managed_state_file_name;
    });
    auto journal = read_transaction_journal(layout.managed_dir);
    if (!journal) return std::unexpected(std::move(journal.error()));
    if (!*journal) return {};
    if ((*journal)->phase == TransactionPhase::Committed) {
        return finish_transaction(fs, layout.managed_dir, (*journal)->id);
    }
    return rollback_transaction(fs, layout, std::move(**journal));
}

}  // namespace tamsel::distribution
