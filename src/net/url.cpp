/*
 * Parses address text into a Url for http, https, ws, wss and ftp, resolves relative text against
 * a base, and builds and edits the parts of the result. A parse and a setter run the same state
 * machine: a parse starts at the scheme with an empty Url, a setter starts at the state of its own
 * part and changes the Url in place. Text is checked as UTF-8, stripped by prepare_input, then
 * gathered in buffer_ and stored in normal form, percent-encoded where needed and without a
 * default port. The getters only join those stored parts.
 */
#include "net/url.hpp"

#include <array>
#include <cstddef>
#include <optional>

#include "core/ascii.hpp"
#include "core/utf8.hpp"
#include "net/url_host.hpp"

namespace tamsel::net {
namespace {

// Percent-encode sets. Every set holds the C0 controls and all bytes above 0x7E, so each byte of
// a non-ASCII code point is encoded, which is the same as encoding the code point's UTF-8 form.
enum class EncodeSet : std::uint8_t { Fragment, Query, SpecialQuery, Path, Userinfo };

using ByteSet = std::array<bool, 256>;

// Copies the base, or without one marks the controls and the bytes above 0x7E, then adds the bytes
// of `extra`. Sets built on another one inherit from it, so a byte added to query_set is also
// encoded in special queries, paths and credentials.
constexpr ByteSet make_set(std::string_view extra, const ByteSet* base = nullptr) {
    ByteSet set{};
    for (int c = 0; c < 256; ++c) set[c] = (base != nullptr) ? (*base)[c] : (c < 0x20 || c > 0x7E);
    // The cast keeps the index in 0..255 where char is signed.
    for (const char c : extra) set[static_cast<unsigned char>(c)] = true;
    return set;
}

constexpr ByteSet c0_control_set = make_set("");
constexpr ByteSet fragment_set = make_set(" \"<>`", &c0_control_set);
constexpr ByteSet query_set = make_set(" \"#<>", &c0_control_set);
// The apostrophe is encoded in queries alone: path_set grows from query_set, not from this set, so
// a'b stays as written in a path.
constexpr ByteSet special_query_set = make_set("'", &query_set);
// Without "^": the oracle (Node 20) keeps it in paths, and so do browsers of its time.
constexpr ByteSet path_set = make_set("?`{}", &query_set);
constexpr ByteSet userinfo_set = make_set("/:;=@[\\]^|", &path_set);

const ByteSet& encode_set(EncodeSet which) {
    switch (which) {
        case EncodeSet::Fragment:
            return fragment_set;
        case EncodeSet::Query:
            return query_set;
        case EncodeSet::SpecialQuery:
            return special_query_set;
        case EncodeSet::Path:
            return path_set;
        case EncodeSet::Userinfo:
            return userinfo_set;
    }
    return c0_control_set;
}

// "%" is in none of the sets, so an escape already in the text passes through unchanged: "%2F" is
// not encoded a second time.
void append_encoded(std::string& out, char c, EncodeSet which) {
    const auto byte = static_cast<unsigned char>(c);
    if (encode_set(which)[byte]) {
        detail::append_percent_byte(out, byte);
    } else {
        out += c;
    }
}

// The state machine steps over code points and an end-of-input marker (-1, which no class holds).
using core::is_ascii_alpha;
using core::is_ascii_digit;

// Called on a segment that has already been through append_encoded. That leaves dots and "%"
// alone, so an escaped dot still looks as the caller wrote it, in either case of the letter.
bool is_single_dot(std::string_view segment) {
    return segment == "." || core::ascii_iequals(segment, "%2e");
}

bool is_double_dot(std::string_view segment) {
    return segment == ".." || core::ascii_iequals(segment, ".%2e") ||
           core::ascii_iequals(segment, "%2e.") || core::ascii_iequals(segment, "%2e%2e");
}

// Compares exactly, so the name must be in lower case already; the Scheme state lowers each letter
// as it gathers it, which is why "HTTPS:" is accepted.
std::optional<Scheme> special_scheme(std::string_view name) {
    if (name == "http") return Scheme::Http;
    if (name == "https") return Scheme::Https;
    if (name == "ws") return Scheme::Ws;
    if (name == "wss") return Scheme::Wss;
    if (name == "ftp") return Scheme::Ftp;
    return std::nullopt;
}

// The Standard removes tabs and newlines everywhere before parsing; a fresh parse (not a setter)
// first trims C0 controls and spaces at both ends.
std::string prepare_input(std::string_view input, bool trim) {
    if (trim) {
        // Without the cast, a non-ASCII byte would be negative where char is signed, and would be
        // trimmed as if it were a control.
        while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) {
            input.remove_prefix(1);
        }
        while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) {
            input.remove_suffix(1);
        }
    }
    std::string out;
    out.reserve(input.size());
    for (const char c : input) {
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    }
    return out;
}

}  // namespace

