#include "game_folder/file_proofs.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "core/hex.hpp"
#include "core/sha256.hpp"
#include "platform/path_text.hpp"

namespace tamsel::game_folder {

namespace {

using platform::IoError;
using platform::IoErrorKind;

constexpr std::size_t sha256_hex_length = 64;

FolderError hash_unavailable() {
    // Never "false": a store entry judged damaged would be deleted for a fault of our own.
    return FolderError::io_error(IoError::raised(IoErrorKind::Other, "SHA-256 is unavailable"));
}

// Streams at most `size` + 1 bytes of an open file through SHA-256; nullopt when the file turns
// out to hold another number of bytes than `size`.
std::expected<std::optional<std::string>, FolderError> digest_of_exactly(platform::File& file,
                                                                         std::uint64_t size) {
    // Never filled before use: each read writes what it returns.
    thread_local const std::unique_ptr<std::uint8_t[]> storage =
        std::make_unique_for_overwrite<std::uint8_t[]>(verify_buffer_size);
    const std::span<std::uint8_t> buffer(storage.get(), verify_buffer_size);
    core::Sha256 hasher;
    std::uint64_t total = 0;
    for (;;) {
        const auto got = file.read_some(buffer);
        if (!got) return std::unexpected(FolderError::io_error(got.error()));
        if (*got == 0) break;
        total += *got;
        // A file growing under us is not the verified artifact; no need to read the rest.
        if (total > size) return std::nullopt;
        hasher.update(std::span<const std::uint8_t>(buffer.data(), *got));
    }
    if (total != size) return std::nullopt;
    const auto digest = hasher.finish();
    if (!digest) return std::unexpected(hash_unavailable());
    return core::hex_encode(*digest);
}

bool same_content_attributes(const platform::NodeAttributes& a, const platform::NodeAttributes& b) {
    return a.same_node(b) && a.type == b.type && a.size == b.size && a.modified == b.modified &&
           a.changed == b.changed;
}

// Whether `changed` lies more than its granularity before `moment`. A time after the moment (a
// clock behind the file system's) never does.
bool long_before(platform::FileTime changed, platform::FileTime moment) {
    constexpr std::int64_t second = 1'000'000'000;
    const std::int64_t granularity = proof_time_granularity(changed).count();
    const std::int64_t nanoseconds = std::int64_t{changed.nanoseconds} + granularity % second;
    const std::int64_t seconds = granularity / second + nanoseconds / second;
    if (changed.seconds > std::numeric_limits<std::int64_t>::max() - seconds) return false;
    return platform::FileTime{changed.seconds + seconds,
                              static_cast<std::uint32_t>(nanoseconds % second)} < moment;
}

platform::FileTime wall_clock_now() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
    return platform::FileTime{
        static_cast<std::int64_t>(seconds.count()),
        static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count())};
}

// The bytes of a digest of exactly 64 lower-case hexadecimal digits; nullopt for anything else
// (upper case included: such an expectation never matches a digest read from a file).
std::optional<ProvenFiles::Digest> digest_bytes(std::string_view sha256) {
    if (!core::is_lower_hex(sha256, sha256_hex_length)) return std::nullopt;
    const auto value = [](char digit) {
        return static_cast<std::uint8_t>(digit <= '9' ? digit - '0' : digit - 'a' + 10);
    };
    ProvenFiles::Digest bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(value(sha256[2 * i]) << 4 | value(sha256[2 * i + 1]));
    }
    return bytes;
}

}  // namespace

std::chrono::nanoseconds proof_time_granularity(platform::FileTime stamp) {
    return stamp.nanoseconds % 1'000'000 == 0 ? coarse_proof_time_granularity
                                              : fine_proof_time_granularity;
}

ProvenFiles::ProvenFiles() : ProvenFiles(wall_clock_now) {}

ProvenFiles::ProvenFiles(Clock clock)
    : clock_(std::move(clock)), shards_(std::make_unique<std::array<Shard, shard_count>>()) {}

std::uint64_t ProvenFiles::mix(const NodeKey& key) {
    // File numbers of one device are mostly dense: a multiplicative mix spreads them over the
    // shards (its top bits) and the buckets (all of them) alike.
    return (key.file_id ^ (key.device * 0xc2b2ae3d27d4eb4fULL)) * 0x9e3779b97f4a7c15ULL;
}

std::size_t ProvenFiles::NodeHash::operator()(const NodeKey& key) const noexcept {
    const std::uint64_t mixed = mix(key);
    return static_cast<std::size_t>(mixed ^ (mixed >> 29));
}

ProvenFiles::Shard& ProvenFiles::shard_of(const NodeKey& key) const {
    return (*shards_)[static_cast<std::size_t>(mix(key) >> 58) % shard_count];
}

platform::FileTime ProvenFiles::now() const {
    return clock_();
}

