// Moving a folder entry without ever replacing what is at the new name: for moves that must not
// destroy a file that is already there (the mods clean-up moves players' files aside this way).
#pragma once

#include <expected>
#include <string_view>

#include "errors/io_error.hpp"
#include "platform/fs.hpp"

namespace tamsel::platform {

// Moves the entry `from_name` of `from_folder` to `to_name` in `to_folder` (which may be the same
// folder) only while nothing of that name exists there, a dangling link included: a taken name
// fails with AlreadyExists and both entries stay as they are. Neither name is followed when it is
// a link (a link is moved itself). Both names must be plain components, as for Directory.
//
// Where the file system cannot rename without replacing, the entry gets its new name as a second
// hard link and then loses the old one; when the old name cannot be removed the new link is taken
// away again and the failure returned, so the entry is never left under both names. A file system
// without hard links then fails the move and the entry stays where it was.
std::expected<void, IoError> rename_no_replace(const Directory& from_folder,
                                               std::string_view from_name,
                                               const Directory& to_folder,
                                               std::string_view to_name);

// The fallback on its own: link at the new name (never replacing), then unlink the old name.
std::expected<void, IoError> move_by_link(const Directory& from_folder, std::string_view from_name,
                                          const Directory& to_folder, std::string_view to_name);

}  // namespace tamsel::platform