// The basic URL parser's state machine, restricted to special schemes. The states and their
// order follow the Standard, so each branch can be checked against it line by line.
class UrlParser {
public:
    // Public so that the setters of Url can name the state they start from. Host and Hostname
    // share their code and differ in one point: a setter that starts at Hostname refuses a port.
    enum class State : std::uint8_t {
        SchemeStart,
        Scheme,
        NoScheme,
        SpecialRelativeOrAuthority,
        SpecialAuthoritySlashes,
        SpecialAuthorityIgnoreSlashes,
        Relative,
        RelativeSlash,
        Authority,
        Host,
        Hostname,
        Port,
        PathStart,
        Path,
        Query,
        Fragment,
    };

    // Once the text is known to be UTF-8, the machine can work on single bytes: the bytes of a
    // multi-byte sequence are all above 0x7F and never equal a delimiter. On failure the
    // half-filled Url is dropped and only the error is returned.
    static std::expected<Url, UrlError> parse(std::string_view input, const Url* base) {
        if (!core::is_valid_utf8(input)) return std::unexpected(UrlError::InvalidText);
        Url url;
        UrlParser parser(prepare_input(input, true), url, base, std::nullopt);
        if (auto done = parser.run(State::SchemeStart); !done) return std::unexpected(done.error());
        return url;
    }

    // A setter's run: the URL is changed in place, as far as the parser got. The setter has
    // checked that the value is UTF-8 before touching the URL.
    static bool run_setter(Url& url, std::string_view value, State state) {
        // No trimming here, so a space at either end of a setter's value counts as part of it. The
        // base may be null because none of the states a setter passes through reads it.
        UrlParser parser(prepare_input(value, false), url, nullptr, state);
        return parser.run(state).has_value();
    }

    static void clear_path(Url& url) { url.path_.clear(); }
    static void set_query(Url& url, std::optional<std::string> query) {
        url.query_ = std::move(query);
    }
    static void set_fragment(Url& url, std::optional<std::string> fragment) {
        url.fragment_ = std::move(fragment);
    }
    static void clear_port(Url& url) { url.port_.reset(); }

private:
    static constexpr int eof = -1;

    UrlParser(std::string input, Url& url, const Url* base, std::optional<State> state_override)
        : input_(std::move(input)), url_(url), base_(base), override_(state_override) {}

    // Gives one byte as 0..255, so it can't be confused with eof, which is -1. Indexes outside the
    // input also give eof, so looking ahead from the last byte needs no check.
    int at(std::ptrdiff_t index) const {
        if (index < 0 || index >= static_cast<std::ptrdiff_t>(input_.size())) return eof;
        return static_cast<unsigned char>(input_[static_cast<std::size_t>(index)]);
    }

    // The code point after the current one, for the Standard's "remaining starts with".
    int next() const { return at(pointer_ + 1); }

    static bool ends_authority(int c) {
        return c == eof || c == '/' || c == '?' || c == '#' || c == '\\';
    }

    // Drops the last segment with its slash: "/a/b" becomes "/a", and "/a" becomes empty. An empty
    // path stays empty, so surplus ".." segments can't climb above the root.
    void shorten_path() {
        const std::size_t slash = url_.path_.rfind('/');
        if (slash != std::string::npos) url_.path_.erase(slash);
    }

    // Leaves the path and query to the caller, because they differ: Relative takes both from the
    // base, while RelativeSlash starts with an empty path.
    void copy_authority_from_base() {
        url_.username_ = base_->username_;
        url_.password_ = base_->password_;
        url_.host_ = base_->host_;
        url_.host_kind_ = base_->host_kind_;
        url_.port_ = base_->port_;
    }

