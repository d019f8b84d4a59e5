/*
 * Maps game-folder failures onto the installer's error type, and wraps the folder walk and the
 * file lookup so that their callers meet only that type; a successful result passes through
 * with_install_error unchanged.
 */
#include "distribution/game_folder_access.hpp"

#include <utility>

namespace tamsel::distribution {

InstallError folder_install_error(game_folder::FolderError error) {
    using Kind = game_folder::FolderError::Kind;
    switch (error.kind) {
        case Kind::UnsafePath:
            return InstallError::reparse_point();
        case Kind::UnsafeRoot:
            return InstallError::unsafe_root();
        case Kind::DiskSpaceUnknown:
            return InstallError::disk_space_unknown();
        case Kind::InsufficientDiskSpace:
            return InstallError::insufficient_disk_space();
        // Io leaves the switch instead of returning because it alone keeps data: the return below
        // moves the system's error out of the by-value parameter.
        case Kind::Io:
            break;
    }
    return InstallError::io(std::move(error.io));
}

std::expected<game_folder::WalkedFolder, InstallError> walk_game_folder(
    const game_folder::GameFolder& game, std::string_view relative, game_folder::WalkMode mode) {
    return with_install_error(game.walk(relative, mode));
}

std::expected<game_folder::LocatedFile, InstallError> locate_in_game_folder(
    const game_folder::GameFolder& game, std::string_view relative, game_folder::WalkMode mode) {
    return with_install_error(game.locate(relative, mode));
}

}  // namespace tamsel::distribution
