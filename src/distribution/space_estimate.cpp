#include "distribution/space_estimate.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "concurrency/thread_team.hpp"
#include "distribution/artifact_store.hpp"
#include "distribution/game_folder_access.hpp"
#include "game_folder/folder_order.hpp"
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

// The current length of a client file's target, which the transaction backs up before it
// replaces it; 0 when there is nothing to examine there. Its folder is reached from the held root
// as the apply reaches it, one component at a time without following a link, and held by the
// thread's cursor for the next file of the same folder. A folder on the way that is missing or
// cannot be opened leaves nothing to examine yet; a link, a file or any other node where a folder
// must be is ReparsePoint, as the apply finds it.
std::expected<std::uint64_t, InstallError> backup_size(game_folder::FolderCursor& folders,
                                                       std::string_view path) {
    auto held = folders.folder(game_folder::folder_part(path));
    if (!held) {
        if (held.error().is_unsafe_path()) return std::unexpected(InstallError::reparse_point());
        return 0;
    }
    const platform::Directory& folder = **held;
    const auto name = game_folder::name_part(path);
    const auto own = folder.own_attributes(name);
    if (!own) {
        // Nothing there: nothing to back up.
        if (!folder.target_attributes(name)) return 0;
        return std::unexpected(InstallError::io(own.error()));
    }
    if (own->is_symlink()) {
        // A link that leads nowhere holds nothing to back up; any other is refused.
        if (!folder.target_attributes(name)) return 0;
        return std::unexpected(InstallError::reparse_point());
    }
    // A folder, FIFO or device stands where a file must be placed: refused before any download.
    if (!own->is_regular()) return std::unexpected(InstallError::reparse_point());
    return own->size;
}

// What one thread of the estimate has summed.
struct Tally {
    std::uint64_t bytes = 0;
    bool overflowed = false;

    void add(std::uint64_t more) {
        if (!distribution::add(bytes, more)) overflowed = true;
    }
};

}  // namespace

std::expected<std::uint64_t, InstallError> required_install_space(
    const game_folder::GameFolder& game, const ManagedLayout& layout,
    const manifest::ClientManifest& manifest, ProvenFiles* proofs, std::size_t workers) {
    // The store's folder is walked to once; without one yet, each lookup finds nothing (and still
    // judges the digest).
    std::optional<ArtifactStore> store;
    if (auto opened = ArtifactStore::open(game, layout)) {
        store = std::move(*opened);
    } else if (const auto* io = opened.error().io_error();
               io == nullptr || io->kind != platform::IoErrorKind::NotFound) {
        return std::unexpected(std::move(opened.error()));
    }

    // Summed on up to `workers` threads, each over runs of files of one folder, and folded at the
    // end; the first failure in manifest order is returned, as one pass in order would find it.
    const std::size_t threads = std::max<std::size_t>(workers, 1);
    std::vector<Tally> tallies(threads);
    std::vector<game_folder::FolderCursor> cursors;
    cursors.reserve(threads);
    while (cursors.size() < threads) cursors.emplace_back(game);
    const auto& files = manifest.files;
    const auto estimate = [&](std::size_t i,
                              std::size_t worker) -> std::expected<void, InstallError> {
        const auto& file = files[i];
        Tally& tally = tallies[worker];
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
        if (!stored) tally.add(file.size);
        if (file.category != manifest::FileCategory::Client) return {};

        // The temporary copy written beside the target while it is placed.
        tally.add(file.size);
        if (!is_plain_relative_path(file.path)) {
            return std::unexpected(InstallError::reparse_point());
        }
        auto backup = backup_size(cursors[worker], file.path);
        if (!backup) return std::unexpected(std::move(backup.error()));
        tally.add(*backup);
        return {};
    };
    const auto order = game_folder::order_by_folder(
        files.size(),
        [&](std::size_t i) {
            return files[i].category == manifest::FileCategory::Client
                       ? game_folder::folder_part(files[i].path)
                       : std::string_view(game_folder::artifacts_folder_relative);
        },
        [&](std::size_t) { return std::uint64_t{0}; });
    if (auto estimated = concurrency::for_each_run_on_threads<InstallError>(
            order.order, order.runs, threads, estimate,
            [] {
                return InstallError::io(platform::IoError::raised(platform::IoErrorKind::Other,
                                                                  "estimating the space failed"));
            });
        !estimated) {
        return std::unexpected(std::move(estimated.error()));
    }
    Tally total{install_space_reserve};
    for (const Tally& tally : tallies) {
        if (tally.overflowed) total.overflowed = true;
        total.add(tally.bytes);
    }
    if (total.overflowed) return std::unexpected(InstallError::size_mismatch());
    return total.bytes;
}

std::expected<void, InstallError> check_free_space(std::uint64_t free_bytes,
                                                   std::uint64_t required) {
    if (free_bytes < required) return std::unexpected(InstallError::insufficient_disk_space());
    return {};
}

std::expected<void, InstallError> ensure_install_space(const game_folder::GameFolder& game,
                                                       const ManagedLayout& layout,
                                                       const manifest::ClientManifest& manifest,
                                                       ProvenFiles* proofs, std::size_t workers) {
    auto required = required_install_space(game, layout, manifest, proofs, workers);
    if (!required) return std::unexpected(std::move(required.error()));
    auto free_bytes = with_install_error(game_folder::available_disk_space(layout.root));
    if (!free_bytes) return std::unexpected(std::move(free_bytes.error()));
    return check_free_space(*free_bytes, *required);
}

}  // namespace tamsel::distribution