    // Writes to the URL only after the host has parsed, so a refused host leaves the old one in
    // place during a setter's run. The kind is stored together with the text it describes.
    std::expected<void, UrlError> take_host() {
        auto host = detail::parse_host(buffer_);
        if (!host) return std::unexpected(host.error());
        url_.host_ = std::move(host->serialized);
        url_.host_kind_ = host->kind;
        buffer_.clear();
        return {};
    }

    // Whether the machine goes on after a turn; Return is a setter's early, successful end.
    enum class Flow : std::uint8_t { Continue, Return };

    // Each turn handles one byte and then moves on by one. A state that does --pointer_ therefore
    // hands the same byte to the next state. The end is handled as a turn of its own with eof, and
    // the loop stops after it unless the state stepped back, so the last part is always completed.
    // With an empty input and no base, eof goes through SchemeStart to NoScheme, which fails.
    std::expected<void, UrlError> run(State start) {
        state_ = start;
        const auto end = static_cast<std::ptrdiff_t>(input_.size());
        pointer_ = 0;
        while (true) {
            const int c = at(pointer_);
            const std::expected<Flow, UrlError> flow = step(c);
            if (!flow) return std::unexpected(flow.error());
            if (*flow == Flow::Return) return {};
            if (pointer_ >= end) return {};
            ++pointer_;
        }
    }

