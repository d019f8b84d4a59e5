// One download being written: a ".part" file in the layout's staging folder, hashed as it is
// written, checked for its exact size and SHA-256, and only then renamed into the artifact store
// under its digest (not forced to disk: every use of a store entry proves it first). A writer
// that ends any other way deletes its staging file, so a failed, cancelled or abandoned download
// leaves nothing behind.
//
// The staging folder and the store's folder are reached from the game directory's held root one
// folder at a time without following a link, once for a whole run of downloads (DownloadFolders),
// and held open while it lasts: each file is created, renamed and deleted relative to them, so a
// link put in the place of either (or of ".tamsel") while the downloads run never sends a file
// elsewhere.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/sha256.hpp"
#include "distribution/artifact_store.hpp"
#include "distribution/install_error.hpp"
#include "game_folder/game_folder.hpp"
#include "game_folder/managed_layout.hpp"
#include "manifest/client_manifest.hpp"
#include "platform/fs.hpp"

namespace tamsel::distribution {

// "<sha256>.<32 lower-case hex digits of a fresh version-4 UUID>.part".
std::string staging_file_name(std::string_view sha256);

// The staging folder and the store's folder as a run of downloads holds them (the download phase
// walks to both once, for all its files): each reached from the held root one folder at a time
// without following a link, or the walk's failure, which the first use that needs that folder
// reports. Several writers and lookups may use them at once, on several threads, as the root is
// used (game_folder::GameFolder): every use is a call relative to a folder's handle, and neither
// folder is listed through them.
class DownloadFolders {
public:
    // Walks to the staging folder and to the store's folder from the held root; `layout` gives
    // their paths. A link or anything but a folder on the way is ReparsePoint; a missing or
    // unreadable folder is Io.
    DownloadFolders(const game_folder::GameFolder& game, const game_folder::ManagedLayout& layout);

    // Whether the store holds a manifest file intact (ArtifactStore::holds_intact). A store
    // folder that does not exist holds none (false, the digest still judged first); one that
    // could not be reached otherwise is its walk's failure.
    std::expected<bool, InstallError> holds_intact(
        const manifest::ManifestFile& file, game_folder::ProvenFiles* proofs = nullptr) const;

private:
    friend class StagingWriter;

    std::expected<platform::Directory, InstallError> staging_;
    std::filesystem::path staging_dir_;
    std::expected<ArtifactStore, InstallError> store_;
};

class StagingWriter {
public:
    // The staging folder's failure, else the store folder's (see DownloadFolders), else creates a
    // fresh staging file in the held staging folder that must not exist yet (Io otherwise).
    // `folders` must outlive the writer.
    static std::expected<StagingWriter, InstallError> open(const DownloadFolders& folders,
                                                           const manifest::ManifestFile& file);

    StagingWriter(StagingWriter&& other) noexcept;
    StagingWriter& operator=(StagingWriter&& other) noexcept;
    StagingWriter(const StagingWriter&) = delete;
    StagingWriter& operator=(const StagingWriter&) = delete;
    // Deletes the staging file unless finish() moved it into the store.
    ~StagingWriter();

    // Hashes and writes one chunk. A chunk that would take the file past its expected size is
    // SizeMismatch before any of its bytes is hashed or written; a write failure is Io. The
    // writer is unusable after a failure.
    std::expected<void, InstallError> write(std::span<const std::uint8_t> chunk);

    // Checks size (SizeMismatch) and digest (DigestMismatch) and renames the file over the store
    // entry, without forcing either to the disk. When the rename fails but the store already
    // holds an intact copy (another download of the same content got there first), that copy is
    // accepted (checked through `proofs` when given). On every failure the staging file is
    // deleted. Gives the store entry's path.
    std::expected<std::filesystem::path, InstallError> finish(
        game_folder::ProvenFiles* proofs = nullptr) &&;

    std::uint64_t bytes_written() const { return bytes_written_; }
    const std::filesystem::path& part_path() const { return part_path_; }
    const std::filesystem::path& store_path() const { return store_path_; }

private:
    StagingWriter() = default;
    void discard() noexcept;

    // Where the staging file and the entry are, for the caller's messages; every operation goes
    // through the held folders below and the names in them.
    std::filesystem::path part_path_;
    std::filesystem::path store_path_;
    // The folders of the run's DownloadFolders.
    const platform::Directory* staging_folder_ = nullptr;
    const platform::Directory* store_folder_ = nullptr;
    std::string part_name_;
    // Also the entry's name in the store.
    std::string expected_sha256_;
    platform::File handle_;
    core::Sha256 hasher_;
    std::uint64_t bytes_written_ = 0;
    std::uint64_t expected_size_ = 0;
    // True once the staging file is gone (renamed into the store or deleted): nothing to clean up.
    bool settled_ = true;
};

// Deletes the ".part" files a download that never ended left in the staging folder (the process
// was killed mid-file). Only for the holder of the update lock, under which every download of the
// game directory runs, so no file it removes is still being written. Anything else in the folder
// is left alone. The folder is walked to from the held root and listed and emptied through its
// handle. A link or anything but a folder on the way is ReparsePoint; a missing folder or a
// failure to list is Io, and so is a file that cannot be deleted, reported once every other one
// has been tried.
std::expected<void, InstallError> remove_stale_staging_files(const game_folder::GameFolder& game);

// The rename a finishing writer uses: `part_name` in the held staging folder to `entry_name` in
// the held store folder. Tests replace it to make it fail. Null restores the system's rename.
using StagingRename = std::expected<void, IoError> (*)(const platform::Directory& staging,
                                                       std::string_view part_name,
                                                       const platform::Directory& store,
                                                       std::string_view entry_name);
void set_staging_rename_for_testing(StagingRename rename);

}  // namespace tamsel::distribution
