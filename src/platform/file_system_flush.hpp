// Forcing a whole file system's written data to disk in one call, for a writer that writes many
// files and would otherwise flush them one by one.
#pragma once

#include <expected>
#include <filesystem>

#include "errors/io_error.hpp"
#include "platform/fs.hpp"

namespace tamsel::platform {

// A hold on the file system that holds a folder, taken before the writes it is to cover.
class FileSystemFlush {
public:
    // Fails with Unsupported where the system offers an ordinary user no such flush: the caller
    // then flushes each file and folder itself.
    static std::expected<FileSystemFlush, errors::IoError> open(
        const std::filesystem::path& folder);

    // Forces to disk the data of every file written and every folder entry made on that file
    // system (by anyone, so it can take longer where much else waits to be written), and reports
    // a write-back failure there since the hold was taken.
    std::expected<void, errors::IoError> sync() const;

private:
    explicit FileSystemFlush(Directory folder) : folder_(std::move(folder)) {}
    Directory folder_;
};

}  // namespace tamsel::platform
