#include "distribution/managed_state.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>
#include <limits>
#include <type_traits>
#include <utility>

#include "core/json_writer.hpp"
#include "core/utf8.hpp"
#include "distribution/game_folder_access.hpp"
#include "platform/fs.hpp"

namespace tamsel::distribution {

using game_folder::managed_folder_relative;
using game_folder::ManagedLayout;

namespace {

bool path_before(const ManagedFiles::value_type& a, const ManagedFiles::value_type& b) {
    return a.first < b.first;
}

bool strictly_ascending(const ManagedFiles::Entries& entries) {
    return std::ranges::adjacent_find(entries, [](const auto& a, const auto& b) {
               return !(a.first < b.first);
           }) == entries.end();
}

// The client files of a release as ReleaseState and collect_client_files give them: by path in
// byte order, of a path listed twice the last record.
std::vector<const manifest::ManifestFile*> client_files_by_path(
    std::span<const manifest::ManifestFile> files) {
    std::vector<const manifest::ManifestFile*> clients;
    clients.reserve(files.size());
    for (const auto& file : files) {
        if (file.category == manifest::FileCategory::Client) clients.push_back(&file);
    }
    // Stable, so the records of one path keep their manifest order and the last can be kept.
    std::ranges::stable_sort(clients, {}, &manifest::ManifestFile::path);
    std::vector<const manifest::ManifestFile*> unique;
    unique.reserve(clients.size());
    for (std::size_t i = 0; i < clients.size(); ++i) {
        if (i + 1 < clients.size() && clients[i + 1]->path == clients[i]->path) continue;
        unique.push_back(clients[i]);
    }
    return unique;
}

// The state's files of client records given by path in byte order, each path once (as
// client_files_by_path gives them).
ManagedFiles files_of(std::span<const manifest::ManifestFile* const> clients) {
    ManagedFiles::Entries entries;
    for (const auto* file : clients) {
        entries.emplace_back(file->path, ManagedFileState{file->sha256, file->size});
    }
    // In order and unique already: nothing is sorted or dropped.
    return ManagedFiles::from_stored(std::move(entries));
}

// The files of a ReleaseState as the state's writer takes them: (path, state) pairs, each state
// made as it is written, one at a time.
class ReleaseFilesView {
public:
    explicit ReleaseFilesView(std::span<const manifest::ManifestFile* const> files)
        : files_(files) {}

    class Iterator {
    public:
        explicit Iterator(const manifest::ManifestFile* const* at) : at_(at) {}
        std::pair<std::string_view, ManagedFileState> operator*() const {
            return {(*at_)->path, ManagedFileState{(*at_)->sha256, (*at_)->size}};
        }
        Iterator& operator++() {
            ++at_;
            return *this;
        }
        bool operator!=(const Iterator& other) const { return at_ != other.at_; }

    private:
        const manifest::ManifestFile* const* at_;
    };

    Iterator begin() const { return Iterator(files_.data()); }
    Iterator end() const { return Iterator(files_.data() + files_.size()); }

private:
    std::span<const manifest::ManifestFile* const> files_;
};

// A state's text from its head (schema, release and sequence) and its files, written as the
// state's record writes them: the head's own text with the files' members in its empty
// `files` object.
template <class Files>
std::expected<std::string, InstallError> state_text(const ManagedState& head, const Files& files) {
    auto head_text = core::write_json_compact(head);
    // The head ends in `"files":{}}`: its last three bytes are the empty object and the state's
    // own closing brace. A writer of another form would be caught here, not written wrongly.
    if (!head_text || !head_text->ends_with("\"files\":{}}")) {
        return std::unexpected(InstallError::invalid_state());
    }
    core::JsonText counted;
    if (core::write_members_text(counted, files)) {
        return std::unexpected(InstallError::invalid_state());
    }
    std::string text;
    text.reserve(head_text->size() - 3 + counted.size() + 1);
    text.append(*head_text, 0, head_text->size() - 3);
    core::JsonText out(text);
    (void)core::write_members_text(out, files);
    text.push_back('}');
    return text;
}

// The size of state_text(head, files), from the head's text and each file's path, digest and
// size (`each(visit)` calls visit(path, digest, size) for every file, answering false to stop).
template <class EachFile>
std::expected<std::uint64_t, InstallError> state_text_size(const ManagedState& head,
                                                           std::size_t file_count,
                                                           const EachFile& each) {
    // Everything but the files is written as it is: a few dozen bytes.
    auto head_text = serialize_managed_state(head);
    if (!head_text) return std::unexpected(std::move(head_text.error()));
    // One file's value without its digest's characters and with a one-digit size.
    static const std::uint64_t value_base =
        core::write_json_compact(ManagedFileState{}).value().size() - core::json_string_size("") -
        1;
    // The writer gives the members of `files` as `key:value`, a "," between two.
    std::uint64_t size = head_text->size() + (file_count == 0 ? 0 : file_count - 1);
    bool valid = true;
    each([&](std::string_view path, std::string_view sha256, std::uint64_t file_size) {
        if (!core::is_valid_utf8(path) || !core::is_valid_utf8(sha256)) {
            valid = false;
            return false;
        }
        std::array<char, 20> digits{};
        const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), file_size);
        size += core::json_string_size(path) + 1 + value_base + core::json_string_size(sha256) +
                static_cast<std::uint64_t>(written.ptr - digits.data());
        return true;
    });
    if (!valid) return std::unexpected(InstallError::invalid_state());
    return size;
}

