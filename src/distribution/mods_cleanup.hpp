// The mods clean-up after an installation: every ".jar" in the game directory's "mods" folder that
// the installed release does not list is moved into the sibling folder "mods-disabled", next to an
// explanation file for the player. Surplus mods push a client over the server's channel limit, so
// joining would fail; nothing is ever deleted, and a player restores a mod by moving it back.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "distribution/install_error.hpp"
#include "distribution/managed_state.hpp"
#include "game_folder/game_folder.hpp"

namespace tamsel::distribution {

inline constexpr std::string_view mods_folder_name = "mods";
inline constexpr std::string_view disabled_mods_folder_name = "mods-disabled";
// "ЧТО-ЭТО.txt" ("what is this"), in UTF-8.
inline constexpr std::string_view disabled_mods_note_name =
    "\xD0\xA7\xD0\xA2\xD0\x9E-\xD0\xAD\xD0\xA2\xD0\x9E.txt";
// At most this many files are moved per run; the rest wait for the next installation.
inline constexpr std::size_t max_mods_moved_per_run = 512;
// A taken name in "mods-disabled" becomes stem-1.ext, ..., stem-99.ext.
inline constexpr unsigned max_disabled_name_number = 99;

// Moves the unlisted mods of the game directory whose root is held (`game_directory`, the
// layout's root, is its path for messages) and returns how many moved.
//
// Both folders are reached from the held root without following a link, and every listing,
// creation, write and move is made relative to the folders held, so a link put on their way
// meanwhile sends nothing elsewhere (one found there is ReparsePoint).
//
// Candidates are the regular files of "mods" (not folders, links or other nodes) whose name is
// valid UTF-8, ends in ".jar" with A-Z folded, and is not listed: "mods/" + name, case unchanged,
// is no key of the state's files. At most 512, in listing order. Without a "mods" folder (or with
// something else than a folder there, through links) nothing is done; a "mods" that is itself a
// link is ReparsePoint; failures to examine or list it are Io, with nothing moved.
//
// "mods-disabled" is created when its name has no target; a link there is ReparsePoint, and any
// other node than a folder there gives 0 with nothing moved. Before the first move the explanation
// file is written there (unless a link or any other node than a regular file holds its name; a
// failure is ignored). Each candidate then moves under its own name or the first free numbered
// name, by a rename that never replaces an entry; a file whose 100 names are all taken, or whose
// move fails, stays in "mods".
std::expected<std::size_t, InstallError> clean_mods_folder(
    const game_folder::GameFolder& game, const std::filesystem::path& game_directory,
    const ManagedState& state);

// The name a candidate takes for attempt `number`: 0 is the name itself, 1 to 99 put "-" and the
// number before the extension (after the last "."; a name without one gets it at the end).
std::string numbered_file_name(std::string_view name, unsigned number);

}  // namespace tamsel::distribution
