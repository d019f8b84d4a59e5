// The managed state, ".tamsel/managed-state.json": which release is installed (its id and sequence)
// and, for every client file it placed, the file's SHA-256 and size. It is replaced whole by one
// rename, so a reader sees the previous state or the next, never a mixture; a game directory
// without it has no installed release (sequence 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/json_reader.hpp"
#include "core/json_record.hpp"
#include "core/json_value.hpp"
#include "core/json_writer.hpp"
#include "distribution/install_error.hpp"
#include "distribution/transaction_fs.hpp"
#include "game_folder/game_folder.hpp"
#include "game_folder/managed_layout.hpp"
#include "manifest/client_manifest.hpp"
#include "manifest/manifest_rules.hpp"
#include "platform/fs.hpp"

namespace tamsel::distribution {

inline constexpr std::string_view managed_state_schema = "tamsel-managed-state/v1";
inline constexpr std::string_view managed_state_file_name = "managed-state.json";
// The largest state file read: the largest state a release the manifest's rules accept can leave
// (so every verified release can be recorded and read back). A client path is printable ASCII
// without '"' or '\', so it is stored as it appears in the manifest, and the paths of one manifest
// take at most its own byte limit; each file adds its quotes and the fixed members
// (`:{"sha256":"<64 digits>","size":<up to 20 digits>},`), at most 112 bytes, and the state's own
// members take far less than 4 KiB (about 53 MiB in all).
inline constexpr std::uint64_t managed_state_entry_overhead_bytes = 112;
inline constexpr std::uint64_t managed_state_max_bytes =
    manifest::max_manifest_bytes +
    manifest::max_manifest_files * managed_state_entry_overhead_bytes + 4096;

// One client file as it was placed: its digest (64 lower-case hexadecimal digits, copied from the
// manifest) and its size in bytes.
struct ManagedFileState {
    std::string sha256;
    std::uint64_t size = 0;

    friend bool operator==(const ManagedFileState&, const ManagedFileState&) = default;
};

// The placed files keyed by their manifest paths, each path once, kept (and written) in byte
// order of the paths compared as unsigned values: "Z" before "a", ASCII before UTF-8. One sorted
// sequence instead of a tree of nodes: a state holds an entry per file of a release, and an
// installation holds the previous state while it writes the next.
class ManagedFiles {
public:
    using value_type = std::pair<std::string, ManagedFileState>;
    // A deque grows without moving what it holds, so a long state read entry by entry never holds
    // its entries twice over.
    using Entries = std::deque<value_type>;
    using const_iterator = Entries::const_iterator;

    ManagedFiles() = default;
    // In any order; of a path given twice the first stays, as a map's list constructor keeps it.
    ManagedFiles(std::initializer_list<value_type> entries);

    // Entries as a stored text gives them, in any order: of a path given more than once the
    // last stays, as a map assigned member by member keeps it. Entries already in order, as the
    // launcher writes them, are taken as they are; others are put in order by a stable sort,
    // which may borrow room for half the entries' records (their texts are moved, not copied).
    static ManagedFiles from_stored(Entries entries);

    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    // The entry of a path, or end().
    const_iterator find(std::string_view path) const;
    bool contains(std::string_view path) const { return find(path) != end(); }
    std::size_t count(std::string_view path) const { return contains(path) ? 1 : 0; }

    // The state of a path, added as a default state when the path has none.
    ManagedFileState& operator[](std::string_view path);
    // Sets the state of a path; true when the path was new.
    bool insert_or_assign(std::string path, ManagedFileState state);

    friend bool operator==(const ManagedFiles&, const ManagedFiles&) = default;

private:
    explicit ManagedFiles(Entries sorted) : entries_(std::move(sorted)) {}
    // Where the entry of `path` is or would go.
    Entries::iterator position(std::string_view path);

    Entries entries_;
};

struct ManagedState {
    std::string schema{managed_state_schema};
    std::string releaseId;
    std::uint64_t sequence = 0;
    ManagedFiles files;

    friend bool operator==(const ManagedState&, const ManagedState&) = default;
};

// The state's text as it is stored: compact JSON, members in declaration order. Fails with
// InvalidState when a text is not valid UTF-8.
std::expected<std::string, InstallError> serialize_managed_state(const ManagedState& state);

// Reads a state's text: one JSON object with exactly the four members, each once, only JSON white
// space after it, the schema byte for byte; `files` an object of file records, each an object.
// Every violation is InvalidState; an array in place of any of these objects is one, since the
// state is stored as objects alone. Keys and digests of `files` are taken as stored: of a key
// given twice the last member counts.
std::expected<ManagedState, InstallError> parse_managed_state(std::string_view text);

// The size of serialize_managed_state's text, reckoned without writing it (a state can take tens
// of MiB): InvalidState where the writing would fail, for a text that is not valid UTF-8.
std::expected<std::uint64_t, InstallError> managed_state_text_size(const ManagedState& state);

// The state a release leaves, made of its manifest's own records instead of copies of them: what
// the installation sizes and writes while it still holds the previous state, so that the
// release's paths and digests are not held twice. Its files are the client files of the manifest,
// as collect_client_files gives them; the manifest must outlive it.
class ReleaseState {
public:
    explicit ReleaseState(const manifest::ClientManifest& manifest);