ManagedState head_of(const ReleaseState& release) {
    ManagedState head;
    head.releaseId = release.releaseId();
    head.sequence = release.sequence();
    return head;
}

}  // namespace

ManagedFiles::ManagedFiles(std::initializer_list<value_type> entries) {
    for (const auto& entry : entries) {
        const auto at = position(entry.first);
        if (at == entries_.end() || at->first != entry.first) entries_.insert(at, entry);
    }
}

ManagedFiles ManagedFiles::from_stored(Entries entries) {
    // A state as the launcher writes it is in order already, each path once.
    if (strictly_ascending(entries)) return ManagedFiles(std::move(entries));
    // Stable, so the entries of one path keep their document order and the last can stay.
    if (!std::ranges::is_sorted(entries, path_before)) {
        std::ranges::stable_sort(entries, path_before);
    }
    auto kept = entries.begin();
    for (auto at = entries.begin(); at != entries.end(); ++at) {
        const auto next = std::next(at);
        if (next != entries.end() && next->first == at->first) continue;
        if (kept != at) *kept = std::move(*at);
        ++kept;
    }
    entries.erase(kept, entries.end());
    return ManagedFiles(std::move(entries));
}

ManagedFiles::Entries::iterator ManagedFiles::position(std::string_view path) {
    return std::ranges::lower_bound(
        entries_, path, {},
        [](const value_type& entry) -> std::string_view { return entry.first; });
}

ManagedFiles::const_iterator ManagedFiles::find(std::string_view path) const {
    const auto at = std::ranges::lower_bound(
        entries_, path, {},
        [](const value_type& entry) -> std::string_view { return entry.first; });
    if (at == entries_.end() || at->first != path) return entries_.end();
    return at;
}

ManagedFileState& ManagedFiles::operator[](std::string_view path) {
    auto at = position(path);
    if (at == entries_.end() || at->first != path) {
        at = entries_.insert(at, value_type{std::string(path), ManagedFileState{}});
    }
    return at->second;
}

bool ManagedFiles::insert_or_assign(std::string path, ManagedFileState state) {
    auto at = position(path);
    if (at != entries_.end() && at->first == path) {
        at->second = std::move(state);
        return false;
    }
    entries_.insert(at, value_type{std::move(path), std::move(state)});
    return true;
}

ReleaseState::ReleaseState(const manifest::ClientManifest& manifest)
    : manifest_(&manifest), files_(client_files_by_path(manifest.files)) {}

ManagedState ReleaseState::to_state() const {
    ManagedState state = head_of(*this);
    state.files = files_of(files_);
    return state;
}

bool ReleaseState::same_as(const ManagedState& state) const {
    if (state.schema != managed_state_schema || state.releaseId != releaseId() ||
        state.sequence != sequence() || state.files.size() != files_.size()) {
        return false;
    }
    auto stored = state.files.begin();
    for (const auto* file : files_) {
        const auto& [path, kept] = *stored++;
        if (path != file->path || kept.sha256 != file->sha256 || kept.size != file->size) {
            return false;
        }
    }
    return true;
}

