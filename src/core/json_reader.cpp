#include "core/json_reader.hpp"

#include <cmath>
#include <cstring>
#include <exception>
#include <new>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

namespace tamsel::core {
namespace {

// Builds the tree from nlohmann's events. Containers under construction sit on a stack; a
// finished value is moved into its parent. The depth cap also bounds the recursion of every
// later walk over the tree (writers, mapping, destructors).
class TreeBuilder {
public:
    explicit TreeBuilder(std::size_t max_depth) : max_depth_(max_depth) {}

    using json = nlohmann::json;

    bool null() { return add(JsonValue(nullptr)); }
    bool boolean(bool value) { return add(JsonValue(value)); }
    bool number_integer(json::number_integer_t value) {
        return add(JsonValue(static_cast<std::int64_t>(value)));
    }
    bool number_unsigned(json::number_unsigned_t value) {
        return add(JsonValue(static_cast<std::uint64_t>(value)));
    }
    bool number_float(json::number_float_t value, const json::string_t&) {
        if (!std::isfinite(value)) return fail("number out of range");
        return add(JsonValue(static_cast<double>(value)));
    }
    bool string(json::string_t& value) { return add(JsonValue(std::move(value))); }
    bool binary(json::binary_t&) { return fail("binary values are not JSON"); }

    bool start_object(std::size_t) { return open(JsonValue(JsonObject{})); }
    bool key(json::string_t& key) {
        keys_.push_back(std::move(key));
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(JsonValue(JsonArray{})); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception& e) {
        // nlohmann's text reads "[json.exception.parse_error.N] parse error at line L, column C:
        // <what>; last read: '<token>'". Only <what> is kept: the position is given as a byte
        // offset, and the token is document text (part of a password, perhaps).
        std::string_view what = e.what();
        if (const auto end = what.find("] "); end != std::string_view::npos) {
            what.remove_prefix(end + 2);
        }
        if (what.starts_with("parse error")) {
            if (const auto end = what.find(": "); end != std::string_view::npos) {
                what.remove_prefix(end + 2);
            }
        }
        if (const auto token = what.find("; last read:"); token != std::string_view::npos) {
            what = what.substr(0, token);
        }
        if (error_.empty()) {
            error_ = "at byte " + std::to_string(position) + ": " + std::string(what);
        }
        return false;
    }

    JsonValue take_root() { return std::move(root_); }
    const std::string& error() const { return error_; }

private:
    bool open(JsonValue container) {
        if (open_.size() >= max_depth_) {
            return fail("nesting deeper than " + std::to_string(max_depth_));
        }
        open_.push_back(std::move(container));
        return true;
    }

    bool close() {
        JsonValue done = std::move(open_.back());
        open_.pop_back();
        return add(std::move(done));
    }

    bool add(JsonValue value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return true;
        }
        JsonValue& parent = open_.back();
        if (parent.is_array()) {
            parent.as_array().push_back(std::move(value));
        } else {
            parent.as_object().push_back(JsonMember{std::move(keys_.back()), std::move(value)});
            keys_.pop_back();
        }
        return true;
    }

    bool fail(std::string message) {
        if (error_.empty()) error_ = std::move(message);
        return false;
    }

    std::size_t max_depth_;
    std::vector<JsonValue> open_;
    std::vector<std::string> keys_;
    JsonValue root_;
    std::string error_;
};

}  // namespace

std::expected<JsonValue, JsonError> parse_json(std::string_view text, std::size_t max_depth) {
    // nlohmann skips a byte-order mark and stops at a NUL byte; both must be refusals here.
    if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(JsonError{"byte-order mark"});
    if (const void* nul = std::memchr(text.data(), '\0', text.size()); nul != nullptr) {
        const auto at = static_cast<const char*>(nul) - text.data();
        return std::unexpected(JsonError{"NUL byte at byte " + std::to_string(at)});
    }
    try {
        TreeBuilder builder(max_depth);
        const bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                                                  nlohmann::json::input_format_t::json, true);
        if (!ok) {
            return std::unexpected(
                JsonError{builder.error().empty() ? "invalid JSON" : builder.error()});
        }
        return builder.take_root();
    } catch (const std::bad_alloc&) {
        return std::unexpected(JsonError{"out of memory"});
    } catch (const std::exception& e) {
        return std::unexpected(JsonError{std::string("invalid JSON: ") + e.what()});
    }
}

}  // namespace tamsel::core
