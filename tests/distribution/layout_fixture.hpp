// The game directory the distribution suites work in: a managed layout prepared in a scratch
// folder.
#pragma once

#include <gtest/gtest.h>

#include <utility>

#include "game_folder/managed_layout.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::distribution::layout_test {

inline game_folder::ManagedLayout layout_in(const testing::TempDir& dir) {
    auto layout = game_folder::prepare_managed_layout(dir / "game");
    EXPECT_TRUE(layout) << layout.error().to_string();
    return layout ? std::move(*layout) : game_folder::ManagedLayout{};
}

}  // namespace tamsel::distribution::layout_test
