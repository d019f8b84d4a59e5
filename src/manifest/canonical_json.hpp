// The RFC 8785 canonical form of a JSON value: no blanks, members ordered by the UTF-16 code units
// of their names at every depth, minimal string escapes, numbers as IEEE doubles in the ECMAScript
// form. Signed documents are trusted only when their bytes equal this form of their own content,
// so the writer is the reference the received bytes are compared against.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "core/json_value.hpp"

namespace tamsel::manifest {

enum class CanonicalJsonErrorKind : std::uint8_t {
    InvalidInput,  // a number JSON cannot hold (NaN, an infinity)
    InvalidData,   // everything else: operations out of order, a member name that is not text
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

// The writer's state, for callers that emit a document event by event. The calls follow the shape
// of the document:
//   object:  start_object, then per member { begin_object_key, write_string(name), end_object_key,
//            begin_object_value, <the value>, end_object_value }, then end_object;
//   array:   begin_array, then per element { begin_array_value(first), <the element> }, end_array;
//   scalars: write_null, write_bool, write_f64, write_string.
// Members may arrive in any order; each object's members are held until end_object writes them
// sorted. After a failure the formatter must not be used again.
class CanonicalJsonFormatter {
public:
    using Result = std::expected<void, CanonicalJsonError>;

    CanonicalJsonFormatter();
    ~CanonicalJsonFormatter();
    CanonicalJsonFormatter(CanonicalJsonFormatter&&) noexcept;
    CanonicalJsonFormatter& operator=(CanonicalJsonFormatter&&) noexcept;

    Result start_object();
    Result begin_object_key();
    Result end_object_key();
    Result begin_object_value();
    Result end_object_value();
    Result end_object();

    Result begin_array();
    // Writes the "," that precedes every element but the first.
    Result begin_array_value(bool first);
    Result end_array();

    Result write_null();
    Result write_bool(bool value);
    Result write_f64(double value);
    Result write_string(std::string_view utf8);

    // Everything written outside any member so far; the whole document once its value is done.
    std::string output() const;
    std::string take_output();

private:
    // The three stacks (open objects, finished names, capture buffers) and the output.
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tamsel::manifest
