// The failure type of the game directory's building blocks: the folder handles and walks, the
// layout and its path checks and the file proofs; the archive extraction's ExtractionError and a
// chosen directory's GameDirectoryError carry one where those checks fail. Its texts are those the
// installer shows for the same failures, so a module that carries one shows what the installer
// would have shown.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "platform/io_error.hpp"

namespace tamsel::game_folder {

struct FolderError {
    enum class Kind : std::uint8_t {
        // A component is not a plain name, or a link, a file or any other non-folder stands
        // where a folder must be (or a link where a file must be).
        UnsafePath,
        // The system failed otherwise (a missing folder where none may be created included).
        Io,
        // A game directory that is not absolute or holds a ".." part.
        UnsafeRoot,
        // The free space of a volume could not be read, or the volume reports none free.
        DiskSpaceUnknown,
        // The volume has less free space than an extraction needs.
        InsufficientDiskSpace,
    };
    Kind kind = Kind::Io;
    // The system's failure of an Io case; empty otherwise.
    platform::IoError io;

    static FolderError unsafe_path() { return {Kind::UnsafePath, {}}; }
    static FolderError io_error(platform::IoError error) { return {Kind::Io, std::move(error)}; }
    static FolderError unsafe_root() { return {Kind::UnsafeRoot, {}}; }
    static FolderError disk_space_unknown() { return {Kind::DiskSpaceUnknown, {}}; }
    static FolderError insufficient_disk_space() { return {Kind::InsufficientDiskSpace, {}}; }

    bool is_unsafe_path() const { return kind == Kind::UnsafePath; }
    // A folder on the way does not exist (only a walk that creates nothing reports it).
    bool is_not_found() const {
        return kind == Kind::Io && io.kind == platform::IoErrorKind::NotFound;
    }

    // Appends the display text ("managed filesystem operation failed", ...) to sink; the system's
    // failure of an Io case is not shown.
    void fmt(std::string& sink) const;
    std::string to_string() const;

    friend bool operator==(const FolderError&, const FolderError&) = default;
};

}  // namespace tamsel::game_folder
