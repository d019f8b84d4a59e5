// Reads lines {"pk": hex, "msg": hex, "sig": hex} on stdin and answers "true" or "false" for each,
// one line per input line, flushed at once so a driver may talk to it line by line. A line that is
// not such an object, or holds a key other than 32 bytes or a signature other than 64, is false.
// Empty lines are skipped.
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/hex.hpp"
#include "core/json_reader.hpp"
#include "manifest/ed25519.hpp"

namespace {

// The bytes of the one string member of that name; nullopt when absent, repeated, not a string or
// not hex.
std::optional<std::vector<std::uint8_t>> hex_member(const tamsel::core::JsonValue& object,
                                                    std::string_view name) {
    const tamsel::core::JsonValue* found = nullptr;
    for (const auto& member : object.as_object()) {
        if (member.key != name) continue;
        if (found != nullptr) return std::nullopt;
        found = &member.value;
    }
    if (found == nullptr || !found->is_string()) return std::nullopt;
    return tamsel::core::hex_decode(found->as_string());
}

bool verify_line(std::string_view line) {
    const auto value = tamsel::core::parse_json(line);
    if (!value || !value->is_object()) return false;
    const auto pk = hex_member(*value, "pk");
    const auto msg = hex_member(*value, "msg");
    const auto sig = hex_member(*value, "sig");
    if (!pk || !msg || !sig || pk->size() != 32 || sig->size() != 64) return false;
    return tamsel::manifest::verify_ed25519(std::span<const std::uint8_t, 32>(pk->data(), 32), *msg,
                                            std::span<const std::uint8_t, 64>(sig->data(), 64));
}

}  // namespace

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        std::fputs(verify_line(line) ? "true\n" : "false\n", stdout);
        std::fflush(stdout);
    }
    return 0;
}
