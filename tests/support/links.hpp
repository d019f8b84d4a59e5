// Links for the suites of every system. On Linux a symbolic link, which can always be made (a
// failure throws, failing the case). On Windows a reparse point (platform/windows/links.hpp): a
// system may make none (Wine 8 makes neither a symbolic link nor a junction), and then the case
// skips, giving the reason:
//
//     if (auto none = testing::try_make_link(link, target)) GTEST_SKIP() << *none;
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tamsel::testing {

// Makes `link` stand for `target` (a file's need not exist; a folder's must, where the link may
// be a junction). nullopt once it does; else why no link can be made here.
std::optional<std::string> try_make_link(const std::filesystem::path& link,
                                         const std::filesystem::path& target, bool folder = false);

// Whether the path itself is a link (a reparse point), not what it stands for.
bool is_link(const std::filesystem::path& path);

}  // namespace tamsel::testing
