// Writes the launcher's contract with the page as JSON: the command table, the events the launcher
// pushes, and every record and enumeration they carry (shapes as core/json_shape.hpp gives them):
//
//     {"commands":[{"name":"save_settings","arguments":["request"],
//                   "argumentShapes":[{"kind":"record","name":"LauncherSettings"}],
//                   "result":{"kind":"record","name":"LauncherSettings"}}, ...],
//      "events":[{"name":"installation-progress",
//                 "payload":{"kind":"record","name":"InstallationProgress"}}],
//      "records":[{"kind":"record","name":"LauncherSettings","objectOnly":false,
//                  "fields":[{"name":"gameDirectory","shape":{...}}, ...]}, ...],
//      "constants":[{"name":"LauncherErrorCode","doc":"...",
//                    "value":{"WindowRejected":"TMS-NATIVE-0001", ...}}, ...]}
//
//   tamsel-command-table <output.json>
//
// Names, order, argument keys and shapes are the dispatcher's own table and the records' own field
// tables, and the constants are the launcher's own, so the file cannot say anything the launcher
// does not do. The page's drift test reads the names and keys; ui/scripts/generate-contract.mjs
// turns the whole into the page's types and constants.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>

#include "api/skin.hpp"
#include "commands/command_error.hpp"
#include "commands/dispatcher.hpp"
#include "commands/install_commands.hpp"
#include "core/json_shape.hpp"
#include "core/json_value.hpp"
#include "core/json_writer.hpp"
#include "distribution/download.hpp"
#include "music/music_api.hpp"
#include "music/song_records.hpp"
#include "settings/launcher_settings.hpp"

namespace {

using tamsel::core::JsonArray;
using tamsel::core::JsonObject;
using tamsel::core::JsonValue;

// Builds one entry of the "constants" list. The name is the identifier the page's generated file
// uses, so renaming one here reaches the page's code.
JsonValue constant(std::string_view name, std::string_view doc, JsonValue value) {
    return JsonValue(JsonObject{
        {"name", JsonValue(name)}, {"doc", JsonValue(doc)}, {"value", std::move(value)}});
}

// Takes each limit through one unsigned 64-bit type, whatever integer type its constant has. A
// constant passed here must not be negative: the conversion would turn -1 into
// 18446744073709551615.
JsonValue number(std::uint64_t value) {
    return JsonValue(value);
}

// The values the page acts on beside the records, each under the name its generated file gives
// it.
JsonArray constants() {
    namespace settings = tamsel::settings;
    // Maps each error's name to its code. Walking the launcher's table means an added error
    // appears here without a second list to update.
    JsonObject codes;
    for (const auto& entry : tamsel::commands::command_error_table()) {
        codes.push_back({std::string(entry.name), JsonValue(entry.code)});
    }
    // Key and value are the same string, so the page can refer to a stage by name and compare it
    // with the text an event carries.
    JsonObject stages;
    for (const auto stage : tamsel::commands::installation_stage::all) {
        stages.push_back({std::string(stage), JsonValue(stage)});
    }
    // Unlike the two lists above, the bounds are written out one by one: a new setting's limit
    // reaches the page only when a line is added here, while a changed value follows at the next
    // run.
    JsonObject bounds{
        {"minRamMb", number(settings::min_ram_mib)},
        {"maxRamMb", number(settings::max_ram_mib)},
        {"ramStepMb", number(settings::ram_step_mib)},
        {"minWidth", number(settings::min_width)},
        {"maxWidth", number(settings::max_width)},
        {"minHeight", number(settings::min_height)},
        {"maxHeight", number(settings::max_height)},
        {"minDownloadConcurrency", number(settings::min_download_concurrency)},
        {"maxDownloadConcurrency", number(settings::max_download_concurrency)},
    };
    // Counted in code points, as the description below says: U+1F3B5 counts as 1 here, though its
    // length as a JavaScript string is 2.
    JsonObject song_limits{
        {"titleChars", number(tamsel::music::max_song_title_chars)},
        {"descriptionChars", number(tamsel::music::max_song_description_chars)},
        {"searchChars", number(tamsel::music::max_search_chars)},
    };
    JsonObject skin_limits{
        {"side", number(tamsel::api::skin_png_side)},
        {"maxPngBytes", number(tamsel::api::max_skin_png_bytes)},
    };
    return JsonArray{
        constant("LauncherErrorCode", "Each launcher error's code, by its case.",
                 JsonValue(std::move(codes))),
        constant("InstallationStage", "The stages an \"installation-progress\" event names.",
                 JsonValue(std::move(stages))),
        constant("INSTALLATION_ATTEMPT_LIMIT", "The installer's attempts per file.",
                 number(tamsel::distribution::artifact_attempts)),
        constant("LauncherSettingsBounds",
                 "The ranges the launcher holds each setting to (memory in steps of ramStepMb).",
                 JsonValue(std::move(bounds))),
        constant("SongTextLimits",
                 "The most code points a song's title, its description and a library search hold.",
                 JsonValue(std::move(song_limits))),
        constant("SkinImageLimits",
                 "The skin image's side in pixels and the largest PNG the launcher takes.",
                 JsonValue(std::move(skin_limits))),
    };
}

}  // namespace

