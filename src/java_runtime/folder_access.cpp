/*
 * Carries a stopped folder walk's error unchanged into the runtime's failure type, and joins names
 * with "/" without a leading separator.
 */
#include "java_runtime/folder_access.hpp"

#include <utility>

namespace tamsel::java_runtime {

JavaRuntimeError folder_failure(game_folder::FolderError error) {
    return JavaRuntimeError::folder(std::move(error));
}

std::string relative_in(std::string_view folder, std::string_view name) {
    std::string relative(folder);
    if (!relative.empty()) relative += '/';
    relative += name;
    return relative;
}

}  // namespace tamsel::java_runtime
