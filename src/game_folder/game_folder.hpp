// The game directory reached through folder handles: its root is opened once and every folder
// below it is reached from there one component at a time, never through a link, so a link or a
// file put anywhere on the way (before the walk or while the caller acts) can never send an
// operation outside the directory. What the caller then does, it does relative to the handles it
// was given.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "game_folder/folder_error.hpp"
#include "platform/fs.hpp"
#include "platform/io_error.hpp"

namespace tamsel::game_folder {

enum class WalkMode : std::uint8_t {
    // Every folder must exist.
    Existing,
    // Missing folders are created, one level at a time.
    Create,
};

// A folder reached by a walk: a handle of its own, or (for the root itself) the GameFolder's
// root, which must then outlive it.
struct WalkedFolder {
    platform::Directory own;
    const platform::Directory* root = nullptr;
    // The folders the walk created, as "/"-separated paths from the root, upper first: each one's
    // parent must be flushed before a file placed below it is relied on.
    std::vector<std::string> created;

    const platform::Directory& folder() const { return own.is_open() ? own : *root; }
};

// The folder holding a file, and the file's own name in it.
struct LocatedFile {
    WalkedFolder parent;
    std::string name;
};

// Whether `name` may be one component of a walk: not empty, not "." or "..", and without "/",
// "\" or NUL.
bool is_plain_name(std::string_view name);

// The "/"-separated components of `relative`, or UnsafePath when one is not a plain name. An empty
// text is the root itself (no component).
std::expected<std::vector<std::string_view>, FolderError> split_relative(std::string_view relative);

// Removes the folder `name` in `parent` and everything below it, each folder opened in the one
// above and emptied depth first, never following a link: a link anywhere in the tree (`name`
// itself included), like a file or any other entry where `name` must be a folder, stops the
// removal with UnsafePath before the link is touched. A missing `name` is Io (NotFound). The first
// failure ends the removal; what was removed before it stays removed. The entries of a large
// folder are removed on up to `threads` threads at once (a disk serves many removals in little
// more time than one); the folder's own handle is then shared by them, each removal a call
// relative to it, as the root's handle is shared.
//
// However deep the tree, the removal needs a bounded stack and fewer than 40 folder handles of its
// own: of the folders between `name` and the one being emptied it keeps open `name`, the nearest
// ones and a few ever further apart, and reopens a closed one, when it is needed again on the way
// back up, from the nearest open one above it, one name at a time (never through a link: a folder
// swapped meanwhile for a link or a file stops the removal with UnsafePath).
std::expected<void, FolderError> remove_tree(const platform::Directory& parent,
                                             std::string_view name, std::size_t threads = 1);

// Empties the held folder `folder` as remove_tree empties the one it removes; the folder itself
// stays.
std::expected<void, FolderError> remove_contents(const platform::Directory& folder,
                                                 std::size_t threads = 1);

// The game directory's root, held open. The root's own path is the player's choice and is taken
// as it is (links above it included); everything below it is reached through this handle.
//
// Unlike other Directory holders, the root may be used by several threads at once: every use of
// it (a walk's opens and creations, and the callers' operations on files at the root itself) is a
// call relative to the handle (the *at calls on Linux, a native open or rename with the handle as
// its root on Windows), which reads no position or other state kept in the handle and changes
// none. A listing is the exception (on Windows it reads the handle's own position): the root is
// listed only while no other thread uses it.
// Each folder below the root that a walk gives belongs to its caller alone.
class GameFolder {
public:
    explicit GameFolder(platform::Directory root) : root_(std::move(root)) {}

    // Opens the root by path; a link as its last component is UnsafePath.
    static std::expected<GameFolder, FolderError> open(const std::filesystem::path& root);

    const platform::Directory& root() const { return root_; }

    // The folder at `relative` ("a/b/c"; "" is the root itself), each component opened in the one
    // above without following a link. With WalkMode::Create a missing component is created (one
    // that another made meanwhile is accepted when it is a real folder).
    std::expected<WalkedFolder, FolderError> walk(std::string_view relative,
                                                  WalkMode mode = WalkMode::Existing) const;

    // The folder holding the file at `relative` ("a/b/name.txt", never empty), walked as `walk`
    // does, and the file's name. The file itself is neither opened nor checked.
    std::expected<LocatedFile, FolderError> locate(std::string_view relative,
                                                   WalkMode mode = WalkMode::Existing) const;

private:
    platform::Directory root_;
};

}  // namespace tamsel::game_folder