// Ends with 0 once the file is written, 1 when the table cannot be built or saved, and 2 on a
// wrong call. The output is opened last, so an earlier failure leaves a previous file as it was.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: tamsel-command-table <output.json>\n", stderr);
        return 2;
    }

    // One catalog serves all commands and events, because the "records" list and the check for
    // name clashes must cover them together; a catalog per command would miss a clash between two
    // commands.
    tamsel::core::JsonShapeCatalog catalog;
    JsonArray commands;
    for (const auto& entry : tamsel::commands::launcher_command_table()) {
        // Keys and shapes go out as two parallel arrays: position i in one belongs to position i
        // in the other, so both keep the table's order.
        JsonArray arguments;
        for (const auto key : entry.arguments) arguments.emplace_back(std::string(key));
        JsonArray argument_shapes;
        for (const auto shape : entry.argument_shapes) argument_shapes.push_back(shape(catalog));
        commands.emplace_back(JsonObject{{"name", JsonValue(std::string(entry.name))},
                                         {"arguments", JsonValue(std::move(arguments))},
                                         {"argumentShapes", JsonValue(std::move(argument_shapes))},
                                         {"result", entry.result_shape(catalog)}});
    }
    // Events use the same catalog, before its conflicts and definitions are read, so a record that
    // only an event carries is covered too.
    JsonArray events;
    for (const auto& event : tamsel::commands::launcher_event_table()) {
        events.emplace_back(JsonObject{{"name", JsonValue(std::string(event.name))},
                                       {"payload", event.payload(catalog)}});
    }
    // Prints each clash before giving up, so one run names them all. Shapes refer to a record by
    // its name alone, so two types under one name could not be told apart in the output.
    for (const auto& name : catalog.conflicts()) {
        std::fprintf(stderr, "two different types are both named %s\n", name.c_str());
    }
    if (!catalog.conflicts().empty()) return 1;

    // The definitions are taken here, after both loops have called their shape functions; taken
    // earlier, the list could lack records met later.
    auto text = tamsel::core::write_json_compact(
        JsonValue(JsonObject{{"commands", JsonValue(std::move(commands))},
                             {"events", JsonValue(std::move(events))},
                             {"records", JsonValue(catalog.definitions())},
                             {"constants", JsonValue(constants())}}));
    if (!text) {
        std::fputs("the table cannot be written as JSON\n", stderr);
        return 1;
    }
    // Binary mode keeps the final newline a single byte on Windows too, so the same table gives
    // the same bytes on either system.
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << *text << '\n';
    // Closing flushes the buffer, so a full disk shows in the stream's state before the check;
    // left to the destructor, that error would go unseen. A failed open is caught by the same
    // check.
    out.close();
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
