#include "distribution/staging_writer.hpp"

#include <atomic>
#include <optional>
#include <utility>

#include "core/hex.hpp"
#include "core/uuid.hpp"
#include "distribution/artifact_store.hpp"
#include "distribution/game_folder_access.hpp"
#include "platform/path_text.hpp"

namespace tamsel::distribution {

using game_folder::artifacts_folder_relative;
using game_folder::ManagedLayout;
using game_folder::ProvenFiles;
using game_folder::staging_folder_relative;
namespace {

using platform::IoErrorKind;

std::atomic<StagingRename> rename_hook{nullptr};

// A plain rename, neither the file nor the store's folder forced to disk: a store entry is
// proven by size and digest before every use, so one that a power loss cut short or lost is
// found then and fetched again, and the files placed from the store are forced to disk by the
// transaction on their own. A flush per entry would only make every download wait on the disk.
std::expected<void, IoError> rename_into_store(const platform::Directory& staging,
                                               std::string_view part_name,
                                               const platform::Directory& store,
                                               std::string_view entry_name) {
    if (const StagingRename hook = rename_hook.load()) {
        return hook(staging, part_name, store, entry_name);
    }
    return staging.rename(part_name, store, entry_name);
}

}  // namespace

std::string staging_file_name(std::string_view sha256) {
    std::string name(sha256);
    name += '.';
    name += core::uuid_v4().simple();
    name += ".part";
    return name;
}

void set_staging_rename_for_testing(StagingRename rename) {
    rename_hook.store(rename);
}

namespace {

std::expected<platform::Directory, InstallError> walk_to(const game_folder::GameFolder& game,
                                                         std::string_view relative) {
    auto walked = walk_game_folder(game, relative);
    if (!walked) return std::unexpected(std::move(walked.error()));
    // Below the root, so the walk's own handle.
    return std::move(walked->own);
}

}  // namespace

DownloadFolders::DownloadFolders(const game_folder::GameFolder& game, const ManagedLayout& layout)
    : staging_(walk_to(game, staging_folder_relative)),
      staging_dir_(layout.staging_dir),
      store_(ArtifactStore::open(game, layout)) {}

std::expected<bool, InstallError> DownloadFolders::holds_intact(const manifest::ManifestFile& file,
                                                                ProvenFiles* proofs) const {
    if (store_) return store_->holds_intact(file, proofs);
    // Judged before the store's absence, as the held store's lookup judges it.
    if (!core::is_lower_hex(file.sha256, 64)) return std::unexpected(InstallError::reparse_point());
    // No store (yet) holds no entry.
    if (const auto* io = store_.error().io_error();
        io != nullptr && io->kind == IoErrorKind::NotFound) {
        return false;
    }
    return std::unexpected(store_.error().clone());
}

std::expected<StagingWriter, InstallError> StagingWriter::open(const DownloadFolders& folders,
                                                               const manifest::ManifestFile& file) {
    if (!folders.staging_) return std::unexpected(folders.staging_.error().clone());
    if (!folders.store_) return std::unexpected(folders.store_.error().clone());
    // The digest becomes part of two file names: only the manifest's own form may.
    if (!core::is_lower_hex(file.sha256, 64)) return std::unexpected(InstallError::reparse_point());

    StagingWriter writer;
    writer.staging_folder_ = &*folders.staging_;
    writer.store_folder_ = &folders.store_->folder();
    writer.part_name_ = staging_file_name(file.sha256);
    writer.part_path_ = folders.staging_dir_ / platform::path_from_utf8(writer.part_name_);
    auto handle = writer.staging_folder_->open_regular_file(
        writer.part_name_, platform::FileAccess::Write, platform::FileCreation::CreateNew);
    if (!handle) return std::unexpected(InstallError::io(handle.error()));
    writer.handle_ = std::move(*handle);
    writer.settled_ = false;
    writer.store_path_ = folders.store_->shown() / platform::path_from_utf8(file.sha256);
    writer.expected_sha256_ = file.sha256;
    writer.expected_size_ = file.size;
    return writer;
}

StagingWriter::StagingWriter(StagingWriter&& other) noexcept
    : part_path_(std::move(other.part_path_)),
      store_path_(std::move(other.store_path_)),
      staging_folder_(other.staging_folder_),
      store_folder_(other.store_folder_),
      part_name_(std::move(other.part_name_)),
      expected_sha256_(std::move(other.expected_sha256_)),
      handle_(std::move(other.handle_)),
      hasher_(std::move(other.hasher_)),
      bytes_written_(other.bytes_written_),
      expected_size_(other.expected_size_),
      settled_(std::exchange(other.settled_, true)) {}

StagingWriter& StagingWriter::operator=(StagingWriter&& other) noexcept {
    if (this != &other) {
        discard();
        part_path_ = std::move(other.part_path_);
        store_path_ = std::move(other.store_path_);
        staging_folder_ = other.staging_folder_;
        store_folder_ = other.store_folder_;
        part_name_ = std::move(other.part_name_);
        expected_sha256_ = std::move(other.expected_sha256_);
        handle_ = std::move(other.handle_);
        hasher_ = std::move(other.hasher_);
        bytes_written_ = other.bytes_written_;
        expected_size_ = other.expected_size_;
        settled_ = std::exchange(other.settled_, true);
    }
    return *this;
}

StagingWriter::~StagingWriter() {
    discard();
}

void StagingWriter::discard() noexcept {
    if (settled_) return;
    settled_ = true;
    // Closed first: Windows cannot delete an open file.
    (void)handle_.close();
    (void)staging_folder_->remove_file(part_name_);
}

std::expected<void, InstallError> StagingWriter::write(std::span<const std::uint8_t> chunk) {
    if (settled_) {
        return std::unexpected(
            InstallError::io(IoError::raised(IoErrorKind::InvalidInput, "download has ended")));
    }
    // Judged before anything is hashed or written: no byte past the size reaches the disk.
    if (chunk.size() > expected_size_ - bytes_written_) {
        discard();
        return std::unexpected(InstallError::size_mismatch());
    }
    bytes_written_ += chunk.size();
    hasher_.update(chunk);
    if (auto written = handle_.write_all(chunk); !written) {
        discard();
        return std::unexpected(InstallError::io(written.error()));
    }
    return {};
}

std::expected<std::filesystem::path, InstallError> StagingWriter::finish(ProvenFiles* proofs) && {
    // Whatever happens below, this writer ends here; the destructor deletes the file unless the
    // rename took it.
    StagingWriter self(std::move(*this));
    if (self.settled_) {
        return std::unexpected(
            InstallError::io(IoError::raised(IoErrorKind::InvalidInput, "download has ended")));
    }
    if (self.bytes_written_ != self.expected_size_) {
        return std::unexpected(InstallError::size_mismatch());
    }
    const auto digest = self.hasher_.finish();
    if (!digest) {
        return std::unexpected(
            InstallError::io(IoError::raised(IoErrorKind::Other, "SHA-256 is unavailable")));
    }
    if (core::hex_encode(*digest) != self.expected_sha256_) {
        return std::unexpected(InstallError::digest_mismatch());
    }
    if (auto closed = self.handle_.close(); !closed) {
        return std::unexpected(InstallError::io(closed.error()));
    }
    auto renamed = rename_into_store(*self.staging_folder_, self.part_name_, *self.store_folder_,
                                     self.expected_sha256_);
    if (renamed) {
        // No proof is recorded: the entry changed (was written, then renamed) only now, too
        // recently for its time stamps to show a later change, so its next check reads it.
        self.settled_ = true;
        return self.store_path_;
    }
    // Another download of the same content may hold the entry (Windows refuses to replace an
    // open file); its finished copy is as good as ours.
    auto intact = with_install_error(
        game_folder::verify_file_in(*self.store_folder_, self.expected_sha256_, self.expected_size_,
                                    self.expected_sha256_, proofs));
    if (!intact) return std::unexpected(std::move(intact.error()));
    if (!*intact) return std::unexpected(InstallError::io(std::move(renamed.error())));
    return self.store_path_;
}

std::expected<void, InstallError> remove_stale_staging_files(const game_folder::GameFolder& game) {
    auto staging = walk_game_folder(game, staging_folder_relative);
    if (!staging) return std::unexpected(std::move(staging.error()));
    const platform::Directory& folder = staging->folder();
    auto entries = folder.entries();
    if (!entries) return std::unexpected(InstallError::io(entries.error()));
    // One file that cannot go does not keep the others.
    std::optional<InstallError> first_failure;
    for (const auto& entry : *entries) {
        if (entry.type != platform::NodeType::Regular || !entry.name.ends_with(".part")) continue;
        if (auto removed = folder.remove_file(entry.name);
            !removed && removed.error().kind != platform::IoErrorKind::NotFound && !first_failure) {
            first_failure.emplace(InstallError::io(removed.error()));
        }
    }
    if (first_failure) return std::unexpected(std::move(*first_failure));
    return {};
}

}  // namespace tamsel::distribution
