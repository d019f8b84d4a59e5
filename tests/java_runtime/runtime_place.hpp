// A runtime folder of a suite as the checks take one: reached from the folder that holds it,
// which stands in for the game directory's root.
#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <utility>

#include "game_folder/game_folder.hpp"
#include "java_runtime/runtime_verification.hpp"
#include "platform/path_text.hpp"

namespace tamsel::java_runtime::testing {

inline RuntimePlace place_of(const std::filesystem::path& folder) {
    auto parent = game_folder::GameFolder::open(folder.parent_path());
    if (!parent) throw std::runtime_error("cannot open " + folder.parent_path().string());
    return RuntimePlace{std::make_shared<const game_folder::GameFolder>(std::move(*parent)),
                        platform::utf8_of(folder.filename()), folder};
}

}  // namespace tamsel::java_runtime::testing