    // One turn of the state machine for the code point `c` (or eof).
    std::expected<Flow, UrlError> step(int c) {
        const auto fail = [](UrlError e) { return std::unexpected(e); };
        constexpr Flow done = Flow::Return;

        switch (state_) {
            case State::SchemeStart:
                if (is_ascii_alpha(c)) {
                    buffer_ += core::ascii_lower(static_cast<char>(c));
                    state_ = State::Scheme;
                } else {
                    state_ = State::NoScheme;
                    --pointer_;
                }
                break;

            case State::Scheme:
                if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
                    buffer_ += core::ascii_lower(static_cast<char>(c));
                } else if (c == ':') {
                    const std::optional<Scheme> scheme = special_scheme(buffer_);
                    // "file:" and non-special schemes are not ours to fetch.
                    if (!scheme) return fail(UrlError::UnsupportedScheme);
                    url_.scheme_ = *scheme;
                    buffer_.clear();
                    // With a base of the same scheme, "https:c" is a relative path; without one,
                    // "c" is read as the host.
                    state_ = (base_ != nullptr && base_->scheme_ == *scheme)
                                 ? State::SpecialRelativeOrAuthority
                                 : State::SpecialAuthoritySlashes;
                } else {
                    // No colon followed, so the letters were not a scheme, as in "a/b". They are
                    // read again from the start, and the buffer must be empty by then or they
                    // would appear twice in the first path segment.
                    buffer_.clear();
                    state_ = State::NoScheme;
                    pointer_ = -1;  // start over from the first code point
                }
                break;

            case State::NoScheme:
                if (base_ == nullptr) return fail(UrlError::RelativeWithoutBase);
                state_ = State::Relative;
                --pointer_;
                break;

            case State::SpecialRelativeOrAuthority:
                if (c == '/' && next() == '/') {
                    state_ = State::SpecialAuthorityIgnoreSlashes;
                    ++pointer_;
                } else {
                    state_ = State::Relative;
                    --pointer_;
                }
                break;

            case State::SpecialAuthoritySlashes:
                state_ = State::SpecialAuthorityIgnoreSlashes;
                if (c == '/' && next() == '/') {
                    ++pointer_;
                } else {
                    --pointer_;
                }
                break;

            case State::SpecialAuthorityIgnoreSlashes:
                if (c != '/' && c != '\\') {
                    state_ = State::Authority;
                    --pointer_;
                }
                break;

            case State::Relative:
                url_.scheme_ = base_->scheme_;
                if (c == '/' || c == '\\') {
                    state_ = State::RelativeSlash;
                } else {
                    // The fragment is not copied, so an empty input gives the base without its
                    // fragment.
                    copy_authority_from_base();
                    url_.path_ = base_->path_;
                    url_.query_ = base_->query_;
                    if (c == '?') {
                        // The optional must hold a string before the Query state, which
                        // dereferences it and appends. This also replaces the query taken from the
                        // base.
                        url_.query_ = std::string();
                        state_ = State::Query;
                    } else if (c == '#') {
                        url_.fragment_ = std::string();
                        state_ = State::Fragment;
                    } else if (c != eof) {
                        // A new path replaces the last segment of the base and drops its query:
                        // "c" against "/a/b?x" shortens the path to "/a", and the Path state then
                        // makes it "/a/c".
                        url_.query_.reset();
                        shorten_path();
                        state_ = State::Path;
                        --pointer_;
                    }
                }
                break;

            case State::RelativeSlash:
                if (c == '/' || c == '\\') {
                    // A second slash means a new authority, so "//h/x" takes only the scheme from
                    // the base, while "/x" keeps the host, port and credentials too.
                    state_ = State::SpecialAuthorityIgnoreSlashes;
                } else {
                    copy_authority_from_base();
                    state_ = State::Path;
                    --pointer_;
                }
                break;

            case State::Authority:
                if (c == '@') {
                    // Only the last "@" ends the credentials; earlier ones belong to them.
                    if (at_sign_seen_) buffer_.insert(0, "%40");
                    // For "a@b@h" the first turn stores "a"; the second finds "%40b" in the
                    // buffer, so the user name becomes "a%40b".
                    at_sign_seen_ = true;
                    // The first colon splits the name from the password and is not stored. Later
                    // ones are encoded into the password, also when they follow another "@",
                    // because the flag outlives this loop.
                    for (const char b : buffer_) {
                        if (b == ':' && !password_token_seen_) {
                            password_token_seen_ = true;
                            continue;
                        }
                        append_encoded(password_token_seen_ ? url_.password_ : url_.username_, b,
                                       EncodeSet::Userinfo);
                    }
                    buffer_.clear();
                } else if (ends_authority(c)) {
                    if (at_sign_seen_ && buffer_.empty()) return fail(UrlError::MissingHost);
                    pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
                    buffer_.clear();
                    state_ = State::Host;
                } else {
                    buffer_ += static_cast<char>(c);
                }
                break;

            case State::Host:
            case State::Hostname:
                // Colons inside brackets belong to an IPv6 address: in "[::1]:81" only the last
                // one starts the port.
                if (c == ':' && !inside_brackets_) {
                    if (buffer_.empty()) return fail(UrlError::MissingHost);
                    // Tested before take_host, so a host name setter given "h:81" fails with the
                    // old host still in place.
                    if (override_ == State::Hostname) return fail(UrlError::InvalidHost);
                    if (auto taken = take_host(); !taken) return fail(taken.error());
                    state_ = State::Port;
                } else if (ends_authority(c)) {
                    --pointer_;
                    if (buffer_.empty()) return fail(UrlError::MissingHost);
                    if (auto taken = take_host(); !taken) return fail(taken.error());
                    state_ = State::PathStart;
                    // A setter stops here, so whatever follows the host in its value is ignored
                    // and the path is kept.
                    if (override_) return done;
                } else {
                    if (c == '[') inside_brackets_ = true;
                    if (c == ']') inside_brackets_ = false;
                    buffer_ += static_cast<char>(c);
                }
                break;

            case State::Port:
                if (is_ascii_digit(c)) {
                    buffer_ += static_cast<char>(c);
                } else if (ends_authority(c) || override_) {
                    if (!buffer_.empty()) {
                        std::uint32_t port = 0;
                        for (const char d : buffer_) {
                            port = port * 10 + static_cast<std::uint32_t>(d - '0');
                            // Checked after every digit, so the sum never goes above 655359 and
                            // can't overflow however many digits come. Leading zeros are harmless:
                            // "00081" is 81.
                            if (port > 65535) return fail(UrlError::InvalidPort);
                        }
                        if (port == default_port(url_.scheme_)) {
                            url_.port_.reset();
                        } else {
                            url_.port_ = static_cast<std::uint16_t>(port);
                        }
                        buffer_.clear();
                        if (override_) return done;
                    }
                    // A setter needs at least one digit. With digits, it takes those before the
                    // first other byte: "8080abc" sets 8080.
                    if (override_) return fail(UrlError::InvalidPort);
                    state_ = State::PathStart;
                    --pointer_;
                } else {
                    return fail(UrlError::InvalidPort);
                }
                break;

            case State::PathStart:
                state_ = State::Path;
                if (c != '/' && c != '\\') --pointer_;
                break;

            case State::Path:
                // In a path setter "?" and "#" do not end the path; they reach append_encoded, and
                // both are in the path set.
                if (c == eof || c == '/' || c == '\\' || (!override_ && (c == '?' || c == '#'))) {
                    const bool slash = (c == '/' || c == '\\');
                    if (is_double_dot(buffer_)) {
                        shorten_path();
                        // Dot segments at the very end leave a slash: "/a/b/.." becomes "/a/" and
                        // "/a/." becomes "/a/". Before another slash nothing is added, since the
                        // next segment brings its own.
                        if (!slash) url_.path_ += '/';
                    } else if (is_single_dot(buffer_)) {
                        if (!slash) url_.path_ += '/';
                    } else {
                        // Each segment is stored with its slash in front, so the path never lacks
                        // a leading one. The empty segment after the last slash of "/a/" adds the
                        // closing slash.
                        url_.path_ += '/';
                        url_.path_ += buffer_;
                    }
                    buffer_.clear();
                    if (c == '?') {
                        url_.query_ = std::string();
                        state_ = State::Query;
                    } else if (c == '#') {
                        url_.fragment_ = std::string();
                        state_ = State::Fragment;
                    }
                } else {
                    append_encoded(buffer_, static_cast<char>(c), EncodeSet::Path);
                }
                break;

            case State::Query:
                // The query is gathered raw and encoded in one go at its end. In a setter's run
                // only eof ends it, so a "#" in the value is encoded as part of the query.
                if ((!override_ && c == '#') || c == eof) {
                    for (const char b : buffer_)
                        append_encoded(*url_.query_, b, EncodeSet::SpecialQuery);
                    buffer_.clear();
                    if (c == '#') {
                        url_.fragment_ = std::string();
                        state_ = State::Fragment;
                    }
                } else {
                    buffer_ += static_cast<char>(c);
                }
                break;

            case State::Fragment:
                // Nothing ends a fragment but the end of the input, so a further "#" or "?" is
                // kept as written.
                if (c != eof)
                    append_encoded(*url_.fragment_, static_cast<char>(c), EncodeSet::Fragment);
                break;
        }
        return Flow::Continue;
    }

    std::string input_;
    Url& url_;
    const Url* base_;
    // Empty in a parse; in a setter's run, the state it started from. It ends the run after the
    // host or port and changes which bytes end a path or query.
    std::optional<State> override_;
    State state_ = State::SchemeStart;
    // Signed because stepping back from the first byte gives -1 until the loop moves on.
    std::ptrdiff_t pointer_ = 0;
    // Handed from state to state, so each one must clear it before the next starts to gather.
    std::string buffer_;
    bool at_sign_seen_ = false;
    bool inside_brackets_ = false;
    bool password_token_seen_ = false;
};

