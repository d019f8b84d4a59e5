// The launcher's two lines in the game's own "options.txt": the enabled resource packs, forced to
// one fixed list in one fixed order, and the packs the game marked incompatible, forced to none.
// Every other line stays exactly as the game wrote it; the file is replaced whole, so the game
// never sees it half written.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "game_folder/game_folder.hpp"
#include "platform/io_error.hpp"

namespace tamsel::game_launch {

// "resourcePacks:" and the fixed list as a compact JSON array.
extern const std::string_view fixed_resource_pack_line;
inline constexpr std::string_view fixed_incompatible_pack_line = "incompatibleResourcePacks:[]";

// The longest "options.txt" read; a real one is a few kilobytes.
inline constexpr std::uint64_t max_options_size = 16 * 1024 * 1024;

// Why the options could not be rewritten; at a command it is "settings could not be saved".
struct ResourcePackOptionsError {
    enum class Kind : std::uint8_t {
        // The file exists but cannot be read (a folder in its place, a link, a read failure) or
        // is longer than max_options_size, or the game directory itself is a link or a file;
        // `io` says which.
        Unreadable,
        // The file is not UTF-8 text.
        NotText,
        // Writing the new file failed; the old one is unchanged.
        NotSaved,
    };
    Kind kind = Kind::Unreadable;
    std::optional<platform::IoError> io;

    std::string to_string() const;
    friend bool operator==(const ResourcePackOptionsError&,
                           const ResourcePackOptionsError&) = default;
};

// The new text for the old one: CR LF line endings throughout when CR LF occurs anywhere, else LF;
// the first "resourcePacks:" line and the first "incompatibleResourcePacks:" line (by exact prefix)
// replaced in place by the fixed lines and later ones dropped; a missing one appended, resource
// packs first; every line ended by the chosen ending. A CR not followed by LF stays in its line.
std::string rewrite_resource_pack_options(std::string_view text);

// Rewrites "options.txt" of the game directory whose root `game` holds (a missing file counts as
// empty) through a temporary sibling that is forced to disk and renamed over it, also when nothing
// changes; `game_directory` is the directory's path, for messages. The file is read, written and
// replaced relative to the held root, never through a link. On every failure "options.txt" is as
// it was and no temporary file is left; those of earlier writes whose process was killed go
// first. A game directory that is gone is NotSaved.
std::expected<void, ResourcePackOptionsError> write_resource_pack_options(
    const game_folder::GameFolder& game, const std::filesystem::path& game_directory);

}  // namespace tamsel::game_launch
