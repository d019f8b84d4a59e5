// The mods clean-up's test helpers: a managed state listing given paths and a clean-up expected
// to succeed. Shared by the portable suite and the cases made with one system's own calls
// (linux/).
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "distribution/mods_cleanup.hpp"
#include "support/held_root.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::distribution::mods_cleanup_test {

using testing::TempDir;
namespace stdfs = std::filesystem;
using Kind = InstallError::Kind;
using Names = std::vector<std::string>;

inline const std::string note_name(disabled_mods_note_name);

inline ManagedState state_listing(std::vector<std::string> paths) {
    ManagedState state;
    state.releaseId = "r-1";
    state.sequence = 1;
    for (auto& path : paths) state.files[std::move(path)] = {std::string(64, '0'), 0};
    return state;
}

inline std::size_t moved(const TempDir& game, const ManagedState& state = state_listing({})) {
    const auto count = clean_mods_folder(testing::held_root(game.path()), game.path(), state);
    EXPECT_TRUE(count) << count.error().to_string();
    return count.value_or(0);
}

inline bool exists_here(const stdfs::path& path) {
    return stdfs::exists(stdfs::symlink_status(path));
}

}  // namespace tamsel::distribution::mods_cleanup_test