std::string_view to_string(UrlError error) {
    switch (error) {
        case UrlError::InvalidText:
            return "the address is not UTF-8 text";
        case UrlError::RelativeWithoutBase:
            return "a relative address needs a base";
        case UrlError::UnsupportedScheme:
            return "the scheme is not supported";
        case UrlError::MissingHost:
            return "the host is missing";
        case UrlError::InvalidHost:
            return "the host is invalid";
        case UrlError::IdnaHost:
            return "the host would need IDNA";
        case UrlError::InvalidPort:
            return "the port is invalid";
    }
    return "invalid address";
}

std::string_view scheme_name(Scheme scheme) {
    switch (scheme) {
        case Scheme::Http:
            return "http";
        case Scheme::Https:
            return "https";
        case Scheme::Ws:
            return "ws";
        case Scheme::Wss:
            return "wss";
        case Scheme::Ftp:
            return "ftp";
    }
    return "https";
}

// The parser drops a port equal to this one and Origin::serialize leaves it out, so both depend on
// the same table.
std::uint16_t default_port(Scheme scheme) {
    switch (scheme) {
        case Scheme::Http:
            return 80;
        case Scheme::Https:
            return 443;
        case Scheme::Ws:
            return 80;
        case Scheme::Wss:
            return 443;
        case Scheme::Ftp:
            return 21;
    }
    return 443;
}

