#include "game_folder/game_folder.hpp"

#include <ranges>
#include <utility>

namespace tamsel::game_folder {

namespace {

using errors::IoError;
using errors::IoErrorKind;

// A folder open refused because the entry is a link or not a folder is the path's fault, not the
// system's.
FolderError open_failure(IoError error) {
    if (error.kind == IoErrorKind::NotADirectory) return FolderError::unsafe_path();
    return FolderError::io_error(std::move(error));
}

}  // namespace

bool is_plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::expected<std::vector<std::string_view>, FolderError> split_relative(
    std::string_view relative) {
    std::vector<std::string_view> names;
    if (relative.empty()) return names;
    for (const auto part : std::views::split(relative, '/')) {
        const std::string_view name(part.begin(), part.end());
        if (!is_plain_name(name)) return std::unexpected(FolderError::unsafe_path());
        names.push_back(name);
    }
    return names;
}

std::expected<GameFolder, FolderError> GameFolder::open(const std::filesystem::path& root) {
    auto folder = platform::Directory::open(root);
    if (!folder) return std::unexpected(open_failure(std::move(folder.error())));
    return GameFolder(std::move(*folder));
}

std::expected<WalkedFolder, FolderError> GameFolder::walk(std::string_view relative,
                                                          WalkMode mode) const {
    // Every component is checked before the first folder is made, so a refused path creates
    // nothing.
    auto names = split_relative(relative);
    if (!names) return std::unexpected(std::move(names.error()));

    WalkedFolder walked;
    walked.root = &root_;
    const platform::Directory* at = &root_;
    std::string reached;
    for (const auto name : *names) {
        if (!reached.empty()) reached += '/';
        reached += name;
        auto child = at->open_directory(name);
        if (!child && child.error().kind == IoErrorKind::NotFound && mode == WalkMode::Create) {
            auto created = at->create_directory(name);
            if (created) {
                walked.created.push_back(reached);
            } else if (created.error().kind != IoErrorKind::AlreadyExists) {
                return std::unexpected(FolderError::io_error(std::move(created.error())));
            }
            child = at->open_directory(name);
        }
        if (!child) return std::unexpected(open_failure(std::move(child.error())));
        walked.own = std::move(*child);
        at = &walked.own;
    }
    return walked;
}

std::expected<LocatedFile, FolderError> GameFolder::locate(std::string_view relative,
                                                           WalkMode mode) const {
    const auto slash = relative.rfind('/');
    const std::string_view name =
        slash == std::string_view::npos ? relative : relative.substr(slash + 1);
    const std::string_view folder =
        slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
    // An empty folder part before a "/" ("/a") is refused as an empty component.
    if (!is_plain_name(name) || (slash != std::string_view::npos && folder.empty())) {
        return std::unexpected(FolderError::unsafe_path());
    }
    auto parent = walk(folder, mode);
    if (!parent) return std::unexpected(std::move(parent.error()));
    return LocatedFile{std::move(*parent), std::string(name)};
}

}  // namespace tamsel::game_folder
