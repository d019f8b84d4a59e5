// A game directory's root held open, as a command holds it for its whole run: the handle the
// modules' operations reach everything below the game directory through. A case whose root
// cannot be opened fails.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <utility>

#include "game_folder/game_folder.hpp"

namespace tamsel::testing {

inline game_folder::GameFolder held_root(const std::filesystem::path& root) {
    auto game = game_folder::GameFolder::open(root);
    if (!game) {
        ADD_FAILURE() << "the game directory " << root
                      << " cannot be opened: " << game.error().to_string();
        return game_folder::GameFolder(platform::Directory());
    }
    return std::move(*game);
}

}  // namespace tamsel::testing