    const std::string& releaseId() const { return manifest_->releaseId; }
    std::uint64_t sequence() const { return manifest_->sequence; }
    // The client files, by path in byte order, each path once (the last record of it).
    std::span<const manifest::ManifestFile* const> files() const { return files_; }

    // The same state as a value of its own.
    ManagedState to_state() const;
    // Whether `state` is this one, member for member: both are then written as the same text.
    bool same_as(const ManagedState& state) const;

private:
    const manifest::ClientManifest* manifest_;
    std::vector<const manifest::ManifestFile*> files_;
};

// serialize_managed_state(release.to_state()) and its size, without that copy.
std::expected<std::string, InstallError> serialize_managed_state(const ReleaseState& release);
std::expected<std::uint64_t, InstallError> managed_state_text_size(const ReleaseState& release);

// The launcher's own folder of a game directory, ".tamsel", reached from the root without
// following a link and held open, and its path (for messages and the path forms of its files).
struct ManagedFolder {
    platform::Directory folder;
    std::filesystem::path path;
};

// The managed folder reached from a root held open (`layout` gives its path): a link, a file or
// any other node in its place is ReparsePoint; a system failure is Io (NotFound when it does not
// exist).
std::expected<ManagedFolder, InstallError> open_managed_folder(
    const game_folder::GameFolder& game, const game_folder::ManagedLayout& layout);

// The state of the game directory whose root is held, read relative to its managed folder. No
// managed folder, or a name in it whose target cannot be read (absent, or a dangling link), is no
// state; a link in place of the folder or of the state is ReparsePoint, as is a folder or any
// other node that is not a regular file; a read failure is Io; more than managed_state_max_bytes
// or malformed text is InvalidState.
std::expected<std::optional<ManagedState>, InstallError> read_managed_state(
    const game_folder::GameFolder& game, const game_folder::ManagedLayout& layout);
// The same in a managed folder already held.
std::expected<std::optional<ManagedState>, InstallError> read_managed_state_in(
    const ManagedFolder& managed);

// Replaces "managed-state.json" in the managed folder atomically and durably (temporary sibling
// forced to disk, renamed over, then the folder forced to disk), through `fs`. A text that cannot
// be serialised is InvalidState; file failures are Io, and leave the previous state and no
// temporary file behind.
std::expected<void, InstallError> write_managed_state_in(TransactionFs& fs,
                                                         const ManagedFolder& managed,
                                                         const ManagedState& state);
// The same for the state a release leaves.
std::expected<void, InstallError> write_managed_state_in(TransactionFs& fs,
                                                         const ManagedFolder& managed,
                                                         const ReleaseState& release);
// The same with the text serialize_managed_state made of a state (a state kept by a release is
// written as the text already made of it).
std::expected<void, InstallError> write_managed_state_text_in(TransactionFs& fs,
                                                              const ManagedFolder& managed,
                                                              std::string_view text);
// The same in the managed folder, reached from the held root: a link, a file or any other node in
// the folder's place is ReparsePoint, a missing folder Io.
std::expected<void, InstallError> write_managed_state(const game_folder::GameFolder& game,
                                                      const game_folder::ManagedLayout& layout,
                                                      const ManagedState& state);

// The `files` of a new state: every client file of a manifest (Java files are never placed in the
// game directory) mapped by its path to its digest and size.
ManagedFiles collect_client_files(std::span<const manifest::ManifestFile> files);

// The installed release's sequence: 0 without a state; a read failure is returned unchanged.
std::expected<std::uint64_t, InstallError> installed_sequence(
    const game_folder::GameFolder& game, const game_folder::ManagedLayout& layout);

}  // namespace tamsel::distribution

template <>
struct tamsel::core::JsonRecord<tamsel::distribution::ManagedFileState> {
    using S = tamsel::distribution::ManagedFileState;
    static constexpr std::string_view name = "ManagedFileState";
    // Stored as the object the launcher writes, and only that.
    static constexpr bool object_only = true;
    static constexpr auto fields =
        std::make_tuple(json_field("sha256", &S::sha256), json_field("size", &S::size));
};

// `files` is a JSON object whose members follow the files' order. Its keys are taken as stored:
// of a key given twice the last member counts, as in a map assigned member by member.
template <>
struct tamsel::core::JsonCodec<tamsel::distribution::ManagedFiles> {
    static constexpr std::string_view json_shape = "object";
    static std::expected<tamsel::distribution::ManagedFiles, JsonError> read(const JsonValue& json);
    // The same from a tree given up: keys and digests are moved out of it, each member let go once
    // it is read.
    static std::expected<tamsel::distribution::ManagedFiles, JsonError> read(JsonValue&& json);
    static JsonValue write(const tamsel::distribution::ManagedFiles& files);
    // The compact text of write(files), written member by member with no tree of the whole map:
    // a release's state and journal hold one member per file.
    static std::optional<JsonError> write_text(JsonText& out,
                                               const tamsel::distribution::ManagedFiles& files) {
        return write_members_text(out, files);
    }
};

template <>
struct tamsel::core::JsonRecord<tamsel::distribution::ManagedState> {
    using S = tamsel::distribution::ManagedState;
    static constexpr std::string_view name = "ManagedState";
    // Stored as the object the launcher writes, and only that.
    static constexpr bool object_only = true;
    static constexpr auto fields =
        std::make_tuple(json_field("schema", &S::schema), json_field("releaseId", &S::releaseId),
                        json_field("sequence", &S::sequence), json_field("files", &S::files));
};
