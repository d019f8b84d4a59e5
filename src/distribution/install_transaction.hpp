// The install transaction: makes the game directory hold exactly a verified release's client files
// and records the release in the managed state, so that a failure at any point, a crash included,
// leaves either the old release or the new one.
//
// Before any file of the game directory is replaced or created, the journal
// (".tamsel/install-transaction.json") names it and the transaction's rollback folder holds a
// complete, flushed backup of its old content. A failure rolls the files and the state back at
// once; after a crash the next installation's recover_transaction does it. Only the installation
// calls this, while it holds the update lock: first recover_transaction, later apply_release.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>

#include "distribution/artifact_store.hpp"
#include "distribution/install_error.hpp"
#include "distribution/managed_state.hpp"
#include "distribution/transaction_fs.hpp"
#include "game_folder/managed_layout.hpp"
#include "manifest/client_manifest.hpp"

namespace tamsel::distribution {

// The path form a client path (and a journal entry) must have before it is joined onto the root:
// non-empty, "/"-separated plain names only (no empty part, ".", ".." or backslash, no NUL), the
// first not ".tamsel" in any letter case. Anything else is ReparsePoint.
std::expected<void, InstallError> check_transaction_path(std::string_view path);

// How apply_release checks and places files.
struct ApplyOptions {
    // The store entries and targets are checked through these when given (a file proven there
    // and unchanged since is not read again).
    game_folder::ProvenFiles* proofs = nullptr;
    // How many files are checked and placed at once (at least 1). Each file is still copied,
    // flushed and renamed on its own, and all of them only after the journal lists them; a
    // failure stops the others after the file each is placing, and the rollback then undoes
    // every entry. (The backups before that are made and flushed on at least as many threads.)
    std::size_t workers = 1;
    // The state in force (none: no state yet), as the caller has just read it under the same
    // update lock (check_release_documents_fit); without it the state is read here.
    std::optional<std::optional<ManagedState>> current_state = std::nullopt;
};

// Whether the state and the largest journal that applying `manifest` over the current state could
// write stay within what their readers accept: InvalidState when they would not, or the state's
// own read failure. The installation asks this before it downloads anything, so a release that
// could never be recorded costs no download; apply_release checks the same again. Both reckon
// the texts' sizes without writing the texts. The state read is returned, for apply_release
// (ApplyOptions::current_state) under the same lock.
std::expected<std::optional<ManagedState>, InstallError> check_release_documents_fit(
    const game_folder::GameFolder& game, const game_folder::ManagedLayout& layout,
    const manifest::ClientManifest& manifest);

// Applies a release whose every file is already in the artifact store, and returns the new state.
//
// Nothing changes when a store entry is not intact (ArtifactMissing, or the store's own errors),
// when the current state cannot be read, or when the new state or the largest journal this
// transaction could write would exceed what its readers accept (InvalidState). Client files
// that already match are left alone; the others are backed up (when a regular file is there),
// journalled together, and then replaced or created from the store; then the state is written,
// the journal marked committed and the transaction finished; last the mods folder is cleaned
// (its result ignored).
//
// A failure once the journal exists leaves a recoverable directory: most are rolled back at once,
// returning the failure (or RollbackFailed, with the journal kept, when the rollback fails too);
// a path of the wrong form and a failure to examine a target are returned with the journal kept
// for the next recovery, as are failures to mark the journal committed or to finish.
//
// Files an older release listed and this one does not are left where they are.
//
// Every client file, store entry and document is reached from the held root `game`, never
// through a path; `layout` gives the paths shown in messages and the proofs' keys.
std::expected<ManagedState, InstallError> apply_release(const game_folder::GameFolder& game,
                                                        const game_folder::ManagedLayout& layout,
                                                        const manifest::ClientManifest& manifest,
                                                        ApplyOptions options = {});
std::expected<ManagedState, InstallError> apply_release(TransactionFs& fs,
                                                        const game_folder::GameFolder& game,
                                                        const game_folder::ManagedLayout& layout,
                                                        const manifest::ClientManifest& manifest,
                                                        ApplyOptions options = {});

// Reads every store entry of the release and the current file at every client path on up to
// `workers` threads at once, recording in `proofs` what is intact, so that the installation's
// checks in manifest order (the space estimate, the downloads' store lookups, the transaction)
// find those files proven instead of reading them one after another. It changes nothing and
// reports nothing: what it could not prove is checked again, with its errors, where it is needed.
void prove_release_files(const game_folder::GameFolder& game,
                         const manifest::ClientManifest& manifest, game_folder::ProvenFiles& proofs,
                         std::size_t workers);

// Completes what an interrupted transaction left: nothing without a journal; a committed journal
// is finished (backups and journal deleted); an applying one is rolled back (every entry restored
// from its backup or deleted, the previous state written back or deleted, then finished). The
// journal's own failures are those of read_transaction_journal; a rollback stops at its first
// failure and keeps the journal, so a later recovery repeats it. The temporary files of writes a
// killed process left unfinished go too, without failing anything: the journal's and the state's
// first, journal or not, and in a rollback those beside its entries.
std::expected<void, InstallError> recover_transaction(const game_folder::GameFolder& game,
                                                      const game_folder::ManagedLayout& layout);
std::expected<void, InstallError> recover_transaction(TransactionFs& fs,
                                                      const game_folder::GameFolder& game,
                                                      const game_folder::ManagedLayout& layout);

}  // namespace tamsel::distribution
