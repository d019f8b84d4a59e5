/*
 * Sorts a ZIP reader's refusal into a studio error, and words a studio error for diagnostics, with
 * a detail in parentheses for Folder and Io alone.
 */
#include "music/studio_error.hpp"

namespace tamsel::music {

StudioError StudioError::from_zip_error(const game_folder::ZipReaderError& error) {
    if (error.system) return io(*error.system);
    return archive_invalid();
}

std::string StudioError::to_string() const {
    switch (kind_) {
        case Kind::Folder:
            // The accessor is null unless the variant holds a FolderError; folder() stores one
            // with this kind.
            return "Folder (" + (folder_error() ? folder_error()->to_string() : "") + ")";
        case Kind::ArchiveMissing:
            return "ArchiveMissing";
        case Kind::ArchiveMismatch:
            return "ArchiveMismatch";
        case Kind::ArchiveInvalid:
            return "ArchiveInvalid";
        case Kind::UnsafePath:
            return "UnsafePath";
        case Kind::ArchiveLimits:
            return "ArchiveLimits";
        case Kind::AlreadyRunning:
            return "AlreadyRunning";
        case Kind::StartFailed:
            return "StartFailed";
        case Kind::Poisoned:
            return "Poisoned";
        case Kind::Io:
            return "Io (" + (io_error() ? io_error()->to_string() : "") + ")";
    }
    // Reached only if kind_ holds a value outside the enum, as each Kind returns above.
    return "StudioError";
}

}  // namespace tamsel::music
