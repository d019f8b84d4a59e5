// Launch plans made by hand for the suites that start games: the program and the folder held as a
// built plan holds them (the program opened through its folder, the folder as the game
// directory's root), so the game process starts them as it starts a real plan's.
#pragma once

#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "game_folder/game_folder.hpp"
#include "game_launch/launch_plan.hpp"
#include "support/held_program.hpp"

namespace tamsel::game_launch::testing {

// `program` (the file its links lead to, held as tamsel::testing::held_program holds it) with
// `arguments`, in `folder`. What cannot be opened is left unheld, as a plan that refuses to start.
inline LaunchPlan held_plan(const std::filesystem::path& program,
                            const std::filesystem::path& folder,
                            std::vector<std::string> arguments) {
    LaunchPlan plan{program, folder, std::move(arguments), {}, {}};
    // Where its links lead ("/bin/sh" is a link on many systems), as the file a proof found.
    std::error_code error;
    const auto real = std::filesystem::weakly_canonical(program, error);
    plan.program_file = tamsel::testing::held_program(error ? program : real).file;
    // Held as long as the suite runs, as a command holds its root while its game starts.
    static std::mutex mutex;
    static std::deque<game_folder::GameFolder> roots;
    if (auto game = game_folder::GameFolder::open(folder)) {
        const std::lock_guard lock(mutex);
        plan.working_folder = &roots.emplace_back(std::move(*game));
    }
    return plan;
}

}  // namespace tamsel::game_launch::testing
