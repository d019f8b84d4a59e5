// The strict JSON reader: one document of UTF-8 text into a JsonValue tree.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "core/json_value.hpp"

namespace tamsel::core {

inline constexpr std::size_t json_max_depth = 128;

struct JsonError {
    std::string message;  // one line, for logs of tests and probes; never shown to players
};

// Parses exactly one JSON value, with only JSON white space (blank, tab, line feed, carriage
// return) around it. Refuses a byte-order mark, any NUL byte, nesting deeper than max_depth,
// invalid UTF-8 and lone surrogate escapes. Repeated keys are kept, in document order.
// Depth counts open arrays and objects: max_depth of them may nest, one more is refused.
std::expected<JsonValue, JsonError> parse_json(std::string_view text,
                                               std::size_t max_depth = json_max_depth);

}  // namespace tamsel::core
