// JSON text from a JsonValue tree or a mapped record: the compact form (command results, request
// bodies) and the two-space file form of settings.json.
//
// Both keep members in stored order (records: declaration order). Strings escape only the
// quotation mark, the backslash and bytes below 0x20 (as \b \f \n \r \t, else \u00xx in lower
// case); everything else, "/", 0x7F and UTF-8 included, is written as it is. Numbers: integers
// in decimal, doubles in the decimal form of core/json_number.hpp (180.0, 0.5, 1e16). A value that
// JSON cannot hold (a NaN or an infinity, a string that is not valid UTF-8) makes the whole write
// fail rather than give text that no strict reader accepts.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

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

// Where a writer's text goes: counted only (a first pass, to size the text), or appended to a
// string. The record writers below run twice over a value, once of each, so that the text is
// allocated once at its exact size: a state of 200,000 files would otherwise be copied at every
// doubling and keep up to twice its size, and a body holding a secret would leave copies behind.
class JsonText {
public:
    // Counts the text's bytes and keeps none of them.
    JsonText() = default;
    // Appends the text to `out`.
    explicit JsonText(std::string& out) : out_(&out) {}
    // The two passes of one write: the count keeps in `trees` each tree it had a codec make, and
    // the write takes them from there in the same order, so that no tree is made twice.
    explicit JsonText(std::vector<JsonValue>& trees) : trees_(&trees) {}
    JsonText(std::string& out, std::vector<JsonValue>& trees) : out_(&out), trees_(&trees) {}

    void put(char c) {
        ++size_;
        if (out_ != nullptr) out_->push_back(c);
    }
    void put(std::string_view text) {
        size_ += text.size();
        if (out_ != nullptr) out_->append(text);
    }
    // A quoted and escaped string; false, writing nothing, for text that is not UTF-8.
    bool string(std::string_view text);
    void integer(std::uint64_t value);
    void integer(std::int64_t value);
    // A double in the decimal form; false, writing nothing, for a NaN or an infinity.
    bool number(double value);
    // A whole tree in the compact form; the error says where it failed, as write_json_compact's.
    std::optional<JsonError> tree(const JsonValue& value);

    // The tree `make` gives, written: made here, or taken from the count before this write (and
    // let go once written).
    template <class Make>
    std::optional<JsonError> made_tree(Make&& make) {
        if (trees_ == nullptr) return tree(make());
        if (out_ == nullptr) {
            trees_->push_back(make());
            return tree(trees_->back());
        }
        if (next_tree_ >= trees_->size()) return tree(make());
        JsonValue made = std::move((*trees_)[next_tree_++]);
        return tree(made);
    }

    // The bytes counted or written so far.
    std::size_t size() const { return size_; }

private:
    std::string* out_ = nullptr;
    std::vector<JsonValue>* trees_ = nullptr;
    std::size_t next_tree_ = 0;
    std::size_t size_ = 0;
};

// No white space at all.
std::expected<std::string, JsonError> write_json_compact(const JsonValue& value);

// Each member or element on its own line, indented two blanks per level, "key": value; an empty
// array is [] and an empty object {}; lines end with a line feed, none after the last line.
std::expected<std::string, JsonError> write_json_file_form(const JsonValue& value);

// A type with a codec may also write its compact text itself, with no tree in between:
//
//     static std::optional<JsonError> write_text(JsonText& out, const T& value);
//
// giving exactly the text of write_json_compact(JsonCodec<T>::write(value)) and the same error.
// A codec without it has its tree written.
template <class T>
concept JsonTextCodecType = JsonCodecType<T> && requires(JsonText& out, const T& value) {
    { JsonCodec<T>::write_text(out, value) } -> std::same_as<std::optional<JsonError>>;
};

namespace detail {

JsonError invalid_utf8_text();
JsonError non_finite_number();

template <class T>
std::optional<JsonError> write_text(JsonText& out, const T& value);

}  // namespace detail

// A map from text to mapped values as one object, members in the map's order, for a codec's
// write_text: the text and the errors (each under its member's key) of the object of
// JsonMember{key, to_json(value)} in that order, without the object.
template <class Map>
std::optional<JsonError> write_members_text(JsonText& out, const Map& members) {
    out.put('{');
    bool first = true;
    for (const auto& [key, value] : members) {
        if (!first) out.put(',');
        first = false;
        if (!out.string(key)) return detail::under_key(detail::invalid_utf8_text(), key);
        out.put(':');
        if (auto error = detail::write_text(out, value)) {
            return detail::under_key(std::move(*error), key);
        }
    }
    out.put('}');
    return std::nullopt;
}

