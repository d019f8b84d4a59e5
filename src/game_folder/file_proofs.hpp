// The exact size-and-digest check of one file, and the record of the files already proven intact
// by it, so that a file checked again moments later and unchanged since is not read again.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "game_folder/folder_error.hpp"
#include "platform/fs.hpp"

namespace tamsel::game_folder {

// verify_file hashes through one buffer of this size, so memory does not grow with the file: one
// buffer a thread, kept for every file the thread checks.
inline constexpr std::size_t verify_buffer_size = 128 * 1024;

// How long after a change a file's time stamps may still read as they did before it, judged by
// the stamp itself: a time with no digits below the millisecond comes from a volume that keeps
// coarse times (FAT's two-second steps, the whole seconds of several file systems and network
// shares, exFAT's 10 ms), and counts 2 s; a finer time comes from a volume that keeps what the
// system's clock says, which moves once per tick (a few milliseconds), and counts 100 ms. A file
// changed this recently could change again, in the same size, with nothing in its attributes to
// show it.
inline constexpr std::chrono::nanoseconds coarse_proof_time_granularity = std::chrono::seconds(2);
inline constexpr std::chrono::nanoseconds fine_proof_time_granularity =
    std::chrono::milliseconds(100);
std::chrono::nanoseconds proof_time_granularity(platform::FileTime stamp);

// The files one installation has proven intact by reading them, so that its later checks of a
// file that has not changed since are answered without reading it again: the space estimate,
// every download's store lookup and the transaction all check the same store entries, moments
// apart, under the same update lock. A proof holds only while the file is the same node with
// the same size, modification time and change time as when it was read, and only when the later
// of those two times lay more than its proof_time_granularity before the proof began: any write,
// rename or replacement since makes the next check read it again, even where time stamps are
// coarse. Shared by the workers of every phase: the proofs are spread over shards of their own
// lock, so that threads checking different files seldom wait for one another.
class ProvenFiles {
public:
    // What proofs are dated by: the wall clock, which file time stamps follow too.
    using Clock = std::function<platform::FileTime()>;

    ProvenFiles();
    // With another clock (tests date proofs at a chosen distance from a file's change).
    explicit ProvenFiles(Clock clock);

    // The moment of a proof begun now; read before the file is, so that a change while it is
    // read counts as one made at or after the proof.
    platform::FileTime now() const;
    // Whether the node whose own attributes are now `now` was proven to hold `size` bytes with
    // the digest `sha256` while it had exactly these attributes, by a proof made long enough
    // after the file last changed to be trusted.
    bool holds(const platform::NodeAttributes& now, std::uint64_t size,
               std::string_view sha256) const;
    // Records that the node with the attributes `proven` holds `size` bytes with digest
    // `sha256`, as read by a proof that began at `proven_at` (a time from now()).
    void record(const platform::NodeAttributes& proven, std::uint64_t size, std::string_view sha256,
                platform::FileTime proven_at);
    // Room for `count` proofs, for a caller about to check that many files.
    void reserve(std::size_t count);

    // A digest as its 32 bytes.
    using Digest = std::array<std::uint8_t, 32>;

private:
    // What a proof keeps of the node it read (the node itself is its key): the attributes a later
    // check compares, the digest and when the proof began, its times kept apart from their
    // nanoseconds, since a release holds up to 400,000 proofs.
    struct Proof {
        std::int64_t modified_seconds = 0;
        std::int64_t changed_seconds = 0;
        std::int64_t proven_seconds = 0;
        std::uint32_t modified_nanoseconds = 0;
        std::uint32_t changed_nanoseconds = 0;
        std::uint32_t proven_nanoseconds = 0;
        platform::NodeType type = platform::NodeType::Other;
        // The node's size, which the proof found its content to be.
        std::uint64_t size = 0;
        // Only a digest of 64 lower-case hexadecimal digits is ever recorded, and only such a
        // digest is ever held, so the bytes compare as the text did.
        Digest sha256{};

        platform::FileTime modified() const { return {modified_seconds, modified_nanoseconds}; }
        platform::FileTime changed() const { return {changed_seconds, changed_nanoseconds}; }
        platform::FileTime proven_at() const { return {proven_seconds, proven_nanoseconds}; }
    };
    // Proofs are kept by the node they were made of (its device and file number), which every
    // check reads anyway, rather than by a path that each check would have to build: a name
    // reached through another folder is still the node it is, and a node replaced since is
    // another one (or, its number used again, one changed after the proof).
    struct NodeKey {
        std::uint64_t device = 0;
        std::uint64_t file_id = 0;
        friend bool operator==(const NodeKey&, const NodeKey&) = default;
    };
    struct NodeHash {
        std::size_t operator()(const NodeKey& key) const noexcept;
    };
    struct Shard {
        mutable std::mutex lock;
        std::unordered_map<NodeKey, Proof, NodeHash> proofs;
    };
    static constexpr std::size_t shard_count = 64;
    static std::uint64_t mix(const NodeKey& key);
    Shard& shard_of(const NodeKey& key) const;

    Clock clock_;
    std::unique_ptr<std::array<Shard, shard_count>> shards_;
};

// Whether the file at `path` holds exactly `size` bytes whose SHA-256, as 64 lower-case
// hexadecimal digits, equals `sha256` byte for byte (an upper-case expectation never matches).
// A name whose target cannot be read (absent, a dangling link) is false; a link to something is
// UnsafePath; a folder, FIFO, socket or device is false and never opened; a wrong length is
// false without reading. Read failures are Io. A file that changes while it is read is false.
// With `proofs`, a file proven there and unchanged since is true without reading, and a file
// found intact by reading is recorded there. Below the game directory only verify_file_in is
// used: a link on the way could lead a path elsewhere.
std::expected<bool, FolderError> verify_file(const std::filesystem::path& path, std::uint64_t size,
                                             std::string_view sha256,
                                             ProvenFiles* proofs = nullptr);
// The same for a file the caller has just opened (read from its position to its end), which it
// may go on to use as the very file proven: its own attributes must say a regular file of `size`
// bytes (else false, without reading).
std::expected<bool, FolderError> verify_open_file(platform::File& file, std::uint64_t size,
                                                  std::string_view sha256);
// The same for `name` in a folder the caller holds (reached without following a link): the file
// is examined and read relative to that folder, never through a path.
std::expected<bool, FolderError> verify_file_in(const platform::Directory& folder,
                                                std::string_view name, std::uint64_t size,
                                                std::string_view sha256,
                                                ProvenFiles* proofs = nullptr);

}  // namespace tamsel::game_folder
