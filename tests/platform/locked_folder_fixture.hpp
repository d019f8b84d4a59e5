// Locked folders' test helpers: whether a folder is locked by another open, and scripted names for
// new folders. Shared by each system's own cases (linux/, windows/).
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/locked_folder.hpp"

namespace tamsel::platform::locked_folder_test {

// Whether another open of the folder at `path` would be refused its lock.
inline bool locked_elsewhere(const std::filesystem::path& path) {
    auto folder = Directory::open(path);
    EXPECT_TRUE(folder) << path;
    if (!folder) return false;
    const auto lock = try_lock_exclusive(*folder);
    EXPECT_TRUE(lock) << path;
    return lock && *lock == LockAttempt::Busy;
}

// Hands out the given names in order; counts the calls.
struct ScriptedNames {
    std::vector<std::string> names;
    std::size_t taken = 0;

    std::function<std::string()> source() {
        return [this] { return taken < names.size() ? names[taken++] : "out-of-names"; };
    }
};

}  // namespace tamsel::platform::locked_folder_test
