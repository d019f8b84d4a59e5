#include "distribution/game_folder_access.hpp"

#include <utility>

#include "platform/path_text.hpp"

namespace tamsel::distribution {

InstallError folder_install_error(game_folder::FolderError error) {
    if (error.is_unsafe_path()) return InstallError::reparse_point();
    return InstallError::io(std::move(error.io));
}

std::expected<game_folder::GameFolder, InstallError> open_game_folder(const ManagedLayout& layout) {
    auto game = game_folder::GameFolder::open(layout.root);
    if (!game) return std::unexpected(folder_install_error(std::move(game.error())));
    return std::move(*game);
}

std::expected<game_folder::WalkedFolder, InstallError> walk_game_folder(
    const game_folder::GameFolder& game, std::string_view relative, game_folder::WalkMode mode) {
    auto walked = game.walk(relative, mode);
    if (!walked) return std::unexpected(folder_install_error(std::move(walked.error())));
    return std::move(*walked);
}

std::expected<game_folder::LocatedFile, InstallError> locate_in_game_folder(
    const game_folder::GameFolder& game, std::string_view relative, game_folder::WalkMode mode) {
    auto located = game.locate(relative, mode);
    if (!located) return std::unexpected(folder_install_error(std::move(located.error())));
    return std::move(*located);
}

std::optional<std::string> relative_below(const std::filesystem::path& root,
                                          const std::filesystem::path& path) {
    const auto remainder = remainder_under_root(root, path);
    if (!remainder) return std::nullopt;
    std::string relative;
    for (const auto& part : *remainder) {
        if (!relative.empty()) relative += '/';
        relative += platform::utf8_of(part);
    }
    return relative;
}

std::expected<std::string, InstallError> relative_to_root(const ManagedLayout& layout,
                                                          const std::filesystem::path& path) {
    auto relative = relative_below(layout.root, path);
    if (!relative || !game_folder::split_relative(*relative)) {
        return std::unexpected(InstallError::reparse_point());
    }
    return std::move(*relative);
}

}  // namespace tamsel::distribution
