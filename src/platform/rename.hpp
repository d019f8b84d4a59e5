// Moving a folder entry without ever replacing what is at the new name: for moves that must not
// destroy a file that is already there (the mods clean-up moves players' files aside this way).
#pragma once

#include <expected>
#include <string_view>

#include "platform/fs.hpp"
#include "platform/io_error.hpp"

namespace tamsel::platform {

// Moves the entry `from_name` of `from_folder` to `to_name` in `to_folder` (which may be the same
// folder) only while nothing of that name exists there, a dangling link included: a taken name
// fails with AlreadyExists and both entries stay as they are. Neither name is followed when it is
// a link (a link is moved itself). Both names must be plain components, as for Directory.
//
// Where the file system cannot rename without replacing (some network and FUSE file systems),
// the move is made by move_unless_taken instead.
std::expected<void, IoError> rename_no_replace(const Directory& from_folder,
                                               std::string_view from_name,
                                               const Directory& to_folder,
                                               std::string_view to_name);

// The same move made without the system's no-replace rename, as rename_no_replace falls back to
// it. A folder is renamed plainly once the new name is found free: a folder can replace only an
// empty folder, so at worst an empty folder made at that name in the moment between loses its
// place, never a file, a link or anything inside a folder (those fail with AlreadyExists). Any
// other entry gets its new name as a second hard link and then loses the old one (move_by_link);
// a file system without hard links then fails the move and the entry stays where it was. (Windows
// renames without replacing on every volume: there it is rename_no_replace.)
std::expected<void, IoError> move_unless_taken(const Directory& from_folder,
                                               std::string_view from_name,
                                               const Directory& to_folder,
                                               std::string_view to_name);

// The fallback for entries other than folders: link at the new name (never replacing), then
// unlink the old name. When the old name cannot be removed the new link is taken away again and
// the failure returned, so the entry is never left under both names. Folders have no hard links.
std::expected<void, IoError> move_by_link(const Directory& from_folder, std::string_view from_name,
                                          const Directory& to_folder, std::string_view to_name);

}  // namespace tamsel::platform
