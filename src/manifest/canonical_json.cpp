#include "manifest/canonical_json.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/json_number.hpp"
#include "core/utf8.hpp"

namespace tamsel::manifest {
namespace {

using Result = CanonicalJsonFormatter::Result;

std::unexpected<CanonicalJsonError> invalid_data(std::string_view message) {
    return std::unexpected(
        CanonicalJsonError{CanonicalJsonErrorKind::InvalidData, std::string(message)});
}

constexpr std::string_view invalid_utf8 = "Invalid UTF8 sequence";

bool is_ascii(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool is_utf8(std::string_view text) {
    const auto first_non_ascii =
        std::ranges::find_if(text, [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    const auto offset = static_cast<std::size_t>(first_non_ascii - text.begin());
    return offset == text.size() || core::is_valid_utf8(text.substr(offset));
}

std::optional<unsigned> hex_digit(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    return std::nullopt;
}

std::optional<char32_t> read_u_escape(std::string_view text, std::size_t& i) {
    // text[i] is the 'u' of "\uXXXX"
    if (text.size() - i < 5) return std::nullopt;
    char32_t unit = 0;
    for (std::size_t k = 1; k <= 4; ++k) {
        const auto digit = hex_digit(text[i + k]);
        if (!digit) return std::nullopt;
        unit = (unit << 4) | *digit;
    }
    i += 5;
    return unit;
}

// Reads a name text back as one JSON string and gives its UTF-16 code units. The formatter wrote
// the text itself, but a caller driving it out of order may have captured something else (a
// number, two strings), so the whole JSON string grammar is checked.
std::optional<std::u16string> read_back_sort_key(std::string_view text) {
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::nullopt;
    const std::string_view inner = text.substr(1, text.size() - 2);
    const auto is_raw_forbidden = [](char c) {
        return c == '"' || static_cast<unsigned char>(c) < 0x20;
    };
    if (inner.find('\\') == std::string_view::npos) {
        if (std::ranges::any_of(inner, is_raw_forbidden)) return std::nullopt;
        if (is_ascii(inner)) return std::u16string(inner.begin(), inner.end());
        return core::utf8_to_utf16(inner);
    }

    std::string unescaped;
    unescaped.reserve(inner.size());
    for (std::size_t i = 0; i < inner.size();) {
        const char c = inner[i];
        if (is_raw_forbidden(c)) return std::nullopt;
        if (c != '\\') {
            unescaped.push_back(c);
            ++i;
            continue;
        }
        if (++i == inner.size()) return std::nullopt;
        switch (inner[i]) {
            case '"':
                unescaped.push_back('"');
                break;
            case '\\':
                unescaped.push_back('\\');
                break;
            case '/':
                unescaped.push_back('/');
                break;
            case 'b':
                unescaped.push_back('\b');
                break;
            case 'f':
                unescaped.push_back('\f');
                break;
            case 'n':
                unescaped.push_back('\n');
                break;
            case 'r':
                unescaped.push_back('\r');
                break;
            case 't':
                unescaped.push_back('\t');
                break;
            case 'u': {
                auto unit = read_u_escape(inner, i);
                if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF)) return std::nullopt;
                char32_t code_point = *unit;
                if (*unit >= 0xD800 && *unit <= 0xDBFF) {
                    if (i + 1 >= inner.size() || inner[i] != '\\' || inner[i + 1] != 'u')
                        return std::nullopt;
                    ++i;
                    const auto low = read_u_escape(inner, i);
                    if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
                    code_point = 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
                }
                core::append_utf8(unescaped, code_point);
                continue;  // i already past the escape
            }
            default:
                return std::nullopt;
        }
        ++i;
    }
    return core::utf8_to_utf16(unescaped);
}

// Escape for each byte that needs one; empty for bytes written as they are.
constexpr std::string_view escape_for(unsigned char byte) {
    switch (byte) {
        case '"':
            return "\\\"";
        case '\\':
            return "\\\\";
        case '\b':
            return "\\b";
        case '\t':
            return "\\t";
        case '\n':
            return "\\n";
        case '\f':
            return "\\f";
        case '\r':
            return "\\r";
        default:
            return {};
    }
}

void append_escaped(std::string& out, std::string_view text) {
    constexpr std::string_view hex = "0123456789abcdef";
    out.push_back('"');
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
        out.append(text.substr(run_start, i - run_start));
        run_start = i + 1;
        if (const auto short_form = escape_for(byte); !short_form.empty()) {
            out.append(short_form);
        } else {
            out.append("\\u00");
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 0x0F]);
        }
    }
    out.append(text.substr(run_start));
    out.push_back('"');
}

