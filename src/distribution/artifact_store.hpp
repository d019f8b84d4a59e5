// The artifact store (".tamsel/artifacts"): every downloaded game file under the name of its
// SHA-256, so a file is downloaded once, verified again before each use, and copied from there into
// the game directory or the Java runtime. Entries enter only by the rename at the end of a verified
// download and are never rewritten; an entry found damaged is deleted by the lookup, and the store
// is never pruned otherwise.
//
// Also here: the lookup of a manifest record by path and the bounded whole-file reader of the saved
// release documents. Each entry is checked by game_folder's file proofs.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "distribution/install_error.hpp"
#include "game_folder/file_proofs.hpp"
#include "game_folder/game_folder.hpp"
#include "game_folder/managed_layout.hpp"
#include "manifest/client_manifest.hpp"
#include "platform/fs.hpp"

namespace tamsel::distribution {

// artifacts_dir joined with a digest: where the store keeps the file of that content.
std::filesystem::path store_entry_path(const game_folder::ManagedLayout& layout,
                                       std::string_view sha256);

// The store's folder held open, reached from the game directory's held root one folder at a time
// without following a link, for callers that look up many entries (the download phase looks up
// every file it takes): each lookup then acts relative to the held folder and walks nothing.
// Whatever is later put in the place of ".tamsel" or the store's folder, the held folder stays the
// one that was reached. Move-only. Lookups may run on several threads at once, as the root's
// operations do (game_folder::GameFolder): each is a call relative to the folder's handle.
class ArtifactStore {
public:
    // Walks ".tamsel/artifacts" from the held root; `layout` gives the entries' paths. A link, a
    // file or any other entry where a folder must be is ReparsePoint; a missing folder is Io
    // (NotFound), as is any other failure with the system's error.
    static std::expected<ArtifactStore, InstallError> open(
        const game_folder::GameFolder& game, const game_folder::ManagedLayout& layout);
    // The store's folder as a caller walked to it itself (never through a link), with the
    // layout's artifacts_dir as `shown`.
    ArtifactStore(platform::Directory folder, std::filesystem::path shown)
        : folder_(std::move(folder)), shown_(std::move(shown)) {}

    // The store entry of a manifest file when it is intact; nullopt when there is none. A damaged
    // entry (wrong size or digest, or a FIFO or other node) is deleted and gives nullopt; a link
    // is ReparsePoint and is left alone, as is a folder at the entry's name. A digest that is not
    // 64 lower-case hexadecimal digits cannot name an entry and is ReparsePoint. The path given
    // is the entry's store_entry_path.
    std::expected<std::optional<std::filesystem::path>, InstallError> lookup(
        const manifest::ManifestFile& file, game_folder::ProvenFiles* proofs = nullptr) const;
    // The same lookup for a caller that needs only its answer (no path is made).
    std::expected<bool, InstallError> holds_intact(
        const manifest::ManifestFile& file, game_folder::ProvenFiles* proofs = nullptr) const;

    // The held folder, and its path (the layout's artifacts_dir).
    const platform::Directory& folder() const { return folder_; }
    const std::filesystem::path& shown() const { return shown_; }

private:
    platform::Directory folder_;
    // The layout's artifacts_dir: what entries are shown as and their proofs are kept by.
    std::filesystem::path shown_;
};

// ArtifactStore::lookup on the store walked to from the held root for this lookup alone. A store
// folder (or a ".tamsel") that does not exist holds no entry: nullopt.
std::expected<std::optional<std::filesystem::path>, InstallError> lookup_store_artifact(
    const game_folder::GameFolder& game, const game_folder::ManagedLayout& layout,
    const manifest::ManifestFile& file, game_folder::ProvenFiles* proofs = nullptr);

// An intact store entry and the manifest's record it was checked against.
struct VerifiedArtifact {
    std::filesystem::path path;
    manifest::ManifestFile file;
};

// The intact store entry of the manifest file at `path`: NotInManifest when no record has that
// path, ArtifactMissing when the store holds no intact copy (a damaged one is deleted on the way),
// and lookup_store_artifact's errors unchanged.
std::expected<VerifiedArtifact, InstallError> verified_artifact_for_path(
    const game_folder::GameFolder& game, const game_folder::ManagedLayout& layout,
    std::span<const manifest::ManifestFile> files, std::string_view path);

// The whole content of a regular file of at most `limit` bytes, or nullopt for every failure: a
// missing or unreadable name, a link, a folder or other node, a longer file, a failed read. At
// most limit + 1 bytes are ever read.
std::optional<std::string> read_file_limited(const std::filesystem::path& path,
                                             std::uint64_t limit);

}  // namespace tamsel::distribution
