// Writes the launcher's command table as JSON, for the page's drift test:
//
//     {"commands":[{"name":"get_environment_snapshot","arguments":[]}, ...]}
//
//   tamsel-command-table <output.json>
//
// Names, order and argument keys are the dispatcher's own table, so the file cannot say anything
// the launcher does not do.
#include <cstdio>
#include <fstream>
#include <string>

#include "commands/dispatcher.hpp"
#include "core/json_value.hpp"
#include "core/json_writer.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: tamsel-command-table <output.json>\n", stderr);
        return 2;
    }

    using tamsel::core::JsonArray;
    using tamsel::core::JsonObject;
    using tamsel::core::JsonValue;
    JsonArray commands;
    for (const auto& entry : tamsel::commands::launcher_command_table()) {
        JsonArray arguments;
        for (const auto key : entry.arguments) arguments.emplace_back(std::string(key));
        commands.emplace_back(JsonObject{{"name", JsonValue(std::string(entry.name))},
                                         {"arguments", JsonValue(std::move(arguments))}});
    }
    auto text = tamsel::core::write_json_compact(
        JsonValue(JsonObject{{"commands", JsonValue(std::move(commands))}}));
    if (!text) {
        std::fputs("the table cannot be written as JSON\n", stderr);
        return 1;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << *text << '\n';
    out.close();
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
