/*
 * Reads a launch descriptor and decides whether its contents may be used. Parsing and validation
 * are separate steps, so a record that parsed still has to pass validate_launch_descriptor. That
 * check goes from the fixed values to the short names, the list sizes and each path, and ends with
 * a search for duplicates across both lists; the first broken rule ends it with a plain false.
 */
#include "game_launch/launch_descriptor.hpp"

#include <unordered_set>

#include "core/ascii.hpp"

namespace tamsel::game_launch {

namespace {

constexpr std::size_t max_name_bytes = 64;

bool is_loader_version_byte(char c) {
    return core::is_ascii_alnum(static_cast<unsigned char>(c)) || c == '+' || c == '.' ||
           c == '_' || c == '-';
}

bool is_asset_index_byte(char c) {
    return core::is_ascii_alnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
}

// The byte rule is a parameter because the two names differ in one character: a loader version may
// hold '+', an asset index may not.
template <class Allowed>
bool short_name_of(std::string_view text, Allowed allowed) {
    if (text.empty() || text.size() > max_name_bytes) return false;
    for (const char c : text) {
        if (!allowed(c)) return false;
    }
    return true;
}

bool list_size_ok(const std::vector<std::string>& list) {
    return !list.empty() && list.size() <= max_launch_descriptor_entries;
}

}  // namespace

std::expected<LaunchDescriptor, core::JsonError> parse_launch_descriptor(std::string_view bytes) {
    return core::read_record<LaunchDescriptor>(bytes);
}

bool is_safe_relative_path(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x21 || byte > 0x7E || c == '\\') return false;
    }
    std::size_t start = 0;
    while (true) {
        const auto end = text.find('/', start);
        const auto part =
            text.substr(start, end == std::string_view::npos ? text.npos : end - start);
        // An empty part covers a leading, doubled or trailing slash. For "a/", `start` becomes 2,
        // the text's size, where substr is still valid and gives an empty part.
        if (part.empty() || part == "." || part == "..") return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

bool validate_launch_descriptor(const LaunchDescriptor& descriptor) {
    if (descriptor.schema != launch_descriptor_schema ||
        descriptor.minecraftVersion != game_version || descriptor.mainClass != knot_main_class) {
        return false;
    }
    if (!short_name_of(descriptor.fabricLoaderVersion, is_loader_version_byte) ||
        !short_name_of(descriptor.assetIndex, is_asset_index_byte)) {
        return false;
    }
    if (!list_size_ok(descriptor.classpath) || !list_size_ok(descriptor.natives)) return false;
    for (const auto& entry : descriptor.classpath) {
        if (!is_safe_relative_path(entry) || entry == launch_descriptor_file_name) return false;
    }
    for (const auto& entry : descriptor.natives) {
        // The prefix alone would let natives/../x through, so the path rule is needed too; it also
        // refuses a bare "natives/" for its empty last part.
        if (!is_safe_relative_path(entry) || !entry.starts_with(natives_prefix)) return false;
    }
    // Folded so that no two entries can name one file on a file system that ignores letter case.
    std::unordered_set<std::string> folded;
    folded.reserve(descriptor.classpath.size() + descriptor.natives.size());
    for (const auto* list : {&descriptor.classpath, &descriptor.natives}) {
        for (const auto& entry : *list) {
            // A failed insert means the folded path was already there, as with natives/A.so and
            // natives/a.so. ASCII folding is enough because the loops above let only ASCII paths
            // through.
            if (!folded.insert(core::ascii_lowered(entry)).second) return false;
        }
    }
    return true;
}

}  // namespace tamsel::game_launch
