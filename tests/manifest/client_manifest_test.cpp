/*
 * Checks that find_manifest_file returns a pointer into the caller's own list, or null when no
 * path matches.
 */
#include "manifest/client_manifest.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamsel::manifest {
namespace {

ManifestFile file_at(std::string path, std::uint64_t size) {
    ManifestFile file;
    file.path = std::move(path);
    file.size = size;
    return file;
}

TEST(FindManifestFile, MatchesTheWholePathByteForByteAndTakesTheFirst) {
    std::vector<ManifestFile> files = {file_at("mods/A.jar", 1), file_at("mods/a.jar", 2),
                                       file_at("mods/a.jar", 3)};
    // The last two entries share this path, so comparing addresses shows that the earlier one was
    // returned.
    EXPECT_EQ(find_manifest_file(files, "mods/a.jar"), &files[1]);
    EXPECT_EQ(find_manifest_file(files, "mods/A.jar"), &files[0]);
    // Near misses: other letter case, one byte short, a trailing blank, the bare file name and the
    // empty path.
    for (const std::string_view missing : {"MODS/A.JAR", "mods/a.ja", "mods/a.jar ", "a.jar", ""}) {
        EXPECT_EQ(find_manifest_file(files, missing), nullptr) << missing;
    }
    EXPECT_EQ(find_manifest_file({}, "mods/a.jar"), nullptr);
}

}  // namespace
}  // namespace tamsel::manifest
