#include "distribution/space_estimate.hpp"

#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "distribution/artifact_store.hpp"
#include "distribution/game_folder_access.hpp"
#include "platform/fs.hpp"

namespace tamsel::distribution {

using game_folder::ManagedLayout;
using game_folder::ProvenFiles;

namespace {

// Adds to the running total; false when the sum no longer fits in 64 bits.
[[nodiscard]] bool add(std::uint64_t& total, std::uint64_t bytes) {
    if (bytes > std::numeric_limits<std::uint64_t>::max() - total) return false;
    total += bytes;
    return true;
}

// A client path as it will be joined onto the root: "/"-separated plain names only, so the
// target can never lie outside the game directory.
bool is_plain_relative_path(std::string_view path) {
    if (path.empty() || path.find('\\') != std::string_view::npos ||
        path.find('\0') != std::string_view::npos) {
        return false;
    }
    while (true) {
        const auto slash = path.find('/');
        const auto part = path.substr(0, slash);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string_view::npos) return true;
        path.remove_prefix(slash + 1);
    }
}

// The folders of the client files, reached from the held root as the apply reaches them: one
// component at a time without following a link, the folder of the last file kept for the next
// (a manifest lists the files of one folder together), so a release of many files in few folders
// opens each folder about once.
class ClientFolders {
public:
    explicit ClientFolders(const game_folder::GameFolder& game) : game_(game) {}

    // The folder holding the client file at `path` (plain names, "/"-separated) and the file's
    // name, or a null folder when there is nothing there to examine yet: a folder on the way is
    // missing or cannot be opened. A link, a file or any other node where a folder must be is
    // ReparsePoint, as the apply finds it.
    struct Place {
        const platform::Directory* folder = nullptr;
        std::string_view name;
    };
    std::expected<Place, InstallError> place_of(std::string_view path) {
        const auto slash = path.rfind('/');
        const auto parent =
            slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
        const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
        if (!last_ || last_->relative != parent) {
            last_.reset();
            auto walked = game_.walk(parent, game_folder::WalkMode::Existing);
            if (!walked && walked.error().is_unsafe_path()) {
                return std::unexpected(InstallError::reparse_point());
            }
            last_.emplace(Walked{std::string(parent), {}});
            if (walked) last_->folder.emplace(std::move(*walked));
        }
        if (!last_->folder) return Place{};
        return Place{&last_->folder->folder(), name};
    }

private:
    struct Walked {
        std::string relative;
        // Empty when the walk found nothing to examine.
        std::optional<game_folder::WalkedFolder> folder;
    };
    const game_folder::GameFolder& game_;
    std::optional<Walked> last_;
};

// The current length of a client file's target, which the transaction backs up before it
// replaces it; 0 when there is nothing to examine there.
std::expected<std::uint64_t, InstallError> backup_size(ClientFolders& folders,
                                                       std::string_view path) {
    auto place = folders.place_of(path);
    if (!place) return std::unexpected(std::move(place.error()));
    if (place->folder == nullptr) return 0;
    const platform::Directory& folder = *place->folder;
    // Nothing there, or a link that leads nowhere: nothing to back up.
    if (!folder.target_attributes(place->name)) return 0;
    const auto own = folder.own_attributes(place->name);
    if (!own) return std::unexpected(InstallError::io(own.error()));
    if (own->is_symlink()) return std::unexpected(InstallError::reparse_point());
    // A folder, FIFO or device stands where a file must be placed: refused before any download.
    if (!own->is_regular()) return std::unexpected(InstallError::reparse_point());
    return own->size;
}

}  // namespace

std::expected<std::uint64_t, InstallError> required_install_space(
    const game_folder::GameFolder& game, const ManagedLayout& layout,
    const manifest::ClientManifest& manifest, ProvenFiles* proofs) {
    const auto overflow = [] { return std::unexpected(InstallError::size_mismatch()); };
    std::uint64_t total = install_space_reserve;
    ClientFolders folders(game);
    // The store's folder is walked to once; without one yet, each lookup finds nothing (and still
    // judges the digest).
    std::optional<ArtifactStore> store;
    if (auto opened = ArtifactStore::open(game, layout)) {
        store = std::move(*opened);
    } else if (const auto* io = opened.error().io_error();
               io == nullptr || io->kind != platform::IoErrorKind::NotFound) {
        return std::unexpected(std::move(opened.error()));
    }
    for (const auto& file : manifest.files) {
        bool stored = false;
        if (store) {
            auto intact = store->holds_intact(file, proofs);
            if (!intact) return std::unexpected(std::move(intact.error()));
            stored = *intact;
        } else {
            auto entry = lookup_store_artifact(game, layout, file, proofs);
            if (!entry) return std::unexpected(std::move(entry.error()));
            stored = entry->has_value();
        }
        // Not in the store: it will be downloaded.
        if (!stored && !add(total, file.size)) return overflow();
        if (file.category != manifest::FileCategory::Client) continue;

        // The temporary copy written beside the target while it is placed.
        if (!add(total, file.size)) return overflow();
        if (!is_plain_relative_path(file.path)) {
            return std::unexpected(InstallError::reparse_point());
        }
        auto backup = backup_size(folders, file.path);
        if (!backup) return std::unexpected(std::move(backup.error()));
        if (!add(total, *backup)) return overflow();
    }
    return total;
}

std::expected<void, InstallError> check_free_space(std::uint64_t free_bytes,
                                                   std::uint64_t required) {
    if (free_bytes < required) return std::unexpected(InstallError::insufficient_disk_space());
    return {};
}

std::expected<void, InstallError> ensure_install_space(const game_folder::GameFolder& game,
                                                       const ManagedLayout& layout,
                                                       const manifest::ClientManifest& manifest,
                                                       ProvenFiles* proofs) {
    auto required = required_install_space(game, layout, manifest, proofs);
    if (!required) return std::unexpected(std::move(required.error()));
    auto free_bytes = with_install_error(game_folder::available_disk_space(layout.root));
    if (!free_bytes) return std::unexpected(std::move(free_bytes.error()));
    return check_free_space(*free_bytes, *required);
}

}  // namespace tamsel::distribution
