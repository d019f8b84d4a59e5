#include "core/json_reader.hpp"

#include <cmath>
#include <cstring>
#include <exception>
#include <iterator>
#include <new>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "core/secret.hpp"

namespace tamsel::core {
namespace {

// Builds the tree from nlohmann's events. The values of every open container wait on one stack in
// document order; when a container closes, its values leave the top of the stack for a vector of
// exactly their number. A manifest of 200,000 entries thus holds no vector grown by doubling (an
// entry's six values would take room for eight) and moves nothing at each growth. The depth cap
// also bounds the recursion of every later walk over the tree (writers, mapping, destructors).
class TreeBuilder {
public:
    TreeBuilder(std::size_t max_depth, const JsonStreamedObject* streamed)
        : max_depth_(max_depth), streamed_(streamed) {}

    using json = nlohmann::json;

    bool null() { return add(nullptr); }
    bool boolean(bool value) { return add(value); }
    bool number_integer(json::number_integer_t value) {
        return add(static_cast<std::int64_t>(value));
    }
    bool number_unsigned(json::number_unsigned_t value) {
        return add(static_cast<std::uint64_t>(value));
    }
    bool number_float(json::number_float_t value, const json::string_t&) {
        if (!std::isfinite(value)) return fail("number out of range");
        return add(static_cast<double>(value));
    }
    bool string(json::string_t& value) { return add(taken(value)); }
    bool binary(json::binary_t&) { return fail("binary values are not JSON"); }

    bool start_object(std::size_t) { return open(true); }
    bool key(json::string_t& key) {
        keys_.push_back(taken(key));
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(false); }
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
    // An open container: whether it is an object, whether its members go to the streamed
    // object's taker, and where its values (and an object's keys) start on the stacks.
    struct Open {
        bool object;
        bool streamed;
        std::size_t first_value;
        std::size_t first_key;
    };

    // The parser's text as a string of its own size. The parser builds each string in one buffer
    // that grows by doubling; taking that buffer over would keep its spare room in the tree (a
    // 64-digit digest would hold 121 bytes). The bytes left in the parser's buffer are zeroed,
    // so a secret read from a document is held only by the tree, as when the buffer was taken.
    static std::string taken(json::string_t& text) {
        std::string copy(text);
        secure_zero(text.data(), text.size());
        text.clear();
        return copy;
    }

    bool open(bool object) {
        if (open_.size() >= max_depth_) {
            return fail("nesting deeper than " + std::to_string(max_depth_));
        }
        open_.push_back(Open{object, object && is_streamed(), values_.size(), keys_.size()});
        return true;
    }

    // Whether the object opening now is the streamed one: a direct value of the root, at the
    // streamed key of an object or at the streamed index of an array.
    bool is_streamed() const {
        if (streamed_ == nullptr || open_.size() != 1) return false;
        const Open& root = open_.front();
        if (root.object) return keys_.size() > root.first_key && keys_.back() == streamed_->key;
        return values_.size() - root.first_value == streamed_->index;
    }

    bool close() {
        const Open done = open_.back();
        open_.pop_back();
        if (done.object) return add(take_members(done));
        return add(take_elements(done));
    }

    // The values of a closing array, off the top of the stack.
    JsonArray take_elements(const Open& done) {
        const auto first = values_.begin() + static_cast<std::ptrdiff_t>(done.first_value);
        JsonArray elements(std::make_move_iterator(first), std::make_move_iterator(values_.end()));
        values_.erase(first, values_.end());
        return elements;
    }

    // The members of a closing object: every key was followed by its value, so the two stacks
    // hold as many of each above the object's start.
    JsonObject take_members(const Open& done) {
        const std::size_t count = values_.size() - done.first_value;
        JsonObject members;
        members.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            members.push_back(JsonMember{std::move(keys_[done.first_key + i]),
                                         std::move(values_[done.first_value + i])});
        }
        keys_.resize(done.first_key);
        values_.resize(done.first_value);
        return members;
    }

    // Each value is made in its place (on the stack, or as the root) from what the event gave.
    template <class Value>
    bool add(Value&& value) {
        if (open_.empty()) {
            root_ = JsonValue(std::forward<Value>(value));
        } else if (open_.back().streamed) {
            // A member of the streamed object leaves at once, with the key read before it.
            JsonMember member{std::move(keys_.back()), JsonValue(std::forward<Value>(value))};
            keys_.pop_back();
            if (auto refused = streamed_->take(std::move(member))) {
                return fail(std::move(refused->message));
            }
        } else {
            values_.emplace_back(std::forward<Value>(value));
        }
        return true;
    }

    bool fail(std::string message) {
        if (error_.empty()) error_ = std::move(message);
        return false;
    }

    std::size_t max_depth_;
    const JsonStreamedObject* streamed_;
    std::vector<Open> open_;
    std::vector<JsonValue> values_;
    std::vector<std::string> keys_;
    JsonValue root_;
    std::string error_;
};

std::expected<JsonValue, JsonError> parse_tree(std::string_view text, std::size_t max_depth,
                                               const JsonStreamedObject* streamed) {
    // nlohmann skips a byte-order mark and stops at a NUL byte; both must be refusals here.
    if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(JsonError{"byte-order mark"});
    if (const void* nul = std::memchr(text.data(), '\0', text.size()); nul != nullptr) {
        const auto at = static_cast<const char*>(nul) - text.data();
        return std::unexpected(JsonError{"NUL byte at byte " + std::to_string(at)});
    }
    try {
        TreeBuilder builder(max_depth, streamed);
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

}  // namespace

std::expected<JsonValue, JsonError> parse_json(std::string_view text, std::size_t max_depth) {
    return parse_tree(text, max_depth, nullptr);
}

std::expected<JsonValue, JsonError> parse_json(std::string_view text,
                                               const JsonStreamedObject& streamed,
                                               std::size_t max_depth) {
    return parse_tree(text, max_depth, &streamed);
}

}  // namespace tamsel::core
