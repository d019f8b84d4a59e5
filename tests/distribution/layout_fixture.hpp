// The game directory the distribution suites work in: a managed layout prepared in a scratch
// folder.
#pragma once

#include <gtest/gtest.h>

#include <utility>

#include "distribution/managed_layout.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::distribution::layout_test {

inline ManagedLayout layout_in(const testing::TempDir& dir) {
    auto layout = prepare_managed_layout(dir / "game");
    EXPECT_TRUE(layout) << layout.error().to_string();
    return layout ? std::move(*layout) : ManagedLayout{};
}

}  // namespace tamsel::distribution::layout_test
