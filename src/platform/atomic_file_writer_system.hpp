// What the atomic file writer asks of the system, one definition a platform (linux/, windows/);
// the rest of the writer is the same everywhere (atomic_file_writer.cpp).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>

#include "platform/fs.hpp"
#include "platform/io_error.hpp"

namespace tamsel::platform::detail {

// Creates `path` as a new file (never through a link, kept from programs the launcher starts,
// mode 0666 before the creation mask where modes exist), write-only or, with `also_read`,
// read-write; nullopt when an entry of that name (a dangling link too) already exists.
std::expected<std::optional<File>, IoError> create_new_file(const std::filesystem::path& path,
                                                            bool also_read);

// Removes the name `path`, ignoring a failure; a file still open under it may be.
void delete_name(const std::filesystem::path& path) noexcept;

// Moves the temporary file `file`, open under `from`, over `to`, replacing what is there.
std::expected<void, IoError> move_over_target(File& file, const std::filesystem::path& from,
                                              const std::filesystem::path& to);

}  // namespace tamsel::platform::detail
