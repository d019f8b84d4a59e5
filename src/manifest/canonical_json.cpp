#include "manifest/canonical_json.hpp"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

#include "core/json_number.hpp"
#include "core/json_writer.hpp"
#include "core/utf8.hpp"

namespace tamsel::manifest {
namespace {

using core::JsonMember;
using core::JsonValue;

// A byte's weight where two valid UTF-8 texts first differ, such that comparing weights orders
// the texts by their UTF-16 code units. UTF-8 byte order is code-point order; UTF-16 differs from
// it only in putting U+E000..U+FFFF (lead bytes EE and EF) after the supplementary planes (lead
// bytes F0..F4, surrogates D800..DBFF). Both texts share every byte before the difference, so both
// stand at the same position within a character there: lifting those two lead bytes above F4 is
// all it takes, with no conversion.
constexpr unsigned utf16_weight(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == 0xEE || byte == 0xEF ? byte + 0x10u : byte;
}

// Three-way order of two valid UTF-8 names by their UTF-16 code units.
int utf16_compare(std::string_view a, std::string_view b) {
    const std::size_t common = std::min(a.size(), b.size());
    const auto [at_a, at_b] = std::mismatch(a.begin(), a.begin() + common, b.begin());
    if (at_a == a.begin() + common) {
        return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
    }
    return utf16_weight(*at_a) < utf16_weight(*at_b) ? -1 : 1;
}

// An upper bound of a value's canonical size, so the output is allocated once: a document of
// tens of megabytes would otherwise be copied at every doubling. Strings are exact, numbers at
// most 24 bytes ("-1.2345678901234567e-308").
std::size_t size_bound(const JsonValue& value) {
    using Type = JsonValue::Type;
    switch (value.type()) {
        case Type::Null:
        case Type::Bool:
            return 5;
        case Type::Unsigned:
        case Type::Signed:
        case Type::Double:
            return 24;
        case Type::String:
            return core::json_string_size(value.as_string());
        case Type::Array: {
            std::size_t size = 2;
            for (const auto& element : value.as_array()) size += 1 + size_bound(element);
            return size;
        }
        case Type::Object: {
            std::size_t size = 2;
            for (const auto& member : value.as_object()) {
                size += 2 + core::json_string_size(member.key) + size_bound(member.value);
            }
            return size;
        }
    }
    return 0;
}

// Text written by a comparing writer is held until about this much has gathered, then compared
// with the expected text and dropped.
constexpr std::size_t compared_piece = 64 * 1024;

class CanonicalWriter {
public:
    // Writes the whole text, allocated once.
    explicit CanonicalWriter(std::size_t size_hint) { out_.reserve(size_hint); }
    // Compares the text with `expected` piece by piece as it is written, keeping only a piece.
    explicit CanonicalWriter(std::string_view expected) : comparing_(true), expected_(expected) {
        out_.reserve(2 * compared_piece);
    }

    std::optional<CanonicalJsonError> write(const JsonValue& value, std::size_t depth) {
        if (comparing_ && out_.size() >= compared_piece) compare_piece();
        using Type = JsonValue::Type;
        switch (value.type()) {
            case Type::Null:
                out_ += "null";
                return std::nullopt;
            case Type::Bool:
                out_ += value.as_bool() ? "true" : "false";
                return std::nullopt;
            // Integers become the nearest double (ties to even), as every JSON number is read.
            case Type::Unsigned:
                return write_number(static_cast<double>(value.as_unsigned()));
            case Type::Signed:
                return write_number(static_cast<double>(value.as_signed()));
            case Type::Double:
                return write_number(value.as_double());
            case Type::String:
                return write_string(value.as_string());
            case Type::Array: {
                out_ += '[';
                bool first = true;
                for (const auto& element : value.as_array()) {
                    if (!first) out_ += ',';
                    first = false;
                    if (auto error = write(element, depth + 1)) return error;
                }
                out_ += ']';
                return std::nullopt;
            }
            case Type::Object:
                return write_object(value.as_object(), depth);
        }
        return invalid_data("unknown JSON value type");
    }