std::string Origin::serialize() const {
    std::string out(scheme_name(scheme));
    out += "://";
    out += host;
    if (port != default_port(scheme)) {
        out += ':';
        out += std::to_string(port);
    }
    return out;
}

std::expected<Url, UrlError> parse_url(std::string_view input, const Url* base) {
    return UrlParser::parse(input, base);
}

std::string Url::href() const {
    std::string out(scheme_name(scheme_));
    out += "://";
    if (includes_credentials()) {
        out += username_;
        if (!password_.empty()) {
            out += ':';
            out += password_;
        }
        out += '@';
    }
    out += host();
    out += path_;
    if (query_) {
        out += '?';
        out += *query_;
    }
    if (fragment_) {
        out += '#';
        out += *fragment_;
    }
    return out;
}

std::string Url::protocol() const {
    std::string out(scheme_name(scheme_));
    out += ':';
    return out;
}

// The port is stored only when it is not the scheme's default, so "h:443" under https comes back
// as "h".
std::string Url::host() const {
    if (!port_) return host_;
    return host_ + ':' + std::to_string(*port_);
}

std::string Url::port() const {
    return port_ ? std::to_string(*port_) : std::string();
}

// An empty query and a missing one both give an empty string here, unlike in href().
std::string Url::search() const {
    if (!query_ || query_->empty()) return {};
    return '?' + *query_;
}

std::string Url::hash() const {
    if (!fragment_ || fragment_->empty()) return {};
    return '#' + *fragment_;
}

Origin Url::origin() const {
    return Origin{scheme_, host_, port_number()};
}

// Takes a host with or without a port: "h:81" changes both, while "h" keeps the port the URL had.
// The host is stored before the port is read, so a false result because of the port, as with "h:",
// still leaves the new host in place.
bool Url::set_host(std::string_view value) {
    if (!core::is_valid_utf8(value)) return false;
    return UrlParser::run_setter(*this, value, UrlParser::State::Host);
}

bool Url::set_hostname(std::string_view value) {
    if (!core::is_valid_utf8(value)) return false;
    return UrlParser::run_setter(*this, value, UrlParser::State::Hostname);
}

// An empty value removes the port, which the parser would refuse. A number above 65535 gives false
// and keeps the old port.
bool Url::set_port(std::string_view value) {
    if (!core::is_valid_utf8(value)) return false;
    if (value.empty()) {
        UrlParser::clear_port(*this);
        return true;
    }
    return UrlParser::run_setter(*this, value, UrlParser::State::Port);
}

// The old path must go first because the parser only appends. An empty value still gives "/".
bool Url::set_pathname(std::string_view value) {
    if (!core::is_valid_utf8(value)) return false;
    UrlParser::clear_path(*this);
    return UrlParser::run_setter(*this, value, UrlParser::State::PathStart);
}

bool Url::set_search(std::string_view value) {
    if (!core::is_valid_utf8(value)) return false;
    if (value.empty()) {
        UrlParser::set_query(*this, std::nullopt);
        return true;
    }
    if (value.starts_with('?')) value.remove_prefix(1);
    // The old query is replaced by an empty one because the Query state appends to what is there.
    // A value of "?" alone therefore leaves an empty query that is present, while an empty value
    // removes it.
    UrlParser::set_query(*this, std::string());
    return UrlParser::run_setter(*this, value, UrlParser::State::Query);
}

bool Url::set_hash(std::string_view value) {
    if (!core::is_valid_utf8(value)) return false;
    if (value.empty()) {
        UrlParser::set_fragment(*this, std::nullopt);
        return true;
    }
    // Only one leading "#" is taken off, so "##a" stores "#a" and href() shows both signs.
    if (value.starts_with('#')) value.remove_prefix(1);
    UrlParser::set_fragment(*this, std::string());
    return UrlParser::run_setter(*this, value, UrlParser::State::Fragment);
}

}  // namespace tamsel::net
