// Folders that their creator fills in place before it moves them away or removes them, held
// under a lock from their creation on: a folder whose creator was killed while filling it is
// told from one still being filled by its lock alone, so the next creator can remove what is
// abandoned and nothing that is still at work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/fs.hpp"
#include "platform/io_error.hpp"

namespace tamsel::platform {

// Takes an exclusive lock on the open folder itself without waiting, by the rules of
// try_lock_exclusive on a File: it belongs to this open folder (a second open of it in this
// process is refused it too) and lasts until the folder is closed or the process ends.
//
// Windows locks no folder: there `folder` is opened once more, for adding entries while refusing
// to share that with anyone else, and holds that handle from then on. A second lock is refused
// as a sharing violation, and so, while the lock is held, is every other open of the folder that
// may add entries: a flush of it through another Directory or sync_directory, and (the system
// opens the folder of a new name so) a rename whose new name lies in it. Creating and deleting
// entries in it, and moving it away, go on as before.
std::expected<LockAttempt, IoError> try_lock_exclusive(Directory& folder);

// A folder created by create_locked_folder: its name in the parent, and the folder itself, open
// and locked (where the file system has locks) until `folder` is closed.
struct LockedFolder {
    std::string name;
    Directory folder;
};

// Creates an empty child folder of `parent` under a name that `fresh_name` gives and locks it
// before anything is put in it. A taken name, or one that remove_abandoned_folders took before
// the lock was held, is replaced by another from `fresh_name` as often as needed, so the folder
// handed back is named by its name and locked by nobody else. On a file system without locks it
// goes on unlocked (no removal can lock anything there either). Any other failure is returned.
std::expected<LockedFolder, IoError> create_locked_folder(
    const Directory& parent, const std::function<std::string()>& fresh_name,
    std::uint32_t mode = default_directory_mode);

// Removes from `folder` the child folders whose names `is_candidate` accepts and that nobody
// holds a lock on: their creators ended (were killed) before moving or removing them. For each,
// `remove(name)` is called while this removal holds the child's lock and after it has checked
// that the name still names the locked folder; it removes the child and everything in it and
// answers whether it did (one it could not remove is left for a later removal). A child whose
// creator is still at work is left alone, and so is every entry that is not a folder (a link to
// one included). A missing folder has none. Answers how many were removed; a failure to list the
// folder or to open or lock a child ends it (so on a file system without locks none is removed).
std::expected<std::size_t, IoError> remove_abandoned_folders(
    const std::filesystem::path& folder, const std::function<bool(std::string_view)>& is_candidate,
    const std::function<bool(std::string_view)>& remove);
// The same in a held folder: its children are listed, opened and locked relative to it, so no
// link put on the folder's path meanwhile can send the removal elsewhere.
std::expected<std::size_t, IoError> remove_abandoned_folders(
    const Directory& folder, const std::function<bool(std::string_view)>& is_candidate,
    const std::function<bool(std::string_view)>& remove);

}  // namespace tamsel::platform