    std::string take() { return std::move(out_); }

    // Whether the text written equals the expected text (a comparing writer only).
    bool matches() {
        compare_piece();
        return matches_ && compared_ == expected_.size();
    }

private:
    static CanonicalJsonError invalid_data(std::string_view message) {
        return CanonicalJsonError{CanonicalJsonErrorKind::InvalidData, std::string(message)};
    }
    static CanonicalJsonError invalid_utf8() { return invalid_data("Invalid UTF8 sequence"); }

    std::optional<CanonicalJsonError> write_number(double value) {
        if (!core::append_ecmascript_number(out_, value)) {
            return CanonicalJsonError{CanonicalJsonErrorKind::InvalidInput,
                                      "NaN and +/-Infinity are not permitted in JSON"};
        }
        return std::nullopt;
    }

    std::optional<CanonicalJsonError> write_string(std::string_view text) {
        // The output must be UTF-8 text; a tree built by hand could hold any bytes.
        if (!core::is_valid_utf8(text)) return invalid_utf8();
        core::append_json_string(out_, text);
        return std::nullopt;
    }

    std::optional<CanonicalJsonError> write_member(const JsonMember& member, std::size_t depth) {
        core::append_json_string(out_, member.key);
        out_ += ':';
        return write(member.value, depth + 1);
    }

    std::optional<CanonicalJsonError> write_object(const core::JsonObject& members,
                                                   std::size_t depth) {
        // Names are checked first: the order below is only defined on UTF-8 text.
        bool ascending = true;
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (!core::is_valid_utf8(members[i].key)) return invalid_utf8();
            if (i > 0 && ascending) {
                ascending = utf16_compare(members[i - 1].key, members[i].key) < 0;
            }
        }
        out_ += '{';
        if (ascending) {
            // The usual case for a document that is already canonical: no sort, no copy.
            for (std::size_t i = 0; i < members.size(); ++i) {
                if (i > 0) out_ += ',';
                if (auto error = write_member(members[i], depth)) return error;
            }
        } else {
            // One scratch list per depth, so nested objects do not allocate again and again; a
            // deque, so the lists of outer objects stay in place while inner ones are added.
            if (order_.size() <= depth) order_.resize(depth + 1);
            auto& order = order_[depth];
            order.clear();
            for (const auto& member : members) order.push_back(&member);
            // Stable, so among equal names the first in the document leads and is the one kept.
            std::ranges::stable_sort(order, [](const JsonMember* a, const JsonMember* b) {
                return utf16_compare(a->key, b->key) < 0;
            });
            const JsonMember* previous = nullptr;
            for (const JsonMember* member : order) {
                if (previous != nullptr && previous->key == member->key) continue;
                if (previous != nullptr) out_ += ',';
                previous = member;
                if (auto error = write_member(*member, depth)) return error;
            }
        }
        out_ += '}';
        return std::nullopt;
    }

    // Once the text differs, the rest is still written (and dropped): a value that cannot be
    // written is an error whether or not the text matched up to it.
    void compare_piece() {
        if (matches_) {
            matches_ = expected_.size() - compared_ >= out_.size() &&
                       expected_.substr(compared_, out_.size()) == out_;
        }
        if (matches_) compared_ += out_.size();
        out_.clear();
    }

    std::string out_;
    std::deque<std::vector<const JsonMember*>> order_;
    bool comparing_ = false;
    std::string_view expected_;
    std::size_t compared_ = 0;
    bool matches_ = true;
};

}  // namespace

std::expected<std::string, CanonicalJsonError> write_canonical_json(const core::JsonValue& value) {
    CanonicalWriter writer(size_bound(value));
    if (auto error = writer.write(value, 0)) return std::unexpected(std::move(*error));
    return writer.take();
}

std::expected<bool, CanonicalJsonError> is_canonical_json(const core::JsonValue& value,
                                                          std::string_view text) {
    CanonicalWriter writer(text);
    if (auto error = writer.write(value, 0)) return std::unexpected(std::move(*error));
    return writer.matches();
}

}  // namespace tamsel::manifest
