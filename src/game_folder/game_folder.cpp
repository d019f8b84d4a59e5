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

// The folder handles a removal keeps open below the one it empties, however deep the tree.
constexpr std::size_t max_held_folders = 32;
// A folder n levels above the one being emptied stays open while n is at most this many times the
// largest power of two that divides its depth: the nearest few levels, then every second, every
// fourth and so on, so the handles grow with the logarithm of the depth and a folder reopened on
// the way back up is reached from one open not far above it.
constexpr std::size_t held_spacing = 4;

std::unexpected<FolderError> io(IoError error) {
    return std::unexpected(FolderError::io_error(std::move(error)));
}

// The folder `name` in `parent`, opened for its removal: it must be a folder of its own, and the
// open refuses a link too, so a folder swapped for one since the check is not followed.
std::expected<platform::Directory, FolderError> open_to_remove(const platform::Directory& parent,
                                                               std::string_view name) {
    if (!is_plain_name(name)) return std::unexpected(FolderError::unsafe_path());
    const auto own = parent.own_attributes(name);
    if (!own) return io(own.error());
    if (!own->is_directory()) return std::unexpected(FolderError::unsafe_path());
    auto folder = parent.open_directory(name);
    if (!folder) return std::unexpected(open_failure(std::move(folder.error())));
    return std::move(*folder);
}

// Removes an opened folder's files, refusing any link before touching it, on up to `threads`
// threads at once (each removal is a call relative to the folder's handle, which keeps no state of
// its own, as the root's does not), and gives its folders, the first to remove last.
std::expected<std::vector<std::string>, FolderError> remove_files(const platform::Directory& folder,
                                                                  std::size_t threads) {
    auto entries = folder.entries();
    if (!entries) return io(std::move(entries.error()));
    std::vector<std::string> folders;
    std::mutex lock;
    const auto remove_entry = [&](std::size_t i) -> std::expected<void, FolderError> {
        const std::string& name = (*entries)[i].name;
        // Asked again rather than trusted from the listing: the entry may have changed since.
        const auto own = folder.own_attributes(name);
        if (!own) return io(own.error());
        if (own->is_symlink()) return std::unexpected(FolderError::unsafe_path());
        if (own->is_directory()) {
            std::lock_guard guard(lock);
            folders.push_back(name);
            return {};
        }
        if (auto removed = folder.remove_file(name); !removed) {
            return io(std::move(removed.error()));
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
        return std::unexpected(std::move(removed.error()));
    }
    std::ranges::sort(folders, std::ranges::greater());
    return folders;
}

// Empties a held folder depth first without recursing: the folders from it down to the one being
// emptied are a chain of levels on the heap, each with its name and the folders it still holds,
// and only some of them are open (see held_spacing).
class TreeEmptying {
public:
    TreeEmptying(const platform::Directory& top, std::size_t threads)
        : top_(top), threads_(threads) {
        levels_.emplace_back();
    }

    std::expected<void, FolderError> run() {
        while (true) {
            const std::size_t depth = levels_.size() - 1;
            if (!levels_.back().listed) {
                auto folders = remove_files(folder(depth), threads_);
                if (!folders) return std::unexpected(std::move(folders.error()));
                levels_.back().folders = std::move(*folders);
                levels_.back().listed = true;
            }
            if (!levels_.back().folders.empty()) {
                std::string name = std::move(levels_.back().folders.back());
                levels_.back().folders.pop_back();
                auto child = open_to_remove(folder(depth), name);
                if (!child) return std::unexpected(std::move(child.error()));
                levels_.push_back(
                    Level{.name = std::move(name), .folder = std::move(*child), .folders = {}});
                held_.push_back(depth + 1);
                release_far_folders();
                continue;
            }
            if (depth == 0) return {};
            // Emptied: closed, then removed from the folder above.
            const std::string name = std::move(levels_.back().name);
            levels_.pop_back();
            if (!held_.empty() && held_.back() == depth) held_.pop_back();
            auto parent = reopen(depth - 1);
            if (!parent) return std::unexpected(std::move(parent.error()));
            if (auto removed = (*parent)->remove_directory(name); !removed) {
                return io(std::move(removed.error()));
            }
        }
    }

private:
    struct Level {
        std::string name;                  // in the folder above
        platform::Directory folder;        // closed while it is not held
        std::vector<std::string> folders;  // still to remove, the next one last
        bool listed = false;
    };

    const platform::Directory& folder(std::size_t depth) const {
        return depth == 0 ? top_ : levels_[depth].folder;
    }

    // Whether the folder at `depth` stays open while the one at `deepest` is emptied.
    static bool kept_open(std::size_t depth, std::size_t deepest) {
        const std::size_t lowest_bit = depth & (~depth + 1);
        return depth >= deepest || deepest - depth <= held_spacing * lowest_bit;
    }

    void close(std::size_t held_index) {
        levels_[held_[held_index]].folder = platform::Directory();
        held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(held_index));
    }

    // Closes what is too far above the deepest level, and past the bound the uppermost ones.
    void release_far_folders() {
        const std::size_t deepest = levels_.size() - 1;
        for (std::size_t i = held_.size(); i-- > 0;) {
            if (!kept_open(held_[i], deepest)) close(i);
        }
        while (held_.size() > max_held_folders) close(0);
    }

    // The folder at `depth`, the deepest level, opened again when it was closed: each level from
    // the nearest open one above is opened in the one above it, and kept open as kept_open says.
    std::expected<const platform::Directory*, FolderError> reopen(std::size_t depth) {
        if (depth == 0 || levels_[depth].folder.is_open()) return &folder(depth);
        const std::size_t from = held_.empty() ? 0 : held_.back();
        platform::Directory passing;
        const platform::Directory* at = &folder(from);
        for (std::size_t level = from + 1; level <= depth; ++level) {
            auto opened = at->open_directory(levels_[level].name);
            if (!opened) return std::unexpected(open_failure(std::move(opened.error())));
            const bool keep =
                level == depth || (kept_open(level, depth) && held_.size() < max_held_folders);
            if (!keep) {
                passing = std::move(*opened);
                at = &passing;
                continue;
            }
            if (held_.size() == max_held_folders) close(0);
            levels_[level].folder = std::move(*opened);
            held_.push_back(level);
            at = &levels_[level].folder;
        }
        return at;
    }

    const platform::Directory& top_;
    const std::size_t threads_;
    std::vector<Level> levels_;
    // The depths of the open levels below the top, upper first.
    std::vector<std::size_t> held_;
};

}  // namespace

std::expected<void, FolderError> remove_tree(const platform::Directory& parent,
                                             std::string_view name, std::size_t threads) {
    {
        // The folder is closed before it is removed.
        auto folder = open_to_remove(parent, name);
        if (!folder) return std::unexpected(std::move(folder.error()));
        if (auto emptied = remove_contents(*folder, threads); !emptied) return emptied;
    }
    if (auto removed = parent.remove_directory(name); !removed) {
        return io(std::move(removed.error()));
    }
    return {};
}

std::expected<void, FolderError> remove_contents(const platform::Directory& folder,
                                                 std::size_t threads) {
    return TreeEmptying(folder, threads).run();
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
