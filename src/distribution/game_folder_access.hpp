// The installer's way into the game directory's building blocks (game_folder): their failures as
// the installer's errors, and walks from the held root whose failures are the installer's errors
// (a link, a file or any other entry in the way is ReparsePoint; a system failure is Io with the
// system's error).
#pragma once

#include <expected>
#include <string_view>
#include <type_traits>
#include <utility>

#include "distribution/install_error.hpp"
#include "game_folder/folder_error.hpp"
#include "game_folder/game_folder.hpp"

namespace tamsel::distribution {

// UnsafePath → ReparsePoint, UnsafeRoot → UnsafeRoot, DiskSpaceUnknown → DiskSpaceUnknown,
// InsufficientDiskSpace → InsufficientDiskSpace, Io → Io with the system's error. The texts of
// the two stay the same.
InstallError folder_install_error(game_folder::FolderError error);

// The result of a game_folder operation with its failure as the installer's.
template <typename T>
std::expected<T, InstallError> with_install_error(
    std::expected<T, game_folder::FolderError>&& result) {
    if (!result) return std::unexpected(folder_install_error(std::move(result.error())));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

// GameFolder::walk and GameFolder::locate with the installer's errors.
std::expected<game_folder::WalkedFolder, InstallError> walk_game_folder(
    const game_folder::GameFolder& game, std::string_view relative,
    game_folder::WalkMode mode = game_folder::WalkMode::Existing);
std::expected<game_folder::LocatedFile, InstallError> locate_in_game_folder(
    const game_folder::GameFolder& game, std::string_view relative,
    game_folder::WalkMode mode = game_folder::WalkMode::Existing);

}  // namespace tamsel::distribution
