/*
 * Turns a call's text into one object tree without repeated keys, and words the refusal when a
 * parameter does not fit. Parsing comes first, then the check for an object, then the merge. When
 * a conversion fails, the templates in the header pass the mapper's error to the text functions
 * here, which cut its "$" path and name the command and key instead. The codecs at the end let a
 * record hold an arguments object or a pending record as a plain tree.
 */
#include "commands/arguments.hpp"

#include <cstddef>
#include <unordered_map>

namespace tamsel::commands {

namespace {

// For example, {"a":1,"b":2,"a":3} becomes {"a":3,"b":2}: the second "a" finds slot 0 in the index
// and overwrites its value, so no slot is added and the order of first appearance stays.
void merge_object(core::JsonObject& members) {
    if (members.size() > 1) {
        core::JsonObject merged;
        // Reserved up front: the index keeps views of the keys, which must not move.
        merged.reserve(members.size());
        std::unordered_map<std::string_view, std::size_t> index;
        index.reserve(members.size());
        for (auto& member : members) {
            if (auto at = index.find(member.key); at != index.end()) {
                merged[at->second].value = std::move(member.value);
                continue;
            }
            merged.push_back(std::move(member));
            // The view must come from the key in its new place in merged, since member.key has
            // just been moved from.
            index.emplace(merged.back().key, merged.size() - 1);
        }
        members = std::move(merged);
    }
    // Runs for a single member too, as its value may hold repeats. Coming after the merge of this
    // level, it does not walk values that lost to a later duplicate.
    for (auto& member : members) merge_repeated_keys(member.value);
}

}  // namespace

void merge_repeated_keys(core::JsonValue& value) {
    // The reader caps nesting, so this recursion is bounded.
    if (value.is_object()) {
        merge_object(value.as_object());
    } else if (value.is_array()) {
        for (auto& item : value.as_array()) merge_repeated_keys(item);
    }
}

std::expected<core::JsonValue, core::JsonError> parse_command_arguments(std::string_view text) {
    auto parsed = core::parse_json(text);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    if (!parsed->is_object()) {
        return std::unexpected(core::JsonError{"the arguments must be a JSON object"});
    }
    merge_repeated_keys(*parsed);
    return parsed;
}

std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view reason) {
    std::string text = "invalid args `";
    text += key;
    text += "` for command `";
    text += command;
    text += "`: ";
    text += reason;
    return text;
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
    std::string text = "command ";
    text += command;
    text += " missing required key ";
    text += key;
    return text;
}

// The longer prefixes are tested first; a bare "$" test in front would leave ": " or "." at the
// start of the reason. An array path such as "$[0]: …" falls to the last case and keeps "[0]: …".
std::string conversion_reason(const core::JsonError& error) {
    // The mapper roots every message at "$" ("$: invalid type: …", "$.ramMb: missing field");
    // the parameter is named by the text already, so only the path inside it stays.
    std::string_view message = error.message;
    if (message.starts_with("$: ")) {
        message.remove_prefix(3);
    } else if (message.starts_with("$.")) {
        message.remove_prefix(2);
    } else if (message.starts_with('$')) {
        message.remove_prefix(1);
    }
    return std::string(message);
}

std::string record_arguments_text(std::string_view command, const core::JsonError& error) {
    // "$.<key>…: <reason>" names a member; anything else is about the object as a whole.
    std::string_view message = error.message;
    if (!message.starts_with("$.")) {
        return invalid_args_text(command, "args", conversion_reason(error));
    }
    message.remove_prefix(2);
    // "$.server.port: bad" gives the key "server" and the rest ".port: bad", which ends as "port:
    // bad"; "$.items[2]: bad" keeps "[2]: bad", so the index stays visible.
    const auto end = message.find_first_of(".[:");
    const std::string_view key = message.substr(0, end);
    std::string_view rest =
        end == std::string_view::npos ? std::string_view() : message.substr(end);
    // Matches only when the top-level member itself is absent. For "$.a.b: missing field" the rest
    // is ".b: missing field", reported as a reason inside "a".
    if (rest == ": missing field")
        return invalid_args_text(command, key, missing_key_reason(command, key));
    if (rest.starts_with(": ")) {
        rest.remove_prefix(2);
    } else if (rest.starts_with('.')) {
        rest.remove_prefix(1);
    }
    return invalid_args_text(command, key, rest);
}

}  // namespace tamsel::commands

namespace tamsel::core {

namespace {

constexpr std::string_view not_an_object = "expected an object";

}  // namespace

std::expected<commands::CallArguments, JsonError> JsonCodec<commands::CallArguments>::read(
    const JsonValue& value) {
    if (!value.is_object()) return std::unexpected(JsonError{std::string(not_an_object)});
    return commands::CallArguments{value};
}

std::expected<commands::CallArguments, JsonError> JsonCodec<commands::CallArguments>::read(
    JsonValue&& value) {
    if (!value.is_object()) return std::unexpected(JsonError{std::string(not_an_object)});
    return commands::CallArguments{std::move(value)};
}

namespace {

// Judges the shape and returns a record still empty; the callers fill it after the check, so a
// refused value is neither copied nor moved.
std::expected<commands::PendingRecord, JsonError> pending_shape(const JsonValue& value) {
    if (value.is_object() || value.is_array()) return commands::PendingRecord{};
    return std::unexpected(JsonError{"expected a record (an object or an array)"});
}

}  // namespace

std::expected<commands::PendingRecord, JsonError> JsonCodec<commands::PendingRecord>::read(
    const JsonValue& value) {
    auto record = pending_shape(value);
    if (record) record->value = value;
    return record;
}

std::expected<commands::PendingRecord, JsonError> JsonCodec<commands::PendingRecord>::read(
    JsonValue&& value) {
    auto record = pending_shape(value);
    if (record) record->value = std::move(value);
    return record;
}

}  // namespace tamsel::core
