#include "game_folder/game_folder.hpp"

#include <algorithm>
#include <mutex>
#include <ranges>
#include <utility>

#include "concurrency/thread_team.hpp"

namespace tamsel::game_folder {

namespace {

using platform::IoError;
using platform::IoErrorKind;

// A folder open refused because the entry is a link or not a folder is the path's fault, not the
// system's.
FolderError open_failure(IoError error) {
    if (error.kind == IoErrorKind::NotADirectory) return FolderError::unsafe_path();
    return FolderError::io_error(std::move(error));
}

// Entries of one folder removed on one thread; more threads share the rest of a larger folder.
constexpr std::size_t entries_per_thread = 32;

// Empties an opened folder, depth first, refusing any link before touching it. Its files go on
// up to `threads` threads at once (each removal is a call relative to the folder's handle, which
// keeps no state of its own, as the root's does not), its folders one after another.
std::expected<void, FolderError> remove_contents(const platform::Directory& folder,
                                                 std::size_t threads) {
    auto entries = folder.entries();
    if (!entries) return std::unexpected(FolderError::io_error(std::move(entries.error())));
    std::vector<std::string> folders;
    std::mutex lock;
    const auto remove_entry = [&](std::size_t i) -> std::expected<void, FolderError> {
        const std::string& name = (*entries)[i].name;
        // Asked again rather than trusted from the listing: the entry may have changed since.
        const auto own = folder.own_attributes(name);
        if (!own) return std::unexpected(FolderError::io_error(own.error()));
        if (own->is_symlink()) return std::unexpected(FolderError::unsafe_path());
        if (own->is_directory()) {
            std::lock_guard guard(lock);
            folders.push_back(name);
            return {};
        }
        if (auto removed = folder.remove_file(name); !removed) {
            return std::unexpected(FolderError::io_error(std::move(removed.error())));
        }
        return {};
    };
    const std::size_t team = std::clamp<std::size_t>(entries->size() / entries_per_thread, 1,
                                                     std::max<std::size_t>(threads, 1));
    if (auto removed = concurrency::for_each_index_on_threads<FolderError>(
            entries->size(), team, remove_entry,
            [] {
                return FolderError::io_error(
                    IoError::raised(IoErrorKind::Other, "removing a folder's entry failed"));
            });
        !removed) {
        return removed;
    }
    std::ranges::sort(folders);
    for (const auto& name : folders) {
        if (auto removed = remove_tree(folder, name, threads); !removed) return removed;
    }
    return {};
}

}  // namespace

std::expected<void, FolderError> remove_tree(const platform::Directory& parent,
                                             std::string_view name, std::size_t threads) {
    if (!is_plain_name(name)) return std::unexpected(FolderError::unsafe_path());
    const auto own = parent.own_attributes(name);
    if (!own) return std::unexpected(FolderError::io_error(own.error()));
    if (!own->is_directory()) return std::unexpected(FolderError::unsafe_path());
    {
        // The open refuses a link too, so a folder swapped for one since the check is not
        // followed. The folder is closed before it is removed.
        auto folder = parent.open_directory(name);
        if (!folder) return std::unexpected(open_failure(std::move(folder.error())));
        if (auto emptied = remove_contents(*folder, threads); !emptied) return emptied;
    }
    if (auto removed = parent.remove_directory(name); !removed) {
        return std::unexpected(FolderError::io_error(std::move(removed.error())));
    }
    return {};
}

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
