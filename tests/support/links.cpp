/*
 * Makes links by the system's own means, tells them from other nodes, and records a tree's content
 * for comparison. link_folder clears the place, creates the parents and passes on what
 * try_make_link answers.
 */
#include "support/links.hpp"

#include <system_error>

#include "support/temp_dir.hpp"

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

std::optional<std::string> link_folder(const std::filesystem::path& base, std::string_view level,
                                       const std::filesystem::path& target) {
    const auto link = base / utf8_path(level);
    std::error_code ignored;
    // remove_all takes away a link itself and leaves the folder it stands for alone, so an earlier
    // link here can be replaced without harm to its target. A missing path is no error.
    std::filesystem::remove_all(link, ignored);
    std::filesystem::create_directories(link.parent_path());
    return try_make_link(link, target, true);
}

TreeSnapshot tree_snapshot(const std::filesystem::path& root) {
    TreeSnapshot tree;
    // The iterator does not enter linked folders by default, so what lies behind a link stays out
    // of the snapshot.
    for (auto it = std::filesystem::recursive_directory_iterator(root);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        const auto status = it->symlink_status();
        // The status is the node's own, so a link to a folder is not skipped as a folder but
        // recorded as "<node>".
        if (std::filesystem::is_directory(status)) continue;
        const auto relative = it->path().lexically_relative(root).generic_u8string();
        const std::string name(relative.begin(), relative.end());
        tree[name] = std::filesystem::is_regular_file(status) ? read_file(it->path()) : "<node>";
    }
    return tree;
}

}  // namespace tamsel::testing
