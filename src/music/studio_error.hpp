// The failure type of the Note Block Studio code: its package, extraction and process. One case
// wraps a failure of the game directory's path-safety and disk-space checks unchanged. It has no
// text for the page: the commands turn it into a launcher error.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "game_folder/archive_extraction.hpp"
#include "game_folder/folder_error.hpp"
#include "platform/io_error.hpp"

namespace tamsel::music {

class StudioError {
public:
    // Declaration order is part of the contract.
    enum class Kind : std::uint8_t {
        Folder,           // a path-safety or disk-space failure of the game directory's checks
        ArchiveMissing,   // the archive is not a regular file in the game directory
        ArchiveMismatch,  // its size or SHA-256 differs from the package
        ArchiveInvalid,   // not readable as ZIP, an unsupported or mis-sized entry, no executable
        UnsafePath,       // an unsafe path part or entry name, or a link entry
        ArchiveLimits,    // an extraction limit exceeded
        AlreadyRunning,   // the studio the launcher started still runs
        StartFailed,      // the studio's process cannot be created
        Poisoned,         // the process slot's lock is poisoned
        Io,               // any other file failure
    };

    static StudioError folder(game_folder::FolderError error) {
        return StudioError(Kind::Folder, std::move(error));
    }
    static StudioError archive_missing() { return StudioError(Kind::ArchiveMissing, {}); }
    static StudioError archive_mismatch() { return StudioError(Kind::ArchiveMismatch, {}); }
    static StudioError archive_invalid() { return StudioError(Kind::ArchiveInvalid, {}); }
    static StudioError unsafe_path() { return StudioError(Kind::UnsafePath, {}); }
    static StudioError archive_limits() { return StudioError(Kind::ArchiveLimits, {}); }
    static StudioError already_running() { return StudioError(Kind::AlreadyRunning, {}); }
    static StudioError start_failed() { return StudioError(Kind::StartFailed, {}); }
    static StudioError poisoned() { return StudioError(Kind::Poisoned, {}); }
    static StudioError io(platform::IoError error) {
        return StudioError(Kind::Io, std::move(error));
    }
    // A refusal of the ZIP reader: Io with the system's failure when one lies behind it (a read
    // of the archive file), else ArchiveInvalid (not a ZIP archive, a damaged directory, an
    // encrypted entry).
    static StudioError from_zip_error(const game_folder::ZipReaderError& error);

    Kind kind() const { return kind_; }
    // The folder error of a Folder failure, else null.
    const game_folder::FolderError* folder_error() const {
        return std::get_if<game_folder::FolderError>(&detail_);
    }
    // The system's failure of an Io failure, else null.
    const platform::IoError* io_error() const { return std::get_if<platform::IoError>(&detail_); }

    // For diagnostics and tests: the case's name and its detail ("Io (NotFound (os error 2))").
    std::string to_string() const;

    friend bool operator==(const StudioError&, const StudioError&) = default;

private:
    using Detail = std::variant<std::monostate, game_folder::FolderError, platform::IoError>;
    StudioError(Kind kind, Detail detail) : kind_(kind), detail_(std::move(detail)) {}

    Kind kind_;
    Detail detail_;
};

}  // namespace tamsel::music
