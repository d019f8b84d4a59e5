// A runtime folder of a suite as the checks take one: reached from the folder that holds it,
// which stands in for the game directory's root. A place refers to the root it was reached from,
// which must outlive it: each root opened here stays open for the rest of the suite's run.
#pragma once

#include <deque>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "game_folder/game_folder.hpp"
#include "java_runtime/runtime_verification.hpp"
#include "platform/path_text.hpp"

namespace tamsel::java_runtime::testing {

inline RuntimePlace place_of(const std::filesystem::path& folder) {
    static std::mutex lock;
    static std::deque<game_folder::GameFolder> roots;
    auto parent = game_folder::GameFolder::open(folder.parent_path());
    if (!parent) throw std::runtime_error("cannot open " + folder.parent_path().string());
    const std::lock_guard guard(lock);
    const auto& root = roots.emplace_back(std::move(*parent));
    return RuntimePlace{&root, platform::utf8_of(folder.filename()), folder};
}

}  // namespace tamsel::java_runtime::testing
