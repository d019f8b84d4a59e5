// The RFC 8785 canonical form of a JSON value: no blanks, members ordered by the UTF-16 code units
// of their names at every depth, minimal string escapes, numbers as IEEE doubles in the ECMAScript
// form. Signed documents are trusted only when their bytes equal this form of their own content,
// so the writer is the reference the received bytes are compared against.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/json_value.hpp"

namespace tamsel::manifest {

enum class CanonicalJsonErrorKind : std::uint8_t {
    InvalidInput,  // a number JSON cannot hold (NaN, an infinity)
    InvalidData,   // a string or member name that is not UTF-8
};

struct CanonicalJsonError {
    CanonicalJsonErrorKind kind;
    std::string message;

    friend bool operator==(const CanonicalJsonError&, const CanonicalJsonError&) = default;
};

// Writes a value tree in canonical form. Integers are first rounded to the nearest double (ties to
// even), as a JSON consumer reading them as numbers would. A repeated member name keeps the first
// member. Text that is not UTF-8 (only a tree built by hand can hold it) is refused as
// "Invalid UTF8 sequence". The walk recurses once per nesting level; trees from core::parse_json
// are at most core::json_max_depth deep.
std::expected<std::string, CanonicalJsonError> write_canonical_json(const core::JsonValue& value);

// Whether `text` is byte for byte write_canonical_json(value), found without holding that text
// whole (a 30 MiB manifest would need another 30 MiB): the form is compared piece by piece as it is
// written. A value the writer refuses is the same error as write_canonical_json's, whether or not
// the text matched up to it.
std::expected<bool, CanonicalJsonError> is_canonical_json(const core::JsonValue& value,
                                                          std::string_view text);

}  // namespace tamsel::manifest
