#include "distribution/space_estimate.hpp"

#include <limits>
#include <string_view>
#include <utility>

#include "distribution/artifact_store.hpp"
#include "platform/fs.hpp"

namespace tamsel::distribution {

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
// replaces it; 0 when there is nothing to examine there.
std::expected<std::uint64_t, InstallError> backup_size(const std::filesystem::path& target) {
    if (!platform::target_attributes(target)) return 0;
    const auto own = platform::own_attributes(target);
    if (!own) return std::unexpected(InstallError::io(own.error()));
    if (own->is_symlink()) return std::unexpected(InstallError::reparse_point());
    const auto followed = platform::target_attributes(target);
    if (!followed) return std::unexpected(InstallError::io(followed.error()));
    // A folder, FIFO or device stands where a file must be placed: refused before any download.
    if (!followed->is_regular()) return std::unexpected(InstallError::reparse_point());
    return followed->size;
}

}  // namespace

std::expected<std::uint64_t, InstallError> required_install_space(
    const ManagedLayout& layout, const manifest::ClientManifest& manifest, ProvenFiles* proofs) {
    const auto overflow = [] { return std::unexpected(InstallError::size_mismatch()); };
    std::uint64_t total = install_space_reserve;
    for (const auto& file : manifest.files) {
        auto stored = lookup_store_artifact(layout, file, proofs);
        if (!stored) return std::unexpected(std::move(stored.error()));
        // Not in the store: it will be downloaded.
        if (!*stored && !add(total, file.size)) return overflow();
        if (file.category != manifest::FileCategory::Client) continue;

        // The temporary copy written beside the target while it is placed.
        if (!add(total, file.size)) return overflow();
        if (!is_plain_relative_path(file.path)) {
            return std::unexpected(InstallError::reparse_point());
        }
        auto backup = backup_size(join_relative(layout.root, file.path));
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

std::expected<void, InstallError> ensure_install_space(const ManagedLayout& layout,
                                                       const manifest::ClientManifest& manifest,
                                                       ProvenFiles* proofs) {
    auto required = required_install_space(layout, manifest, proofs);
    if (!required) return std::unexpected(std::move(required.error()));
    auto free_bytes = available_disk_space(layout.root);
    if (!free_bytes) return std::unexpected(std::move(free_bytes.error()));
    return check_free_space(*free_bytes, *required);
}

}  // namespace tamsel::distribution
