// The managed layout's test helpers: listings of folders and the canonical temporary folder.
// Shared by the portable suite and the cases made with one system's own calls (linux/).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "game_folder/managed_layout.hpp"
#include "platform/volume.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::game_folder::managed_layout_test {

using platform::IoErrorKind;
using testing::TempDir;
namespace stdfs = std::filesystem;
using Kind = FolderError::Kind;

// Every entry below a folder, relative and sorted; links are listed, never followed.
inline std::vector<std::string> tree_of(const stdfs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : stdfs::recursive_directory_iterator(folder)) {
        names.push_back(entry.path().lexically_relative(folder).generic_string());
    }
    std::ranges::sort(names);
    return names;
}

inline bool is_real_folder(const stdfs::path& path) {
    return stdfs::is_directory(stdfs::symlink_status(path));
}

inline bool exists_as_entry(const stdfs::path& path) {
    return stdfs::exists(stdfs::symlink_status(path));
}

// The temporary folder as the system resolves it, for comparing canonical roots.
inline stdfs::path real(const TempDir& dir) {
    auto resolved = platform::real_path(dir.path());
    EXPECT_TRUE(resolved);
    return resolved.value_or(dir.path());
}

// The failure's kind; none for a success.
inline std::optional<Kind> kind_of(const std::expected<void, FolderError>& result) {
    EXPECT_FALSE(result);
    if (result) return std::nullopt;
    return result.error().kind;
}

// Something put in place of a managed folder before the layout is prepared.
struct ManagedFolderCase {
    std::string name;
    std::function<void(const TempDir&)> arrange;
};

// Each case in a fresh game directory beside a folder "outside": the layout is refused as an
// unsafe path and nothing is created outside.
inline void expect_each_managed_folder_refused(const std::vector<ManagedFolderCase>& cases) {
    for (const auto& c : cases) {
        TempDir dir;
        stdfs::create_directories(dir / "game");
        stdfs::create_directories(dir / "outside");
        c.arrange(dir);
        const auto layout = prepare_managed_layout(dir / "game");
        ASSERT_FALSE(layout) << c.name;
        EXPECT_EQ(layout.error().kind, Kind::UnsafePath) << c.name;
        EXPECT_TRUE(tree_of(dir / "outside").empty()) << c.name;
    }
}

}  // namespace tamsel::game_folder::managed_layout_test
