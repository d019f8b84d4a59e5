#include "distribution/managed_state.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "core/json_writer.hpp"
#include "core/utf8.hpp"
#include "distribution/game_folder_access.hpp"
#include "platform/fs.hpp"

namespace tamsel::distribution {

std::expected<std::string, InstallError> serialize_managed_state(const ManagedState& state) {
    auto text = core::write_json_compact(state);
    if (!text) return std::unexpected(InstallError::invalid_state());
    return std::move(*text);
}

std::expected<ManagedState, InstallError> parse_managed_state(std::string_view text) {
    // The parser's message is dropped: the player only learns that the state is invalid.
    auto state = core::read_record<ManagedState>(text);
    if (!state || state->schema != managed_state_schema) {
        return std::unexpected(InstallError::invalid_state());
    }
    return std::move(*state);
}

std::expected<std::uint64_t, InstallError> managed_state_text_size(const ManagedState& state) {
    // Everything but the files is written as it is: a few dozen bytes.
    const ManagedState head{state.schema, state.releaseId, state.sequence, {}};
    auto head_text = serialize_managed_state(head);
    if (!head_text) return std::unexpected(std::move(head_text.error()));
    // One file's value without its digest's characters and with a one-digit size.
    static const std::uint64_t value_base =
        core::write_json_compact(ManagedFileState{}).value().size() - core::json_string_size("") -
        1;
    // The writer gives the members of `files` as `key:value`, a "," between two.
    std::uint64_t size = head_text->size() + (state.files.empty() ? 0 : state.files.size() - 1);
    for (const auto& [path, file] : state.files) {
        if (!core::is_valid_utf8(path) || !core::is_valid_utf8(file.sha256)) {
            return std::unexpected(InstallError::invalid_state());
        }
        std::array<char, 20> digits{};
        const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), file.size);
        size += core::json_string_size(path) + 1 + value_base +
                core::json_string_size(file.sha256) +
                static_cast<std::uint64_t>(written.ptr - digits.data());
    }
    return size;
}

std::expected<ManagedFolder, InstallError> open_managed_folder(const game_folder::GameFolder& game,
                                                               const ManagedLayout& layout) {
    auto walked = walk_game_folder(game, managed_folder_relative);
    if (!walked) return std::unexpected(std::move(walked.error()));
    return ManagedFolder{std::move(walked->own), layout.managed_dir};
}

std::expected<ManagedFolder, InstallError> open_managed_folder(const ManagedLayout& layout) {
    auto game = open_game_folder(layout);
    if (!game) return std::unexpected(std::move(game.error()));
    return open_managed_folder(*game, layout);
}

std::expected<std::optional<ManagedState>, InstallError> read_managed_state(
    const ManagedLayout& layout) {
    auto managed = open_managed_folder(layout);
    if (!managed) {
        // Without the folder there is no state in it either.
        if (const auto* io = managed.error().io_error();
            io != nullptr && io->kind == errors::IoErrorKind::NotFound) {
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
    auto state = parse_managed_state(*text);
    if (!state) return std::unexpected(std::move(state.error()));
    return std::optional<ManagedState>(std::move(*state));
}

std::expected<void, InstallError> write_managed_state_in(TransactionFs& fs,
                                                         const ManagedFolder& managed,
                                                         const ManagedState& state) {
    auto text = serialize_managed_state(state);
    if (!text) return std::unexpected(std::move(text.error()));
    if (auto written = replace_file_with_bytes(fs, managed.folder, managed_state_file_name,
                                               managed.path / managed_state_file_name, *text);
        !written) {
        return std::unexpected(InstallError::io(std::move(written.error())));
    }
    return {};
}

std::expected<void, InstallError> write_managed_state(const ManagedLayout& layout,
                                                      const ManagedState& state) {
    auto managed = open_managed_folder(layout);
    if (!managed) return std::unexpected(std::move(managed.error()));
    return write_managed_state_in(system_transaction_fs(), *managed, state);
}

ManagedFiles collect_client_files(std::span<const manifest::ManifestFile> files) {
    ManagedFiles collected;
    for (const auto& file : files) {
        if (file.category != manifest::FileCategory::Client) continue;
        collected.insert_or_assign(file.path, ManagedFileState{file.sha256, file.size});
    }
    return collected;
}

std::expected<std::uint64_t, InstallError> installed_sequence(const ManagedLayout& layout) {
    auto state = read_managed_state(layout);
    if (!state) return std::unexpected(std::move(state.error()));
    return *state ? (*state)->sequence : 0;
}

}  // namespace tamsel::distribution

namespace tamsel::core {

std::expected<distribution::ManagedFiles, JsonError> JsonCodec<distribution::ManagedFiles>::read(
    const JsonValue& json) {
    if (!json.is_object()) return std::unexpected(JsonError{"invalid type, expected an object"});
    distribution::ManagedFiles files;
    for (const auto& member : json.as_object()) {
        auto file = from_json<distribution::ManagedFileState>(member.value);
        if (!file) return std::unexpected(detail::under_key(std::move(file.error()), member.key));
        if (!files.emplace(member.key, std::move(*file)).second) {
            return std::unexpected(
                detail::under_key(detail::error_here("repeated key"), member.key));
        }
    }
    return files;
}

JsonValue JsonCodec<distribution::ManagedFiles>::write(const distribution::ManagedFiles& files) {
    JsonObject members;
    members.reserve(files.size());
    for (const auto& [path, file] : files) members.push_back(JsonMember{path, to_json(file)});
    return JsonValue(std::move(members));
}

}  // namespace tamsel::core
