#include "core/json_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <iterator>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "core/ascii.hpp"
#include "core/secret.hpp"
#include "core/utf8.hpp"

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

    // Ends the parse with `message`, unless an earlier error already did.
    bool fail(std::string message) {
        if (error_.empty()) error_ = std::move(message);
        return false;
    }

    // Zeros every string held so far: the values and keys of the open containers and the root.
    void wipe() noexcept {
        wipe_strings(root_);
        for (JsonValue& value : values_) wipe_strings(value);
        for (std::string& key : keys_) core::wipe(key);
    }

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
    // 64-digit digest would hold 121 bytes). The text is zeroed in the parser's buffer; the blocks
    // that buffer outgrew were freed by the library as they were, which is why documents that
    // hold secrets are read by SecretReader below, whose buffer never grows.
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

    std::size_t max_depth_;
    const JsonStreamedObject* streamed_;
    std::vector<Open> open_;
    std::vector<JsonValue> values_;
    std::vector<std::string> keys_;
    JsonValue root_;
    std::string error_;
};

// Whether a lexeme that does not fit a double is too large for one (rather than too small): its
// value is 0.d... times ten to the power k, with d its first non-zero digit, and only a positive
// k can be that large. Its significand is not zero, or it would have fitted.
bool too_large(std::string_view lexeme) {
    const auto digit = [&](std::size_t i) {
        return i < lexeme.size() && is_ascii_digit(lexeme[i]);
    };
    std::size_t i = lexeme.starts_with('-') ? 1 : 0;
    std::int64_t k = 0;
    bool significant = false;
    for (; digit(i); ++i) {
        significant = significant || lexeme[i] != '0';
        if (significant) ++k;
    }
    if (i < lexeme.size() && lexeme[i] == '.') {
        for (++i; digit(i) && !significant; ++i) {
            significant = lexeme[i] != '0';
            if (!significant) --k;
        }
        while (digit(i)) ++i;
    }
    if (i < lexeme.size()) {  // the exponent
        ++i;
        const bool negative = lexeme[i] == '-';
        if (lexeme[i] == '-' || lexeme[i] == '+') ++i;
        // Saturated: any exponent past a trillion is out of range either way.
        std::int64_t exponent = 0;
        for (; digit(i); ++i) {
            exponent = std::min<std::int64_t>(exponent * 10 + (lexeme[i] - '0'), 1'000'000'000'000);
        }
        k += negative ? -exponent : exponent;
    }
    return k > 0;
}

// The reader for documents that may hold secrets: the JSON grammar over the same events the
// library's parser gives TreeBuilder, so the depth cap and the tree are shared, and so are the
// checks parse_tree makes before either reads. Each string is decoded into one buffer reserved at
// the document's size (no string decodes longer than its text), so that buffer never grows; it is
// wiped when the reader goes. A message names the fault and its byte, never the text there.
class SecretReader {
public:
    SecretReader(std::string_view text, TreeBuilder& builder) : text_(text), builder_(builder) {
        buffer_.reserve(text.size());
    }
    SecretReader(const SecretReader&) = delete;
    SecretReader& operator=(const SecretReader&) = delete;
    ~SecretReader() { core::wipe(buffer_); }

    // One value with only white space around it.
    bool read() {
        // The open containers, innermost last (true for an object); the builder refuses one
        // that would open past its depth.
        std::vector<bool> open;
        skip_space();
        for (;;) {
            const Begun begun = begin_value(open);
            if (begun == Begun::Failed) return false;
            if (begun == Begun::Opened) continue;
            const Ended ended = end_value(open);
            if (ended != Ended::AnotherValue) return ended == Ended::Finished;
        }
    }

private:
    enum class Begun : std::uint8_t { Failed, Opened, Complete };
    enum class Ended : std::uint8_t { Failed, AnotherValue, Finished };

    // Reads a value's start: a whole scalar or empty container (Complete), or the opening of a
    // container whose first value (after its first key, in an object) comes next.
    Begun begin_value(std::vector<bool>& open) {
        const auto done = [](bool ok) { return ok ? Begun::Complete : Begun::Failed; };
        if (at_ == text_.size()) return done(refuse("unexpected end of input"));
        switch (text_[at_]) {
            case '{':
                ++at_;
                if (!builder_.start_object(no_size)) return Begun::Failed;
                skip_space();
                if (take('}')) return done(builder_.end_object());
                open.push_back(true);
                return member_key() ? Begun::Opened : Begun::Failed;
            case '[':
                ++at_;
                if (!builder_.start_array(no_size)) return Begun::Failed;
                skip_space();
                if (take(']')) return done(builder_.end_array());
                open.push_back(false);
                return Begun::Opened;
            case '"':
                return done(string() && builder_.string(buffer_));
            case 't':
                return done(literal("true") && builder_.boolean(true));
            case 'f':
                return done(literal("false") && builder_.boolean(false));
            case 'n':
                return done(literal("null") && builder_.null());
            default:
                return done(number());
        }
    }