std::expected<std::string, InstallError> serialize_managed_state(const ManagedState& state) {
    auto text = core::write_json_compact(state);
    if (!text) return std::unexpected(InstallError::invalid_state());
    return std::move(*text);
}

std::expected<std::string, InstallError> serialize_managed_state(const ReleaseState& release) {
    return state_text(head_of(release), ReleaseFilesView(release.files()));
}

std::expected<ManagedState, InstallError> parse_managed_state(std::string_view text) {
    // The members of `files` are taken from the parser one by one, so the text and the files are
    // held at once but never a tree of them all. Every failure is InvalidState: the player only
    // learns that the state is invalid, so the parser's message is dropped.
    ManagedFiles::Entries entries;
    const core::JsonStreamedObject files{
        .key = "files",
        // The state has no array form: no element of an array is taken for its files.
        .index = std::numeric_limits<std::size_t>::max(),
        .take = [&entries](core::JsonMember&& member) -> std::optional<core::JsonError> {
            auto file = core::from_json<ManagedFileState>(std::move(member.value));
            if (!file) return std::move(file.error());
            entries.emplace_back(std::move(member.key), std::move(*file));
            return std::nullopt;
        }};
    static_assert(std::tuple_size_v<decltype(core::JsonRecord<ManagedState>::fields)> == 4);
    auto tree = core::parse_json(text, files);
    if (!tree) return std::unexpected(InstallError::invalid_state());
    // What is left is the head, with `files` an empty object in its place.
    auto state = core::from_json<ManagedState>(std::move(*tree));
    if (!state || state->schema != managed_state_schema) {
        return std::unexpected(InstallError::invalid_state());
    }
    state->files = ManagedFiles::from_stored(std::move(entries));
    return std::move(*state);
}

std::expected<std::uint64_t, InstallError> managed_state_text_size(const ManagedState& state) {
    const ManagedState head{state.schema, state.releaseId, state.sequence, {}};
    return state_text_size(head, state.files.size(), [&](const auto& visit) {
        for (const auto& [path, file] : state.files) {
            if (!visit(path, file.sha256, file.size)) return;
        }
    });
}

std::expected<std::uint64_t, InstallError> managed_state_text_size(const ReleaseState& release) {
    return state_text_size(head_of(release), release.files().size(), [&](const auto& visit) {
        for (const auto* file : release.files()) {
            if (!visit(file->path, file->sha256, file->size)) return;
        }
    });
}

std::expected<ManagedFolder, InstallError> open_managed_folder(const game_folder::GameFolder& game,
                                                               const ManagedLayout& layout) {
    auto walked = walk_game_folder(game, managed_folder_relative);
    if (!walked) return std::unexpected(std::move(walked.error()));
    return ManagedFolder{std::move(walked->own), layout.managed_dir};
}

std::expected<std::optional<ManagedState>, InstallError> read_managed_state(
    const game_folder::GameFolder& game, const ManagedLayout& layout) {
    auto managed = open_managed_folder(game, layout);
    if (!managed) {
        // Without the folder there is no state in it either.
        if (const auto* io = managed.error().io_error();
            io != nullptr && io->kind == platform::IoErrorKind::NotFound) {
            return std::nullopt;
        }
        return std::unexpected(std::move(managed.error()));
    }
    return read_managed_state_in(*managed);
}

std::expected<std::optional<ManagedState>, InstallError> read_managed_state_in(
    const ManagedFolder& managed) {
    const std::string_view name = managed_state_file_name;
    // Without a readable target there is no installed release.
    if (!managed.folder.target_attributes(name)) return std::nullopt;

    const auto own = managed.folder.own_attributes(name);
    if (!own) return std::unexpected(InstallError::io(own.error()));
    // A link, a folder, a FIFO or a device is never read as the state.
    if (!own->is_regular()) return std::unexpected(InstallError::reparse_point());
    // An oversized file is refused without opening it.
    if (own->size > managed_state_max_bytes) return std::unexpected(InstallError::invalid_state());

    // Opened without following a link: one swapped in since the check fails the open.
    auto file = managed.folder.open_regular_file(name, platform::FileAccess::Read);
    if (!file) return std::unexpected(InstallError::io(file.error()));
    // At most limit + 1 bytes are read, so a file that grew meanwhile never fills memory.
    auto text = platform::read_open_file_limited(*file, managed_state_max_bytes);
    if (!text) {
        if (text.error().too_large()) return std::unexpected(InstallError::invalid_state());
        return std::unexpected(InstallError::io(std::move(text.error().io)));
    }
    // The text goes as soon as it is read, before the state's files are sorted and checked.
    auto state = parse_managed_state(std::exchange(*text, std::string()));
    if (!state) return std::unexpected(std::move(state.error()));
    return std::optional<ManagedState>(std::move(*state));
}

