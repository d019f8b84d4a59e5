// Feeds arbitrary bytes to the JSON reader and every tree it accepts to the canonical (RFC 8785)
// writer. Asserts: every accepted tree is written; the text reads back as a tree of the same
// meaning (numbers as the nearest doubles, objects by their first member of each name, in any
// order) whose members are strictly ascending by UTF-16 code units at every depth; writing that
// tree again gives the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_reader.hpp"
#include "core/json_value.hpp"
#include "fuzz_support.hpp"
#include "manifest/canonical_json.hpp"

namespace {

using tamsel::core::JsonValue;
using Type = JsonValue::Type;

// The UTF-16 code units of valid UTF-8 text, decoded here rather than by the writer's own rule.
std::u16string utf16(std::string_view text) {
    std::u16string units;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t point = length == 1   ? lead
                         : length == 2 ? lead & 0x1Fu
                         : length == 3 ? lead & 0x0Fu
                                       : lead & 0x07u;
        for (std::size_t k = 1; k < length; ++k) {
            point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
        }
        if (point >= 0x10000) {
            point -= 0x10000;
            units.push_back(static_cast<char16_t>(0xD800 + (point >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + (point & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(point));
        }
        i += length;
    }
    return units;
}

bool is_number(Type type) {
    return type == Type::Unsigned || type == Type::Signed || type == Type::Double;
}

double number(const JsonValue& value) {
    switch (value.type()) {
        case Type::Unsigned:
            return static_cast<double>(value.as_unsigned());
        case Type::Signed:
            return static_cast<double>(value.as_signed());
        default:
            return value.as_double();
    }
}

const JsonValue* first_member(const JsonValue& object, const std::string& key) {
    for (const auto& member : object.as_object()) {
        if (member.key == key) return &member.value;
    }
    return nullptr;
}

std::size_t distinct_keys(const JsonValue& object) {
    std::vector<const std::string*> seen;
    for (const auto& member : object.as_object()) {
        bool again = false;
        for (const auto* key : seen) again = again || *key == member.key;
        if (!again) seen.push_back(&member.key);
    }
    return seen.size();
}

// The same JSON meaning; `written` is the tree read back from canonical text.
bool same_meaning(const JsonValue& original, const JsonValue& written) {
    if (is_number(original.type()) && is_number(written.type())) {
        return number(original) == number(written);  // -0 and 0 alike, as ECMAScript writes them
    }
    if (original.type() != written.type()) return false;
    switch (original.type()) {
        case Type::Null:
            return true;
        case Type::Bool:
            return original.as_bool() == written.as_bool();
        case Type::String:
            return original.as_string() == written.as_string();
        case Type::Array: {
            const auto& a = original.as_array();
            const auto& b = written.as_array();
            if (a.size() != b.size()) return false;
            for (std::size_t i = 0; i < a.size(); ++i) {
                if (!same_meaning(a[i], b[i])) return false;
            }
            return true;
        }
        case Type::Object: {
            if (distinct_keys(original) != written.as_object().size()) return false;
            for (const auto& member : written.as_object()) {
                const JsonValue* first = first_member(original, member.key);
                if (first == nullptr || !same_meaning(*first, member.value)) return false;
            }
            return true;
        }
        default:
            return false;
    }
}

bool members_ascending(const JsonValue& value) {
    if (value.is_array()) {
        for (const auto& item : value.as_array()) {
            if (!members_ascending(item)) return false;
        }
    }
    if (value.is_object()) {
        const auto& members = value.as_object();
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (i > 0 && !(utf16(members[i - 1].key) < utf16(members[i].key))) return false;
            if (!members_ascending(members[i].value)) return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = tamsel::core::parse_json(text);
    if (!parsed) return 0;

    const auto canonical = tamsel::manifest::write_canonical_json(*parsed);
    FUZZ_REQUIRE(canonical.has_value(), "an accepted tree was not written");
    const auto reread = tamsel::core::parse_json(*canonical);
    FUZZ_REQUIRE(reread.has_value(), "the canonical text was refused");
    FUZZ_REQUIRE(same_meaning(*parsed, *reread), "the canonical text means another value");
    FUZZ_REQUIRE(members_ascending(*reread), "members out of UTF-16 order");
    const auto again = tamsel::manifest::write_canonical_json(*reread);
    FUZZ_REQUIRE(again.has_value() && *again == *canonical,
                 "the canonical text changed on a second pass");
    return 0;
}
