// SHA-256 of an open file's whole content, read in 64 KiB pieces from where it stands.
#pragma once

#include <expected>
#include <string>

#include "platform/fs.hpp"
#include "platform/io_error.hpp"

namespace tamsel::music {

// 64 lower-case hexadecimal digits; a failed read is its IoError, an unusable hash Other.
std::expected<std::string, platform::IoError> sha256_hex_of_file(platform::File& file);

}  // namespace tamsel::music
