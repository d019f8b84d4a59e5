// The atomic writer's test helpers: scripted random words for its temporary names. Shared by the
// portable suite and each system's own cases (linux/, windows/).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/random.hpp"

namespace tamsel::platform::atomic_file_writer_test {

inline constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Hands out the given words in order, then zeros; counts how many were taken.
struct ScriptedWords {
    std::vector<std::uint32_t> words;
    std::size_t taken = 0;

    RandomWordSource source() {
        return [this] { return taken < words.size() ? words[taken++] : (++taken, 0u); };
    }
};

// Six words that each give the alphabet's character at `index`.
inline std::vector<std::uint32_t> six_of(std::uint32_t index) {
    return std::vector<std::uint32_t>(6, index << 26);
}

}  // namespace tamsel::platform::atomic_file_writer_test
