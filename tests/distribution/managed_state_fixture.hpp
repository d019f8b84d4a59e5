// The managed state's test helpers: the game directory, where its state file lies and a valid
// state text. Shared by the portable suite and the cases made with one system's own calls
// (linux/).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "distribution/layout_fixture.hpp"
#include "distribution/managed_state.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::distribution::managed_state_test {

using game_folder::ManagedLayout;

using layout_test::layout_in;
using testing::TempDir;
namespace stdfs = std::filesystem;
using Kind = InstallError::Kind;

inline stdfs::path state_path(const ManagedLayout& layout) {
    return layout.managed_dir / managed_state_file_name;
}

inline std::string sample_text() {
    return R"({"schema":"tamsel-managed-state/v1","releaseId":"r-1","sequence":42,"files":{}})";
}

}  // namespace tamsel::distribution::managed_state_test
