// Reading a small file of the game directory relative to a folder the caller holds, so that no link
// put on the folder's path can send the read elsewhere.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/fs.hpp"

namespace tamsel::game_launch {

// The whole content of the regular file `name` in `folder`, holding at most `limit` bytes. It is
// opened as Directory::open_regular_file opens it (a link is FilesystemLoop, a folder
// IsADirectory, a FIFO or other node InvalidInput, never waited on). A longer file is TooLarge,
// decided by reading at most limit + 1 bytes, so a file whose reported length is wrong (or that
// grows meanwhile) is still caught without reading it whole.
std::expected<std::string, platform::ReadLimitedError> read_limited_in(
    const platform::Directory& folder, std::string_view name, std::uint64_t limit);

}  // namespace tamsel::game_launch
