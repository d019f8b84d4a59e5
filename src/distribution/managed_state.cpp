#include "distribution/managed_state.hpp"

#include <utility>

#include "core/json_writer.hpp"
#include "platform/atomic_file_writer.hpp"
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

std::expected<std::optional<ManagedState>, InstallError> read_managed_state(
    const ManagedLayout& layout) {
    const auto path = layout.managed_dir / managed_state_file_name;
    // Without a readable target there is no installed release.
    if (!platform::target_attributes(path)) return std::nullopt;

    const auto own = platform::own_attributes(path);
    if (!own) return std::unexpected(InstallError::io(own.error()));
    // A link, a folder, a FIFO or a device is never read as the state.
    if (!own->is_regular()) return std::unexpected(InstallError::reparse_point());

    // At most limit + 1 bytes are read, so an oversized file never fills memory.
    auto text = platform::read_file_limited(path, managed_state_max_bytes);
    if (!text) {
        if (text.error().too_large()) return std::unexpected(InstallError::invalid_state());
        return std::unexpected(InstallError::io(std::move(text.error().io)));
    }
    auto state = parse_managed_state(*text);
    if (!state) return std::unexpected(std::move(state.error()));
    return std::optional<ManagedState>(std::move(*state));
}

std::expected<void, InstallError> write_managed_state(const std::filesystem::path& managed_dir,
                                                      const ManagedState& state) {
    if (auto checked = check_real_folder(managed_dir); !checked) {
        return std::unexpected(std::move(checked.error()));
    }

    const auto text = serialize_managed_state(state);
    if (!text) return std::unexpected(InstallError::invalid_state());

    auto writer = platform::AtomicFileWriter::open(managed_dir / managed_state_file_name);
    if (!writer) return std::unexpected(InstallError::io(writer.error()));
    // An uncommitted writer deletes its temporary file when it ends.
    if (auto written = writer->file().write_all(*text); !written) {
        return std::unexpected(InstallError::io(written.error()));
    }
    // The commit forces the file to disk, renames it over the state and forces the folder.
    if (auto committed = writer->commit(); !committed) {
        // A failed commit leaves its temporary file; nothing else will ever remove it.
        (void)platform::remove_file(writer->temporary_path());
        return std::unexpected(InstallError::io(committed.error()));
    }
    return {};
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