// A byte text held as a list of pieces. A nested value's text moves into its enclosing member
// instead of being copied again at every level, and no buffer grows to the document's size until
// the output is taken.
class Text {
public:
    std::size_t size() const { return full_size_ + tail_.size(); }

    // The piece to append to, about to receive some `n` more bytes.
    std::string& tail_for(std::size_t n) {
        if (!tail_.empty() && tail_.size() + n > piece_limit) {
            full_size_ += tail_.size();
            pieces_.push_back(std::exchange(tail_, std::string()));
            tail_.reserve(piece_limit);
        }
        return tail_;
    }

    void append(std::string_view bytes) { tail_for(bytes.size()).append(bytes); }

    void append(Text&& other) {
        if (other.pieces_.empty() && other.tail_.size() <= copy_limit) {
            append(std::string_view(other.tail_));
            return;
        }
        if (!tail_.empty()) {
            full_size_ += tail_.size();
            pieces_.push_back(std::move(tail_));
        }
        full_size_ += other.full_size_;
        std::ranges::move(other.pieces_, std::back_inserter(pieces_));
        tail_ = std::move(other.tail_);
        other = Text();
    }

    std::string flatten() const {
        std::string out;
        out.reserve(size());
        for (const auto& piece : pieces_) out.append(piece);
        out.append(tail_);
        return out;
    }

    std::string take() {
        std::string out = pieces_.empty() ? std::move(tail_) : flatten();
        *this = Text();
        return out;
    }

private:
    static constexpr std::size_t piece_limit = 64 * 1024;
    static constexpr std::size_t copy_limit = 4 * 1024;  // smaller texts are copied, not moved

    std::vector<std::string> pieces_;  // full pieces, in order, before the tail
    std::size_t full_size_ = 0;
    std::string tail_;
};

struct Member {
    std::u16string sort_key;
    std::string name_text;  // the quoted, escaped name as written
    Text value_text;        // the value as written
};

struct OpenObject {
    std::vector<Member> members;  // in arrival order
    bool ascending = true;        // arrival order is already the sorted order
};

Result write_value(CanonicalJsonFormatter& f, const core::JsonValue& value);

Result write_members(CanonicalJsonFormatter& f, const core::JsonObject& members) {
    for (const auto& member : members) {
        if (auto r = f.begin_object_key(); !r) return r;
        if (auto r = f.write_string(member.key); !r) return r;
        if (auto r = f.end_object_key(); !r) return r;
        if (auto r = f.begin_object_value(); !r) return r;
        if (auto r = write_value(f, member.value); !r) return r;
        if (auto r = f.end_object_value(); !r) return r;
    }
    return {};
}

Result write_value(CanonicalJsonFormatter& f, const core::JsonValue& value) {
    using Type = core::JsonValue::Type;
    switch (value.type()) {
        case Type::Null:
            return f.write_null();
        case Type::Bool:
            return f.write_bool(value.as_bool());
        // Integers become the nearest double (ties to even), as every JSON number is read.
        case Type::Unsigned:
            return f.write_f64(static_cast<double>(value.as_unsigned()));
        case Type::Signed:
            return f.write_f64(static_cast<double>(value.as_signed()));
        case Type::Double:
            return f.write_f64(value.as_double());
        case Type::String:
            return f.write_string(value.as_string());
        case Type::Array: {
            if (auto r = f.begin_array(); !r) return r;
            bool first = true;
            for (const auto& element : value.as_array()) {
                if (auto r = f.begin_array_value(first); !r) return r;
                if (auto r = write_value(f, element); !r) return r;
                first = false;
            }
            return f.end_array();
        }
        case Type::Object: {
            if (auto r = f.start_object(); !r) return r;
            if (auto r = write_members(f, value.as_object()); !r) return r;
            return f.end_object();
        }
    }
    return invalid_data("unknown JSON value type");
}

}  // namespace

struct CanonicalJsonFormatter::State {
    // Frames are kept when their object ends, so their member lists are reused.
    std::vector<OpenObject> open_objects;
    std::size_t open_count = 0;
    std::vector<std::string> finished_names;
    std::vector<Text> captures;
    Text output;

    // The innermost capture buffer, or the output when no member name or value is being written.
    Text& sink() { return captures.empty() ? output : captures.back(); }
};

CanonicalJsonFormatter::CanonicalJsonFormatter() : state_(std::make_unique<State>()) {
    state_->output.tail_for(128).reserve(128);
}
CanonicalJsonFormatter::~CanonicalJsonFormatter() = default;
CanonicalJsonFormatter::CanonicalJsonFormatter(CanonicalJsonFormatter&&) noexcept = default;
CanonicalJsonFormatter& CanonicalJsonFormatter::operator=(CanonicalJsonFormatter&&) noexcept =
    default;

