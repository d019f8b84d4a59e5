/*
 * Chooses the shape of the runtime for the system being built for, reads the text table of pinned
 * files, and assembles from both the single expected runtime that callers share. The table text is
 * cut into items, and a pin is kept after its path, size, digest and uniqueness have passed, so
 * one bad item refuses the whole table. The result is built on the first call and kept for the
 * life of the program.
 */
#include "java_runtime/runtime_profile.hpp"

#include <charconv>

#include "core/hex.hpp"
#include "java_runtime/runtime_pins.hpp"

namespace tamsel::java_runtime {

namespace {

bool plain_relative_path(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.back() == '/') return false;
    std::size_t start = 0;
    // The bound includes `path.size()`, so the last part is examined too. For "bin/java", `start`
    // goes 0, 4, 9 and the loop ends; "bin//java" yields an empty part and is refused.
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        const auto part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        for (const char c : part) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte == 0x7F || c == '\\' || c == '=' || c == ';') return false;
        }
        start = end + 1;
    }
    return true;
}

}  // namespace

const RuntimeProfile& host_runtime_profile() {
    if constexpr (config::host_system == "windows") {
        return windows_x64_profile;
    } else {
        return linux_x64_profile;
    }
}

std::expected<std::vector<PinnedFile>, std::string> parse_pin_table(std::string_view text) {
    std::vector<PinnedFile> pins;
    if (text.empty()) return pins;
    std::size_t start = 0;
    // A trailing ";" leaves `start` equal to the size, which gives one more, empty item, and that
    // is refused for having no "=".
    while (start <= text.size()) {
        const auto end = std::min(text.find(';', start), text.size());
        const auto item = text.substr(start, end - start);
        const auto equals = item.find('=');
        // The last colon is taken because a path may hold one itself: "a:b=5:<digest>" splits into
        // path "a:b" and size "5". In "a:b=5" the colon stands before the "=", so the item is
        // refused.
        const auto colon = item.rfind(':');
        if (equals == std::string_view::npos || colon == std::string_view::npos || colon < equals) {
            return std::unexpected("a pin is not <path>=<size>:<sha256>");
        }
        PinnedFile pin;
        pin.path = std::string(item.substr(0, equals));
        const auto size = item.substr(equals + 1, colon - equals - 1);
        pin.sha256 = std::string(item.substr(colon + 1));
        if (!plain_relative_path(pin.path)) return std::unexpected("a pin's path is not plain");
        const bool leading_zero = size.size() > 1 && size.front() == '0';
        // `from_chars` stops at the first character it cannot use, so "12x" parses as 12 and is
        // caught by the end-pointer test. A number beyond 64 bits sets `ec`.
        const auto parsed = std::from_chars(size.data(), size.data() + size.size(), pin.size);
        if (size.empty() || leading_zero || parsed.ec != std::errc{} ||
            parsed.ptr != size.data() + size.size()) {
            return std::unexpected("a pin's size is not a decimal number");
        }
        if (!core::is_lower_hex(pin.sha256, 64)) {
            return std::unexpected("a pin's digest is not 64 lower-case hexadecimal digits");
        }
        for (const auto& earlier : pins) {
            if (earlier.path == pin.path) return std::unexpected("a path is pinned twice");
        }
        pins.push_back(std::move(pin));
        start = end + 1;
    }
    return pins;
}

const ExpectedJavaRuntime& built_in_expected_java_runtime() {
    // A table the build checked cannot fail to read; should it ever, nothing is trusted.
    static const ExpectedJavaRuntime expected{
        .version = "21.0.11",
        .fullVersion = "Temurin-21.0.11+10",
        .publisherThumbprint = std::string(config::publisher_thumbprint),
        .pins = parse_pin_table(config::pin_table).value_or(std::vector<PinnedFile>{}),
        .profile = &host_runtime_profile(),
    };
    return expected;
}

}  // namespace tamsel::java_runtime
