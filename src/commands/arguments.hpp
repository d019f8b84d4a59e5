// Page parameters: the arguments object of a call, and taking one parameter out of it converted
// to the type its command declares, with the shell's own refusal texts. Those texts carry no
// launcher code: the page tells them apart from a command's own failure by exactly that.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "core/json_reader.hpp"
#include "core/json_record.hpp"
#include "core/json_value.hpp"

namespace tamsel::commands {

// The one reader of a call's text, wherever the call comes from (the window's bridge message, a
// line of the headless tool): one JSON object, read by the strict reader, in which a key given
// more than once has been merged (the last value wins, in the place of the first) at every depth,
// as a map-based reader would. Anything but an object is refused. Envelopes and records are
// mapped from the merged tree only, so no record ever sees a repeated field.
std::expected<core::JsonValue, core::JsonError> parse_command_arguments(std::string_view text);

// The same merge for a tree already parsed; `value` may be of any type.
void merge_repeated_keys(core::JsonValue& value);

// The arguments object of a call inside an envelope record: any object, nothing else.
struct CallArguments {
    core::JsonValue value = core::JsonObject{};
};

// "invalid args `<key>` for command `<command>`: <reason>"
std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view reason);
// The reason for a key that is absent: "command <command> missing required key <key>".
std::string missing_key_reason(std::string_view command, std::string_view key);
// The reason for a value that does not convert: the mapper's message without its leading "$".
std::string conversion_reason(const core::JsonError& error);

// A `request` record whose reader is not built yet: any object or array (the two shapes every
// record reads from) is taken as it is, anything else is refused.
struct PendingRecord {
    core::JsonValue value;
};

// Takes the parameter `key` out of `arguments` (an object), converted to T by the record mapping:
// strings only from strings (null refused, empty allowed), integers only when they fit T exactly
// (no fraction, exponent or sign outside its range), booleans only from booleans, records by
// their field tables. The value is moved out of the tree, so a secret's codec can adopt its
// buffer. Every parameter is required. A failure is the full "invalid args" text.
template <core::JsonMappable T>
std::expected<T, std::string> take_argument(core::JsonValue& arguments, std::string_view command,
                                            std::string_view key) {
    core::JsonValue* found = nullptr;
    if (arguments.is_object()) {
        for (auto& member : arguments.as_object()) {
            if (member.key == key) {
                found = &member.value;
                break;
            }
        }
    }
    if (found == nullptr) {
        return std::unexpected(invalid_args_text(command, key, missing_key_reason(command, key)));
    }
    auto converted = core::from_json<T>(std::move(*found));
    if (!converted) {
        return std::unexpected(
            invalid_args_text(command, key, conversion_reason(converted.error())));
    }
    return std::move(*converted);
}

// The text for a whole arguments object read as one record T that failed: the key named is the
// top-level member at fault ("args" when the value is no record at all), the reason the path
// inside it, a missing member's reason that of a missing parameter.
std::string record_arguments_text(std::string_view command, const core::JsonError& error);

// Reads a whole arguments object as the record T (a plug-in's arguments). Unlike a command's
// parameters, an unknown key is refused: the record's field table is all there is.
template <core::JsonMappable T>
std::expected<T, std::string> take_record_arguments(core::JsonValue arguments,
                                                    std::string_view command) {
    auto converted = core::from_json<T>(std::move(arguments));
    if (!converted) return std::unexpected(record_arguments_text(command, converted.error()));
    return std::move(*converted);
}

}  // namespace tamsel::commands

template <>
struct tamsel::core::JsonCodec<tamsel::commands::CallArguments> {
    static constexpr std::string_view json_shape = "object";
    static std::expected<tamsel::commands::CallArguments, JsonError> read(const JsonValue& value);
    static std::expected<tamsel::commands::CallArguments, JsonError> read(JsonValue&& value);
    static JsonValue write(const tamsel::commands::CallArguments& arguments) {
        return arguments.value;
    }
};

template <>
struct tamsel::core::JsonCodec<tamsel::commands::PendingRecord> {
    // An object or an array, held until its record is read.
    static constexpr std::string_view json_shape = "unknown";
    static std::expected<tamsel::commands::PendingRecord, JsonError> read(const JsonValue& value);
    static std::expected<tamsel::commands::PendingRecord, JsonError> read(JsonValue&& value);
    static JsonValue write(const tamsel::commands::PendingRecord& record) { return record.value; }
};