bool ProvenFiles::holds(const platform::NodeAttributes& now, std::uint64_t size,
                        std::string_view sha256) const {
    const auto digest = digest_bytes(sha256);
    if (!digest) return false;
    const NodeKey key{now.device, now.file_id};
    const Shard& shard = shard_of(key);
    std::lock_guard guard(shard.lock);
    const auto found = shard.proofs.find(key);
    if (found == shard.proofs.end()) return false;
    const Proof& proof = found->second;
    // A file changed within a tick before its proof could have changed again after it with its
    // time stamps left as they were: only the bytes can tell, so it is read again. The later of
    // its two times counts (a volume without change times, FAT under Windows, moves only the
    // modification time).
    const auto last_change = std::max(proof.changed(), proof.modified());
    return proof.size == size && proof.sha256 == *digest &&
           long_before(last_change, proof.proven_at()) && now.type == proof.type &&
           now.size == proof.size && now.modified == proof.modified() &&
           now.changed == proof.changed();
}

void ProvenFiles::record(const platform::NodeAttributes& proven, std::uint64_t size,
                         std::string_view sha256, platform::FileTime proven_at) {
    const auto digest = digest_bytes(sha256);
    if (!digest) return;
    const NodeKey key{proven.device, proven.file_id};
    Shard& shard = shard_of(key);
    std::lock_guard guard(shard.lock);
    // Only a proof of the node's own size is ever made (the check compares it before reading).
    if (proven.size != size) return;
    shard.proofs.insert_or_assign(key, Proof{.modified_seconds = proven.modified.seconds,
                                             .changed_seconds = proven.changed.seconds,
                                             .proven_seconds = proven_at.seconds,
                                             .modified_nanoseconds = proven.modified.nanoseconds,
                                             .changed_nanoseconds = proven.changed.nanoseconds,
                                             .proven_nanoseconds = proven_at.nanoseconds,
                                             .type = proven.type,
                                             .size = size,
                                             .sha256 = *digest});
}

void ProvenFiles::reserve(std::size_t count) {
    // The shards fill about evenly; a little room above the share keeps most from growing.
    const std::size_t share = count / shard_count + count / (shard_count * 8) + 1;
    for (Shard& shard : *shards_) {
        std::lock_guard guard(shard.lock);
        shard.proofs.reserve(share);
    }
}

std::expected<bool, FolderError> verify_open_file(platform::File& file, std::uint64_t size,
                                                  std::string_view sha256) {
    const auto own = file.attributes();
    if (!own) return std::unexpected(FolderError::io_error(own.error()));
    if (!own->is_regular() || own->size != size) return false;
    auto digest = digest_of_exactly(file, size);
    if (!digest) return std::unexpected(std::move(digest.error()));
    return digest->has_value() && **digest == sha256;
}

std::expected<bool, FolderError> verify_file_in(const platform::Directory& folder,
                                                std::string_view name, std::uint64_t size,
                                                std::string_view sha256, ProvenFiles* proofs) {
    const auto own = folder.own_attributes(name);
    if (!own) {
        // A missing file is simply not the expected one.
        if (own.error().kind == IoErrorKind::NotFound) return false;
        return std::unexpected(FolderError::io_error(own.error()));
    }
    if (own->is_symlink()) {
        // A dangling link is as good as nothing there; a link to something is out of place.
        if (!folder.target_attributes(name)) return false;
        return std::unexpected(FolderError::unsafe_path());
    }
    // A folder, FIFO, socket or device is never the file and is never opened; the length is
    // compared before any byte is read.
    if (!own->is_regular() || own->size != size) return false;
    if (proofs != nullptr && proofs->holds(*own, size, sha256)) return true;

    // Dated before the first byte is read: a change while the file is read then falls after the
    // proof's moment, and the proof is not trusted.
    const platform::FileTime proven_at = proofs != nullptr ? proofs->now() : platform::FileTime{};
    auto file = folder.open_regular_file(name, platform::FileAccess::Read);
    if (!file) {
        // Swapped for a link since the check.
        if (file.error().kind == IoErrorKind::FilesystemLoop) {
            return std::unexpected(FolderError::unsafe_path());
        }
        return std::unexpected(FolderError::io_error(file.error()));
    }
    const auto before = file->attributes();
    auto digest = digest_of_exactly(*file, size);
    if (!digest) return std::unexpected(std::move(digest.error()));
    const bool intact = digest->has_value() && **digest == sha256;
    // Recorded only when the node read is the one the name showed. A change while it was read
    // needs no look of its own: it moves the node's change time past the proof's moment, so that
    // a later check finds the node unlike the proof, or the proof too recent to trust.
    if (intact && proofs != nullptr && before && same_content_attributes(*before, *own)) {
        proofs->record(*before, size, sha256, proven_at);
    }
    return intact;
}

std::expected<bool, FolderError> verify_file(const std::filesystem::path& path, std::uint64_t size,
                                             std::string_view sha256, ProvenFiles* proofs) {
    // The form for a file the caller names by its path; nothing below the game directory is
    // reached this way. The folder's last component may not be a link. path-ok: see above.
    auto folder = platform::Directory::open(path.parent_path());
    if (!folder) {
        // No folder there (or a file in its place): the file is not there either.
        if (folder.error().kind == IoErrorKind::NotFound ||
            folder.error().kind == IoErrorKind::NotADirectory) {
            return false;
        }
        if (folder.error().kind == IoErrorKind::FilesystemLoop) {
            return std::unexpected(FolderError::unsafe_path());
        }
        return std::unexpected(FolderError::io_error(folder.error()));
    }
    return verify_file_in(*folder, platform::utf8_of(path.filename()), size, sha256, proofs);
}

}  // namespace tamsel::game_folder