std::string CanonicalJsonFormatter::output() const {
    return state_->output.flatten();
}
std::string CanonicalJsonFormatter::take_output() {
    return state_->output.take();
}

Result CanonicalJsonFormatter::start_object() {
    auto& s = *state_;
    if (s.open_count == s.open_objects.size()) s.open_objects.emplace_back();
    OpenObject& object = s.open_objects[s.open_count++];
    object.members.clear();
    object.ascending = true;
    return {};
}

Result CanonicalJsonFormatter::begin_object_key() {
    state_->captures.emplace_back();
    return {};
}

Result CanonicalJsonFormatter::end_object_key() {
    auto& s = *state_;
    if (s.captures.empty()) return invalid_data("end_object_key called before begin_object_key");
    s.finished_names.push_back(s.captures.back().take());
    s.captures.pop_back();
    return {};
}

Result CanonicalJsonFormatter::begin_object_value() {
    state_->captures.emplace_back();
    return {};
}

Result CanonicalJsonFormatter::end_object_value() {
    auto& s = *state_;
    if (s.captures.empty())
        return invalid_data("end_object_value called before begin_object_value");
    Text value_text = std::move(s.captures.back());
    s.captures.pop_back();
    if (s.finished_names.empty())
        return invalid_data("end_object_value called before end_object_key");
    std::string name_text = std::move(s.finished_names.back());
    s.finished_names.pop_back();
    if (s.open_count == 0) return invalid_data("end_object_value called before start_object");
    auto sort_key = read_back_sort_key(name_text);
    if (!sort_key) return invalid_data(invalid_utf8);

    OpenObject& object = s.open_objects[s.open_count - 1];
    if (!object.members.empty() && object.ascending) {
        const std::u16string& last = object.members.back().sort_key;
        if (*sort_key == last) return {};  // a repeated name: the first member stays
        if (*sort_key < last) object.ascending = false;
    }
    object.members.push_back(
        Member{std::move(*sort_key), std::move(name_text), std::move(value_text)});
    return {};
}

Result CanonicalJsonFormatter::end_object() {
    auto& s = *state_;
    if (s.open_count == 0) return invalid_data("end_object called before start_object");
    OpenObject& object = s.open_objects[--s.open_count];
    auto& members = object.members;
    // Stable, so that among equal names the first to arrive leads its run and is the one kept.
    if (!object.ascending) std::ranges::stable_sort(members, {}, &Member::sort_key);

    Text& out = s.sink();
    out.append("{");
    const std::u16string* previous = nullptr;
    for (auto& m : members) {
        if (previous != nullptr && *previous == m.sort_key) continue;
        if (previous != nullptr) out.append(",");
        out.tail_for(m.name_text.size() + 1).append(m.name_text).push_back(':');
        out.append(std::move(m.value_text));
        previous = &m.sort_key;
    }
    out.append("}");
    members.clear();
    return {};
}

Result CanonicalJsonFormatter::begin_array() {
    state_->sink().append("[");
    return {};
}

Result CanonicalJsonFormatter::begin_array_value(bool first) {
    if (!first) state_->sink().append(",");
    return {};
}

Result CanonicalJsonFormatter::end_array() {
    state_->sink().append("]");
    return {};
}

Result CanonicalJsonFormatter::write_null() {
    state_->sink().append("null");
    return {};
}

Result CanonicalJsonFormatter::write_bool(bool value) {
    state_->sink().append(value ? "true" : "false");
    return {};
}

Result CanonicalJsonFormatter::write_f64(double value) {
    if (!core::append_ecmascript_number(state_->sink().tail_for(32), value)) {
        return std::unexpected(CanonicalJsonError{CanonicalJsonErrorKind::InvalidInput,
                                                  "NaN and +/-Infinity are not permitted in JSON"});
    }
    return {};
}

Result CanonicalJsonFormatter::write_string(std::string_view utf8) {
    // The output must be UTF-8 text; a tree built by hand could hold any bytes.
    if (!is_utf8(utf8)) return invalid_data(invalid_utf8);
    append_escaped(state_->sink().tail_for(utf8.size() + 2), utf8);
    return {};
}

std::expected<std::string, CanonicalJsonError> write_canonical_json(const core::JsonValue& value) {
    CanonicalJsonFormatter formatter;
    if (auto r = write_value(formatter, value); !r) return std::unexpected(std::move(r.error()));
    return formatter.take_output();
}

}  // namespace tamsel::manifest
