// The installer's way into the game directory's folder handles (game_folder): the root of a
// prepared layout held open, the launcher's own folders as paths from that root, and walks whose
// failures are the installer's errors (a link, a file or any other entry in the way is
// ReparsePoint; a system failure is Io with the system's error).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "distribution/install_error.hpp"
#include "distribution/managed_layout.hpp"
#include "game_folder/game_folder.hpp"

namespace tamsel::distribution {

// The launcher's folders as "/"-separated paths from the game directory's root.
inline constexpr std::string_view managed_folder_relative = ".tamsel";
inline constexpr std::string_view artifacts_folder_relative = ".tamsel/artifacts";
inline constexpr std::string_view staging_folder_relative = ".tamsel/staging";

// UnsafePath → ReparsePoint, Io → Io.
InstallError folder_install_error(game_folder::FolderError error);

// The layout's root, held open (a link as its own last component is ReparsePoint).
std::expected<game_folder::GameFolder, InstallError> open_game_folder(const ManagedLayout& layout);

// GameFolder::walk and GameFolder::locate with the installer's errors.
std::expected<game_folder::WalkedFolder, InstallError> walk_game_folder(
    const game_folder::GameFolder& game, std::string_view relative,
    game_folder::WalkMode mode = game_folder::WalkMode::Existing);
std::expected<game_folder::LocatedFile, InstallError> locate_in_game_folder(
    const game_folder::GameFolder& game, std::string_view relative,
    game_folder::WalkMode mode = game_folder::WalkMode::Existing);

// `path` as a "/"-separated path from `root` ("" for the root itself), or nullopt when it does not
// lie below `root` (remainder_under_root). Its parts are taken as they stand: one that is not a
// plain name ("..") is left in for the walk to refuse.
std::optional<std::string> relative_below(const std::filesystem::path& root,
                                          const std::filesystem::path& path);

// `path`, a path below the layout's root, as a "/"-separated path from the root ("" for the root
// itself). A path outside the root, or with a part that is not a plain name, is ReparsePoint.
std::expected<std::string, InstallError> relative_to_root(const ManagedLayout& layout,
                                                          const std::filesystem::path& path);

}  // namespace tamsel::distribution