namespace detail {

// The compact text of a value, as write_json_compact(to_json(value)) gives it, without the tree.
template <class T>
std::optional<JsonError> write_text(JsonText& out, const T& value) {
    if constexpr (JsonTextCodecType<T>) {
        return JsonCodec<T>::write_text(out, value);
    } else if constexpr (JsonCodecType<T>) {
        return out.made_tree([&] { return JsonCodec<T>::write(value); });
    } else if constexpr (JsonRecordType<T>) {
        static_assert(field_names_distinct<T>(), "JsonRecord: two fields share a name");
        std::optional<JsonError> error;
        out.put('{');
        // Stops at the first field that fails, as the tree's writer does.
        each_field<T>([&](auto index) {
            constexpr std::size_t i = decltype(index)::value;
            const auto& field = std::get<i>(JsonRecord<T>::fields);
            if (i > 0) out.put(',');
            // Field names are the record's own ASCII identifiers.
            (void)out.string(field.name);
            out.put(':');
            if (auto failed = write_text(out, value.*field.member)) {
                error = under_key(std::move(*failed), field.name);
                return false;
            }
            return true;
        });
        if (error) return error;
        out.put('}');
        return std::nullopt;
    } else if constexpr (JsonEnumType<T>) {
        static_assert(enum_names_distinct<T>(), "JsonEnum: repeated value or name");
        for (const auto& [known, name] : JsonEnum<T>::values) {
            if (known == value) {
                (void)out.string(name);
                return std::nullopt;
            }
        }
        // A value missing from the table: null, which every reader of the field refuses.
        out.put("null");
        return std::nullopt;
    } else if constexpr (JsonIntegerType<T>) {
        if constexpr (std::is_signed_v<T>) {
            if (value < 0) {
                out.integer(static_cast<std::int64_t>(value));
                return std::nullopt;
            }
        }
        out.integer(static_cast<std::uint64_t>(value));
        return std::nullopt;
    } else if constexpr (std::same_as<T, bool>) {
        out.put(value ? std::string_view("true") : std::string_view("false"));
        return std::nullopt;
    } else if constexpr (std::same_as<T, double>) {
        if (!out.number(value)) return non_finite_number();
        return std::nullopt;
    } else if constexpr (std::same_as<T, std::string>) {
        if (!out.string(value)) return invalid_utf8_text();
        return std::nullopt;
    } else if constexpr (std::same_as<T, JsonValue>) {
        return out.tree(value);
    } else if constexpr (IsOptional<T>::value) {
        if (!value) {
            out.put("null");
            return std::nullopt;
        }
        return write_text(out, *value);
    } else if constexpr (IsVector<T>::value) {
        out.put('[');
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (i > 0) out.put(',');
            if (auto error = write_text(out, value[i])) return under_index(std::move(*error), i);
        }
        out.put(']');
        return std::nullopt;
    } else {
        static_assert(JsonMappable<T>, "no JSON mapping for this type");
    }
}

}  // namespace detail

// The compact text of a record or any mapped value, the same as write_json_compact(to_json(value))
// gives, written straight from the value (no tree) at the end of `out`, which grows once: by the
// text's exact size and `room_after` bytes more, for what the caller appends next. On an error
// `out` holds what it held.
template <JsonMappable T>
requires(!std::same_as<T, JsonValue>) std::optional<JsonError> append_json_compact(
    std::string& out, const T& value, std::size_t room_after = 0) {
    std::vector<JsonValue> trees;
    JsonText counted(trees);
    if (auto error = detail::write_text(counted, value)) return error;
    out.reserve(out.size() + counted.size() + room_after);
    JsonText text(out, trees);
    const std::size_t before = out.size();
    if (auto error = detail::write_text(text, value)) {
        out.resize(before);
        return error;
    }
    return std::nullopt;
}

// The same text as a string of its own, of its exact size.
template <JsonMappable T>
requires(!std::same_as<T, JsonValue>) std::expected<std::string, JsonError> write_json_compact(
    const T& value) {
    std::string text;
    if (auto error = append_json_compact(text, value)) return std::unexpected(std::move(*error));
    return text;
}

template <JsonMappable T>
requires(!std::same_as<T, JsonValue>) std::expected<std::string, JsonError> write_json_file_form(
    const T& value) {
    return write_json_file_form(to_json(value));
}

}  // namespace tamsel::core
