#include "support/links.hpp"

#ifdef _WIN32
#include "platform/windows/links.hpp"
#endif

namespace tamsel::testing {

std::optional<std::string> try_make_link(const std::filesystem::path& link,
                                         const std::filesystem::path& target, bool folder) {
#ifdef _WIN32
    return make_link(link, target, folder);
#else
    if (folder) {
        std::filesystem::create_directory_symlink(target, link);
    } else {
        std::filesystem::create_symlink(target, link);
    }
    return std::nullopt;
#endif
}

bool is_link(const std::filesystem::path& path) {
#ifdef _WIN32
    return is_reparse_point(path);
#else
    return std::filesystem::is_symlink(std::filesystem::symlink_status(path));
#endif
}

}  // namespace tamsel::testing