    // After a value: closes the containers it ends, then finds a separator or the document's end.
    Ended end_value(std::vector<bool>& open) {
        for (;;) {
            skip_space();
            if (open.empty()) {
                if (at_ == text_.size()) return Ended::Finished;
                refuse("text after the value");
                return Ended::Failed;
            }
            const bool object = open.back();
            if (take(',')) {
                skip_space();
                return !object || member_key() ? Ended::AnotherValue : Ended::Failed;
            }
            if (!take(object ? '}' : ']')) {
                refuse(object ? "expected ',' or '}'" : "expected ',' or ']'");
                return Ended::Failed;
            }
            open.pop_back();
            if (!(object ? builder_.end_object() : builder_.end_array())) return Ended::Failed;
        }
    }

    // A key, its colon and the white space up to its value.
    bool member_key() {
        if (at_ == text_.size() || text_[at_] != '"') return refuse("expected a key");
        if (!string() || !builder_.key(buffer_)) return false;
        skip_space();
        if (!take(':')) return refuse("expected ':'");
        skip_space();
        return true;
    }

    // Decodes the string whose opening quote is at the reading position into the buffer.
    bool string() {
        const std::size_t start = at_++;
        buffer_.clear();
        for (;;) {
            if (at_ == text_.size()) return refuse("unterminated string");
            const auto c = static_cast<unsigned char>(text_[at_]);
            if (c == '"') break;
            if (c < 0x20) return refuse("control character in a string");
            if (c == '\\') {
                if (!escape()) return false;
            } else {
                buffer_.push_back(static_cast<char>(c));
                ++at_;
            }
        }
        ++at_;
        // An escape gives whole UTF-8 sequences, so the text is valid exactly when every run of
        // the document's own bytes in it is.
        if (!is_valid_utf8(buffer_)) {
            at_ = start;
            return refuse("invalid UTF-8 in a string");
        }
        return true;
    }

    bool escape() {
        // Each one-letter escape and the byte it stands for.
        static constexpr std::string_view letters = "\"\\/bfnrt";
        static constexpr std::string_view bytes = "\"\\/\b\f\n\r\t";
        ++at_;
        if (at_ == text_.size()) return refuse("unterminated string");
        const char c = text_[at_++];
        if (const auto one = letters.find(c); one != std::string_view::npos) {
            buffer_.push_back(bytes[one]);
            return true;
        }
        if (c == 'u') return unicode_escape();
        --at_;
        return refuse("invalid escape");
    }

    // After "\u": one code unit, or a high surrogate and the "\u" low surrogate it needs.
    bool unicode_escape() {
        auto unit = hex_unit();
        if (!unit) return false;
        char32_t code_point = *unit;
        if (code_point >= 0xDC00 && code_point <= 0xDFFF) return refuse("lone low surrogate");
        if (code_point >= 0xD800 && code_point <= 0xDBFF) {
            if (!text_.substr(at_).starts_with("\\u")) return refuse("lone high surrogate");
            at_ += 2;
            const auto low = hex_unit();
            if (!low) return false;
            if (*low < 0xDC00 || *low > 0xDFFF) return refuse("lone high surrogate");
            code_point = 0x10000 + ((code_point - 0xD800) << 10) + (*low - 0xDC00);
        }
        append_utf8(buffer_, code_point);
        return true;
    }

    std::optional<char32_t> hex_unit() {
        char32_t unit = 0;
        for (int i = 0; i < 4; ++i, ++at_) {
            const char c = at_ < text_.size() ? text_[at_] : '\0';
            if (!is_ascii_hex_digit(c)) {
                refuse("invalid \\u escape");
                return std::nullopt;
            }
            const char lower = ascii_lower(c);
            unit =
                unit * 16 + static_cast<char32_t>(is_ascii_digit(c) ? c - '0' : lower - 'a' + 10);
        }
        return unit;
    }

