// How a folder listing reads its entries, apart from Directory so that a case can make one read
// fail part way, which no folder a case can build makes the system do.
#pragma once

#include <dirent.h>

#include <expected>
#include <vector>

#include "platform/fs.hpp"
#include "platform/io_error.hpp"

namespace tamsel::platform::detail {

// One read as readdir makes it: the next entry, or null with errno 0 at the end and set on a
// failure.
using ReadFolderEntry = dirent* (*)(DIR* stream);

// Directory::listed_entries of the open folder `folder` (which stays the caller's), each entry
// read through `read`.
std::expected<std::vector<ListedEntry>, IoError> listed_entries_of(int folder,
                                                                   ReadFolderEntry read);

}  // namespace tamsel::platform::detail
