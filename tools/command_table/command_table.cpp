// Writes the launcher's command table as JSON:
//
//     {"commands":[{"name":"get_environment_snapshot","arguments":[]}, ...]}
//
//   tamsel-command-table <dispatcher.cpp> <output.json>
//
// The names and their order come from the dispatcher itself. It does not expose the argument keys,
// so they are read from the table's source: each entry's Page<...>{"key"} declarations in order.
// The names read there must equal the dispatcher's own, so a source the reader no longer
// understands fails the build instead of writing a stale table.
#include <cstdio>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatcher.hpp"
#include "core/json_value.hpp"
#include "core/json_writer.hpp"

namespace {

struct Entry {
    std::string name;
    std::vector<std::string> arguments;
};

// The quoted text right after `at` (which must point at a double quote), or empty.
std::string quoted_at(std::string_view text, std::size_t at) {
    if (at >= text.size() || text[at] != '"') return {};
    const auto end = text.find('"', at + 1);
    if (end == std::string_view::npos) return {};
    return std::string(text.substr(at + 1, end - at - 1));
}

std::vector<Entry> read_table(std::string_view source) {
    constexpr std::string_view entry_mark = "Command{\"";
    std::vector<Entry> entries;
    std::size_t at = source.find(entry_mark);
    while (at != std::string_view::npos) {
        const std::size_t next = source.find(entry_mark, at + entry_mark.size());
        const std::string_view body =
            source.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at);
        Entry entry{.name = quoted_at(body, entry_mark.size() - 1), .arguments = {}};
        // Page<T>{"key"}: the template argument may itself hold angle brackets.
        for (std::size_t page = body.find("Page<"); page != std::string_view::npos;
             page = body.find("Page<", page + 1)) {
            const auto open = body.find(">{\"", page);
            if (open == std::string_view::npos) break;
            entry.arguments.push_back(quoted_at(body, open + 2));
        }
        entries.push_back(std::move(entry));
        at = next;
    }
    return entries;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: tamsel-command-table <dispatcher.cpp> <output.json>\n", stderr);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream source;
    source << in.rdbuf();
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }

    const auto entries = read_table(source.str());
    const auto names = tamsel::commands::launcher_command_names();
    bool same = entries.size() == names.size();
    for (std::size_t i = 0; same && i < names.size(); ++i) same = entries[i].name == names[i];
    if (!same) {
        std::fprintf(stderr,
                     "%s: the command table read from the source (%zu entries) is not the "
                     "dispatcher's (%zu commands)\n",
                     argv[1], entries.size(), names.size());
        return 1;
    }

    using tamsel::core::JsonArray;
    using tamsel::core::JsonObject;
    using tamsel::core::JsonValue;
    JsonArray commands;
    for (const auto& entry : entries) {
        JsonArray arguments;
        for (const auto& key : entry.arguments) arguments.emplace_back(key);
        commands.emplace_back(JsonObject{{"name", JsonValue(entry.name)},
                                         {"arguments", JsonValue(std::move(arguments))}});
    }
    auto text = tamsel::core::write_json_compact(
        JsonValue(JsonObject{{"commands", JsonValue(std::move(commands))}}));
    if (!text) {
        std::fputs("the table cannot be written as JSON\n", stderr);
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << *text << '\n';
    out.close();
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
