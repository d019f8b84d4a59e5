#include "game_launch/resource_pack_options.hpp"

#include <utility>
#include <vector>

#include "core/utf8.hpp"
#include "game_folder/game_folder.hpp"
#include "platform/atomic_file_writer.hpp"
#include "platform/fs.hpp"

namespace tamsel::game_launch {

namespace {

using platform::IoErrorKind;

constexpr std::string_view resource_packs_key = "resourcePacks:";
constexpr std::string_view incompatible_packs_key = "incompatibleResourcePacks:";
constexpr std::string_view options_file_name = "options.txt";

// Each name equals the archive the release installs in the game's resource-pack folder; none holds
// a character JSON would escape.
constexpr std::string_view fixed_line_text =
    "resourcePacks:[\"fabric\",\"file/FreshAnimations_v1.10.4.zip\",\"file/"
    "Vocal-Villagers-v1.4.zip\","
    "\"file/Re-covered.zip\",\"file/Immersive-Interfaces-v0.8.2.zip\","
    "\"file/Simple Grass Flowers v2.0.0.zip\",\"file/LowOnFire-v26.2.zip\","
    "\"file/Minimap-Icons-v1.22.zip\",\"file/Icons v.1.13.4.zip\","
    "\"file/FA+All_Extensions-v1.8.1.zip\",\"file/FA+Player-v1.1.zip\","
    "\"file/Colorful-Grass-Short-Fluffy.zip\",\"file/Better-Leaves-9.5.zip\","
    "\"file/Fast Better Grass.zip\",\"file/Visual-Armor-Trims-v2.1.zip\","
    "\"file/Enchantment Outlines.zip\"]";

}  // namespace

const std::string_view fixed_resource_pack_line = fixed_line_text;

std::string ResourcePackOptionsError::to_string() const {
    std::string text;
    switch (kind) {
        case Kind::Unreadable:
            text = "options.txt could not be read";
            break;
        case Kind::NotText:
            text = "options.txt is not UTF-8 text";
            break;
        case Kind::NotSaved:
            text = "options.txt could not be written";
            break;
    }
    if (io) text += " (" + io->to_string() + ")";
    return text;
}

std::string rewrite_resource_pack_options(std::string_view text) {
    const std::string_view ending = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";

    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        auto line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
    }

    std::vector<std::string_view> kept;
    kept.reserve(lines.size() + 2);
    bool packs_seen = false;
    bool incompatible_seen = false;
    for (const auto line : lines) {
        if (line.starts_with(resource_packs_key)) {
            if (!std::exchange(packs_seen, true)) kept.push_back(fixed_resource_pack_line);
        } else if (line.starts_with(incompatible_packs_key)) {
            if (!std::exchange(incompatible_seen, true))
                kept.push_back(fixed_incompatible_pack_line);
        } else {
            kept.push_back(line);
        }
    }
    if (!packs_seen) kept.push_back(fixed_resource_pack_line);
    if (!incompatible_seen) kept.push_back(fixed_incompatible_pack_line);

    std::string out;
    for (const auto line : kept) {
        out += line;
        out += ending;
    }
    return out;
}

std::expected<void, ResourcePackOptionsError> write_resource_pack_options(
    const game_folder::GameFolder& game, const std::filesystem::path& game_directory) {
    using Kind = ResourcePackOptionsError::Kind;
    const auto not_saved = [](platform::IoError error) {
        return std::unexpected(ResourcePackOptionsError{Kind::NotSaved, std::move(error)});
    };

    // The file is read, written and renamed relative to the held root, so a link put on the way
    // meanwhile cannot send any of it elsewhere.
    const auto& folder = game.root();

    std::string old_text;
    if (auto read = platform::read_file_limited_in(folder, options_file_name, max_options_size)) {
        old_text = std::move(*read);
    } else if (read.error().too_large()) {
        return std::unexpected(ResourcePackOptionsError{Kind::Unreadable, std::nullopt});
    } else if (read.error().io.kind != IoErrorKind::NotFound) {
        return std::unexpected(ResourcePackOptionsError{Kind::Unreadable, read.error().io});
    }
    if (!core::is_valid_utf8(old_text)) {
        return std::unexpected(ResourcePackOptionsError{Kind::NotText, std::nullopt});
    }
    const auto new_text = rewrite_resource_pack_options(old_text);

    // No sweep of temporaries here: this folder is the player's, and a file of theirs may have the
    // writer's name form (".options.txt.backup"). A killed write's temporary stays.
    auto writer = platform::AtomicFileWriter::open_in(folder, options_file_name,
                                                      game_directory / options_file_name);
    if (!writer) return not_saved(writer.error());
    // An unfinished writer deletes its temporary file when it ends.
    if (auto written = writer->file().write_all(new_text); !written)
        return not_saved(written.error());
    if (auto committed = writer->commit(); !committed) {
        // A failed commit keeps its temporary file; nothing else would ever remove it.
        (void)folder.remove_file(writer->temporary_name());
        return not_saved(committed.error());
    }
    return {};
}

}  // namespace tamsel::game_launch
