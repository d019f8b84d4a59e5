// Writes the launcher's contract with the page as JSON: the command table, the events the launcher
// pushes, and every record and enumeration they carry (shapes as core/json_shape.hpp gives them):
//
//     {"commands":[{"name":"save_settings","arguments":["request"],
//                   "argumentShapes":[{"kind":"record","name":"LauncherSettings"}],
//                   "result":{"kind":"record","name":"LauncherSettings"}}, ...],
//      "events":[{"name":"installation-progress",
//                 "payload":{"kind":"record","name":"InstallationProgress"}}],
//      "records":[{"kind":"record","name":"LauncherSettings","objectOnly":false,
//                  "fields":[{"name":"gameDirectory","shape":{...}}, ...]}, ...]}
//
//   tamsel-command-table <output.json>
//
// Names, order, argument keys and shapes are the dispatcher's own table and the records' own field
// tables, so the file cannot say anything the launcher does not do. The page's drift test reads
// the names and keys; ui/scripts/generate-contract.mjs turns the whole into the page's types.
#include <cstdio>
#include <fstream>
#include <string>

#include "commands/dispatcher.hpp"
#include "core/json_shape.hpp"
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
    tamsel::core::JsonShapeCatalog catalog;
    JsonArray commands;
    for (const auto& entry : tamsel::commands::launcher_command_table()) {
        JsonArray arguments;
        for (const auto key : entry.arguments) arguments.emplace_back(std::string(key));
        JsonArray argument_shapes;
        for (const auto shape : entry.argument_shapes) argument_shapes.push_back(shape(catalog));
        commands.emplace_back(JsonObject{{"name", JsonValue(std::string(entry.name))},
                                         {"arguments", JsonValue(std::move(arguments))},
                                         {"argumentShapes", JsonValue(std::move(argument_shapes))},
                                         {"result", entry.result_shape(catalog)}});
    }
    JsonArray events;
    for (const auto& event : tamsel::commands::launcher_event_table()) {
        events.emplace_back(JsonObject{{"name", JsonValue(std::string(event.name))},
                                       {"payload", event.payload(catalog)}});
    }
    for (const auto& name : catalog.conflicts()) {
        std::fprintf(stderr, "two different types are both named %s\n", name.c_str());
    }
    if (!catalog.conflicts().empty()) return 1;

    auto text = tamsel::core::write_json_compact(
        JsonValue(JsonObject{{"commands", JsonValue(std::move(commands))},
                             {"events", JsonValue(std::move(events))},
                             {"records", JsonValue(catalog.definitions())}}));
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