namespace {

// Replaces the state file in the managed folder with a state's text.
std::expected<void, InstallError> write_state_text(TransactionFs& fs, const ManagedFolder& managed,
                                                   std::expected<std::string, InstallError> text) {
    if (!text) return std::unexpected(std::move(text.error()));
    return write_managed_state_text_in(fs, managed, *text);
}

}  // namespace

std::expected<void, InstallError> write_managed_state_text_in(TransactionFs& fs,
                                                              const ManagedFolder& managed,
                                                              std::string_view text) {
    if (auto written = replace_file_with_bytes(fs, managed.folder, managed_state_file_name,
                                               managed.path / managed_state_file_name, text);
        !written) {
        return std::unexpected(InstallError::io(std::move(written.error())));
    }
    return {};
}

std::expected<void, InstallError> write_managed_state_in(TransactionFs& fs,
                                                         const ManagedFolder& managed,
                                                         const ManagedState& state) {
    return write_state_text(fs, managed, serialize_managed_state(state));
}

std::expected<void, InstallError> write_managed_state_in(TransactionFs& fs,
                                                         const ManagedFolder& managed,
                                                         const ReleaseState& release) {
    return write_state_text(fs, managed, serialize_managed_state(release));
}

std::expected<void, InstallError> write_managed_state(const game_folder::GameFolder& game,
                                                      const ManagedLayout& layout,
                                                      const ManagedState& state) {
    auto managed = open_managed_folder(game, layout);
    if (!managed) return std::unexpected(std::move(managed.error()));
    return write_managed_state_in(system_transaction_fs(), *managed, state);
}

ManagedFiles collect_client_files(std::span<const manifest::ManifestFile> files) {
    return files_of(client_files_by_path(files));
}

std::expected<std::uint64_t, InstallError> installed_sequence(const game_folder::GameFolder& game,
                                                              const ManagedLayout& layout) {
    auto state = read_managed_state(game, layout);
    if (!state) return std::unexpected(std::move(state.error()));
    return *state ? (*state)->sequence : 0;
}

}  // namespace tamsel::distribution

namespace tamsel::core {

namespace {

// The members of `files` in document order, from a tree kept or given up (Json = JsonValue: keys
// and digests are moved out and each member let go once read).
template <class Json>
std::expected<distribution::ManagedFiles, JsonError> read_files(Json& json) {
    if (!json.is_object()) return std::unexpected(JsonError{"invalid type, expected an object"});
    auto& members = json.as_object();
    distribution::ManagedFiles::Entries entries;
    for (auto& member : members) {
        auto file = [&] {
            if constexpr (std::is_const_v<Json>) {
                return from_json<distribution::ManagedFileState>(member.value);
            } else {
                return from_json<distribution::ManagedFileState>(std::move(member.value));
            }
        }();
        if (!file) return std::unexpected(detail::under_key(std::move(file.error()), member.key));
        if constexpr (std::is_const_v<Json>) {
            entries.emplace_back(member.key, std::move(*file));
        } else {
            entries.emplace_back(std::move(member.key), std::move(*file));
            member = JsonMember{};
        }
    }
    return distribution::ManagedFiles::from_stored(std::move(entries));
}

}  // namespace

std::expected<distribution::ManagedFiles, JsonError> JsonCodec<distribution::ManagedFiles>::read(
    const JsonValue& json) {
    return read_files(json);
}

std::expected<distribution::ManagedFiles, JsonError> JsonCodec<distribution::ManagedFiles>::read(
    JsonValue&& json) {
    return read_files(json);
}

JsonValue JsonCodec<distribution::ManagedFiles>::write(const distribution::ManagedFiles& files) {
    JsonObject members;
    members.reserve(files.size());
    for (const auto& [path, file] : files) members.push_back(JsonMember{path, to_json(file)});
    return JsonValue(std::move(members));
}

}  // namespace tamsel::core
