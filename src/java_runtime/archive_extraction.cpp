/*
 * Unpacks a Java runtime archive with the game folder's general ZIP extraction under the runtime's
 * own rules, and turns any failure into a JavaRuntimeError.
 */
#include "java_runtime/archive_extraction.hpp"

#include <utility>

namespace tamsel::java_runtime {

JavaRuntimeError runtime_archive_error(game_folder::ExtractionError error) {
    using Kind = game_folder::ExtractionError::Kind;
    switch (error.kind()) {
        case Kind::ArchiveFile:
        case Kind::File:
            // Both kinds must carry an I/O error, since it is dereferenced unchecked; the result
            // no longer tells which of the two it was.
            return JavaRuntimeError::filesystem(*error.io_error());
        case Kind::Reader: {
            const auto& reader = *error.reader_error();
            return JavaRuntimeError::archive_operation(ArchiveError{reader.code, reader.message});
        }
        case Kind::ArchiveInvalid:
            return JavaRuntimeError::archive_invalid();
        case Kind::ArchiveLimits:
            return JavaRuntimeError::archive_limits();
        case Kind::UnsafePath:
            return JavaRuntimeError::unsafe_path();
        case Kind::Folder:
            // Moves the folder error out of the by-value parameter, which is spent afterwards.
            return JavaRuntimeError::folder(*std::move(error).take_folder_error());
    }
    // With no default above, a compiler can warn when a new kind lacks a case; a value matching
    // none ends here as an invalid archive.
    return JavaRuntimeError::archive_invalid();
}

std::expected<void, JavaRuntimeError> extract_runtime_archive(const game_folder::GameFolder& game,
                                                              const std::filesystem::path& archive,
                                                              const std::filesystem::path& base,
                                                              const std::filesystem::path& staging,
                                                              const FreeSpaceProbe& free_space) {
    auto extracted = game_folder::extract_zip_archive(game, archive, base, staging,
                                                      runtime_archive_rules, free_space);
    if (!extracted) return std::unexpected(runtime_archive_error(std::move(extracted.error())));
    return {};
}

}  // namespace tamsel::java_runtime