    // The number forms of the library's parser: an integer lexeme in 64 bits is unsigned, or
    // signed with a leading minus; any other number is a double, refused when too large for one
    // and zero when too small.
    bool number() {
        const std::size_t start = at_;
        take('-');
        if (!take('0')) {
            if (at_ == text_.size() || text_[at_] < '1' || text_[at_] > '9') {
                return refuse(at_ == start ? "invalid literal" : "invalid number");
            }
            skip_digits();
        }
        bool integer = true;
        if (take('.')) {
            integer = false;
            if (!skip_digits()) return refuse("invalid number");
        }
        if (take('e') || take('E')) {
            integer = false;
            if (!take('+')) take('-');
            if (!skip_digits()) return refuse("invalid number");
        }
        const std::string_view lexeme = text_.substr(start, at_ - start);
        const char* first = lexeme.data();
        const char* last = first + lexeme.size();
        if (integer && lexeme.starts_with('-')) {
            std::int64_t value = 0;
            if (std::from_chars(first, last, value).ec == std::errc{}) {
                return builder_.number_integer(value);
            }
        } else if (integer) {
            std::uint64_t value = 0;
            if (std::from_chars(first, last, value).ec == std::errc{}) {
                return builder_.number_unsigned(value);
            }
        }
        double value = 0;
        const auto converted = std::from_chars(first, last, value);
        if (converted.ec == std::errc::result_out_of_range) {
            if (too_large(lexeme)) {
                at_ = start;
                return refuse("number out of range");
            }
            value = lexeme.starts_with('-') ? -0.0 : 0.0;
        } else if (converted.ec != std::errc{} || converted.ptr != last) {
            return refuse("invalid number");
        }
        return builder_.number_float(value, no_text_);
    }

    bool literal(std::string_view word) {
        if (!text_.substr(at_).starts_with(word)) return refuse("invalid literal");
        at_ += word.size();
        return true;
    }

    // Whether any digit was skipped.
    bool skip_digits() {
        const std::size_t start = at_;
        while (at_ < text_.size() && is_ascii_digit(text_[at_])) ++at_;
        return at_ > start;
    }

    // JSON's white space: blank, tab, line feed and carriage return.
    void skip_space() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                      text_[at_] == '\n' || text_[at_] == '\r')) {
            ++at_;
        }
    }

    bool take(char c) {
        if (at_ == text_.size() || text_[at_] != c) return false;
        ++at_;
        return true;
    }

    bool refuse(std::string_view what) {
        return builder_.fail("at byte " + std::to_string(at_) + ": " + std::string(what));
    }

    // What the library's parser passes as a container's size when it does not know it.
    static constexpr std::size_t no_size = static_cast<std::size_t>(-1);

    std::string_view text_;
    TreeBuilder& builder_;
    std::size_t at_ = 0;
    std::string buffer_;
    const std::string no_text_;
};

enum class Reader : std::uint8_t { Library, Secret };

std::expected<JsonValue, JsonError> parse_tree(std::string_view text, std::size_t max_depth,
                                               const JsonStreamedObject* streamed, Reader reader) {
    // nlohmann skips a byte-order mark and stops at a NUL byte; both must be refusals here.
    if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(JsonError{"byte-order mark"});
    if (const void* nul = std::memchr(text.data(), '\0', text.size()); nul != nullptr) {
        const auto at = static_cast<const char*>(nul) - text.data();
        return std::unexpected(JsonError{"NUL byte at byte " + std::to_string(at)});
    }
    TreeBuilder builder(max_depth, streamed);
    // A refused document may have had a secret read before its fault: what was built goes zeroed
    // (after a success the builder holds nothing).
    struct WipeBuilt {
        TreeBuilder& builder;
        bool secret;
        ~WipeBuilt() {
            if (secret) builder.wipe();
        }
    } wipe_built{builder, reader == Reader::Secret};
    try {
        const bool ok = reader == Reader::Secret
                            ? SecretReader(text, builder).read()
                            : nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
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
    return parse_tree(text, max_depth, nullptr, Reader::Library);
}

std::expected<JsonValue, JsonError> parse_json(std::string_view text,
                                               const JsonStreamedObject& streamed,
                                               std::size_t max_depth) {
    return parse_tree(text, max_depth, &streamed, Reader::Library);
}

std::expected<JsonValue, JsonError> parse_secret_json(std::string_view text,
                                                      std::size_t max_depth) {
    return parse_tree(text, max_depth, nullptr, Reader::Secret);
}

void wipe_strings(JsonValue& value) noexcept {
    switch (value.type()) {
        case JsonValue::Type::String:
            wipe(value.as_string());
            break;
        case JsonValue::Type::Array:
            for (JsonValue& element : value.as_array()) wipe_strings(element);
            break;
        case JsonValue::Type::Object:
            for (JsonMember& member : value.as_object()) {
                wipe(member.key);
                wipe_strings(member.value);
            }
            break;
        default:
            break;
    }
}

}  // namespace tamsel::core
