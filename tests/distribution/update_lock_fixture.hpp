// The update lock's test helpers, shared by the cases of both systems' own processes (linux/,
// windows/).
#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <filesystem>

#include "distribution/layout_fixture.hpp"
#include "distribution/update_lock.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::distribution::update_lock_test {

using layout_test::layout_in;
using testing::TempDir;
namespace stdfs = std::filesystem;
using Kind = InstallError::Kind;

inline Kind failure_of(const std::expected<UpdateLock, InstallError>& attempt) {
    EXPECT_FALSE(attempt);
    return attempt ? Kind::InvalidState : attempt.error().kind();
}

}  // namespace tamsel::distribution::update_lock_test
