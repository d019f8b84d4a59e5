// Links for the suites of every system. On Linux a symbolic link, which can always be made (a
// failure throws, failing the case). On Windows a reparse point (platform/windows/links.hpp): a
// system may make none (Wine 8 makes neither a symbolic link nor a junction), and then the case
// skips, giving the reason:
//
//     if (auto none = testing::try_make_link(link, target)) GTEST_SKIP() << *none;
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::testing {

// Makes `link` stand for `target` (a file's need not exist; a folder's must, where the link may
// be a junction). nullopt once it does; else why no link can be made here.
std::optional<std::string> try_make_link(const std::filesystem::path& link,
                                         const std::filesystem::path& target, bool folder = false);

// Whether the path itself is a link (a reparse point), not what it stands for.
bool is_link(const std::filesystem::path& path);

// Makes the folder `level` ("a/b") below `base` a link to the folder `target`: whatever stood at
// `level` is removed first and its parents are created. nullopt once it does; else why no link
// can be made here.
std::optional<std::string> link_folder(const std::filesystem::path& base, std::string_view level,
                                       const std::filesystem::path& target);

// Every regular file below a folder ("/"-separated paths from it) with its content, and every
// other node but a folder as "<node>". Folders are left out. For checking, byte for byte, that a
// folder a link stood for was left as it was.
using TreeSnapshot = std::map<std::string, std::string>;
TreeSnapshot tree_snapshot(const std::filesystem::path& root);

}  // namespace tamsel::testing
