// Feeds arbitrary bytes to the strict JSON reader as one document. Asserts: a BOM or a NUL byte is
// always refused; an accepted tree nests exactly as deep as the limits allow (the depth it has is
// accepted, one less is refused); the compact and file-form writers write every accepted tree, and
// reading their text back and writing it again gives the same compact text; the reader for
// documents that hold secrets takes and refuses the same documents, as the same trees.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json_reader.hpp"
#include "core/json_writer.hpp"
#include "fuzz_support.hpp"

namespace {

using tamsel::core::JsonValue;

// Open arrays and objects on the deepest path: the measure the reader's limit counts.
std::size_t depth(const JsonValue& value) {
    std::size_t deepest = 0;
    if (value.is_array()) {
        for (const auto& item : value.as_array()) deepest = std::max(deepest, depth(item));
        return deepest + 1;
    }
    if (value.is_object()) {
        for (const auto& member : value.as_object()) {
            deepest = std::max(deepest, depth(member.value));
        }
        return deepest + 1;
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = tamsel::core::parse_json(text);
    const auto secret = tamsel::core::parse_secret_json(text);
    FUZZ_REQUIRE(secret.has_value() == parsed.has_value(), "the two readers disagree on taking it");
    FUZZ_REQUIRE(!parsed || *secret == *parsed, "the two readers read different trees");
    if (!parsed) {
        FUZZ_REQUIRE(!parsed.error().message.empty(), "a refusal without a message");
        return 0;
    }
    FUZZ_REQUIRE(!text.starts_with("\xEF\xBB\xBF"), "a byte-order mark was accepted");
    FUZZ_REQUIRE(text.find('\0') == std::string_view::npos, "a NUL byte was accepted");

    const std::size_t levels = depth(*parsed);
    FUZZ_REQUIRE(levels <= tamsel::core::json_max_depth, "a tree deeper than the limit");
    FUZZ_REQUIRE(tamsel::core::parse_json(text, levels).has_value(), "its own depth was refused");
    if (levels > 0) {
        FUZZ_REQUIRE(!tamsel::core::parse_json(text, levels - 1).has_value(),
                     "one level beyond the limit was accepted");
    }

    const auto compact = tamsel::core::write_json_compact(*parsed);
    FUZZ_REQUIRE(compact.has_value(), "an accepted tree was not written (compact)");
    const auto reread = tamsel::core::parse_json(*compact);
    FUZZ_REQUIRE(reread.has_value(), "the compact text was refused");
    const auto again = tamsel::core::write_json_compact(*reread);
    FUZZ_REQUIRE(again.has_value() && *again == *compact,
                 "the compact text changed on a second pass");

    const auto file_form = tamsel::core::write_json_file_form(*parsed);
    FUZZ_REQUIRE(file_form.has_value(), "an accepted tree was not written (file form)");
    const auto from_file = tamsel::core::parse_json(*file_form);
    FUZZ_REQUIRE(from_file.has_value(), "the file form was refused");
    const auto file_compact = tamsel::core::write_json_compact(*from_file);
    FUZZ_REQUIRE(file_compact.has_value() && *file_compact == *compact,
                 "the file form reads back as another value");
    return 0;
}
