// The strict JSON reader: one document of UTF-8 text into a JsonValue tree.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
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

// One object of a document whose members parse_json hands over one at a time instead of keeping
// them: the value of the root object's member named `key`, or the element at `index` of a root
// array (a record's object and array forms), when that value is an object. A document with one
// member per file then never holds the tree of all of them at once.
struct JsonStreamedObject {
    std::string_view key;
    std::size_t index = 0;
    // Called with each member as soon as its value is complete, in document order (a repeated key
    // included); an error it answers ends the parse with that error.
    std::function<std::optional<JsonError>(JsonMember&&)> take;
};

// parse_json, with the members of `streamed` given to its `take` as they are read: that object
// stays in the tree, empty. Every other value, and every refusal, is as parse_json gives it.
std::expected<JsonValue, JsonError> parse_json(std::string_view text,
                                               const JsonStreamedObject& streamed,
                                               std::size_t max_depth = json_max_depth);

// parse_json for a document that may hold a secret (an answer with tokens or a ticket). The library
// parser behind parse_json grows its token buffers by doubling and frees each outgrown block as it
// is; this one is the launcher's own, and every buffer it fills with document text is either made
// at its final size and handed over, or zeroed in its whole capacity before it is released, a
// refused document's partial tree included. It takes and refuses what parse_json does (only the
// messages differ) and is meant for small documents. The tree it gives holds the secrets: wipe it
// with wipe_strings once what is needed has been taken out.
std::expected<JsonValue, JsonError> parse_secret_json(std::string_view text,
                                                      std::size_t max_depth = json_max_depth);

// Zeros every string of the tree, keys included, in its whole capacity (core::wipe). The walk
// recurses once per level: for trees as deep as the reader allows.
void wipe_strings(JsonValue& value) noexcept;

}  // namespace tamsel::core
