// JSON text from a JsonValue tree or a mapped record: the compact form (command results, request
// bodies) and the two-space file form of settings.json.
//
// Both keep members in stored order (records: declaration order). Strings escape only the
// quotation mark, the backslash and bytes below 0x20 (as \b \f \n \r \t, else \u00xx in lower
// case); everything else, "/", 0x7F and UTF-8 included, is written as it is. Numbers: integers
// in decimal, doubles in the decimal form of core/json_number.hpp (180.0, 0.5, 1e16). A value that JSON cannot hold (a NaN or an
// infinity, a string that is not valid UTF-8) makes the whole write fail rather than give text
// that no strict reader accepts.
#pragma once

#include <expected>
#include <string>

#include "core/json_reader.hpp"
#include "core/json_record.hpp"
#include "core/json_value.hpp"

namespace tamsel::core {

// One string, quotation marks included, escaped as above (the escapes RFC 8785 prescribes, so
// the canonical writer uses them too): its exact size, and the text appended to `out`. The size
// serves writers that size a buffer beforehand (a request body holding a secret must never regrow
// and leave copies behind). The caller checks that `text` is valid UTF-8.
std::size_t json_string_size(std::string_view text);
void append_json_string(std::vector<std::uint8_t>& out, std::string_view text);
void append_json_string(std::string& out, std::string_view text);

// No white space at all.
std::expected<std::string, JsonError> write_json_compact(const JsonValue& value);

// Each member or element on its own line, indented two blanks per level, "key": value; an empty
// array is [] and an empty object {}; lines end with a line feed, none after the last line.
std::expected<std::string, JsonError> write_json_file_form(const JsonValue& value);

template <JsonMappable T>
requires(!std::same_as<T, JsonValue>) std::expected<std::string, JsonError> write_json_compact(
    const T& value) {
    return write_json_compact(to_json(value));
}

template <JsonMappable T>
requires(!std::same_as<T, JsonValue>) std::expected<std::string, JsonError> write_json_file_form(
    const T& value) {
    return write_json_file_form(to_json(value));
}

}  // namespace tamsel::core
