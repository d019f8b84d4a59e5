// The writer's naming rule, the same on every platform.
#include "platform/atomic_file_writer.hpp"

namespace tamsel::platform {

namespace {

constexpr std::string_view name_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
static_assert(name_alphabet.size() == 62);

constexpr std::size_t random_name_length = 6;

}  // namespace

std::string temporary_file_name(std::string_view file_name, const RandomWordSource& draw) {
    std::string name;
    name.reserve(file_name.size() + 2 + random_name_length);
    name += '.';
    name += file_name;
    name += '.';
    while (name.size() < file_name.size() + 2 + random_name_length) {
        const std::uint32_t word = draw();
        // 62 and 63 have no character; taking them modulo 62 would favour "A" and "B".
        if (word >> 27 == 31) continue;
        name += name_alphabet[word >> 26];
    }
    return name;
}

}  // namespace tamsel::platform
