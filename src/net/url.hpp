// URLs after the WHATWG URL Standard, for the special schemes http, https, ws, wss and ftp.
//
// The launcher only ever talks to fixed HTTPS hosts, so the parser is deliberately narrow:
// "file:" and every non-special scheme are refused, and a host that would need IDNA processing
// (any non-ASCII code point once percent-decoded, or any label starting with "xn--") fails closed
// instead of being mapped. Everything else follows the Standard byte for byte, so `href()` is the
// form a browser (and the oracle check against Node's URL) gives, and it is the only form that
// ever reaches the HTTP layer.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamsel::net {

enum class UrlError : std::uint8_t {
    InvalidText,          // the input is not UTF-8
    RelativeWithoutBase,  // no scheme and no base to resolve against
    UnsupportedScheme,    // "file:" or a scheme that is not special
    MissingHost,          // an empty host, also after credentials ("https://user@/")
    InvalidHost,          // a forbidden code point, a malformed IPv4 or IPv6 address
    IdnaHost,             // a host that would need IDNA: refused by policy
    InvalidPort,          // a port that is not digits or is above 65535
};

std::string_view to_string(UrlError error);

enum class Scheme : std::uint8_t { Http, Https, Ws, Wss, Ftp };

// "http", "https", ...
std::string_view scheme_name(Scheme scheme);
std::uint16_t default_port(Scheme scheme);

enum class HostKind : std::uint8_t { Domain, Ipv4, Ipv6 };

// A tuple origin: scheme, serialised host and the effective port (the default when none is
// written), so two origins compare equal exactly when the Standard's "same origin" holds.
struct Origin {
    Scheme scheme = Scheme::Https;
    std::string host;
    std::uint16_t port = 443;

    // "https://example.net" or "http://example.net:8080"; the default port is never written.
    std::string serialize() const;

    friend bool operator==(const Origin&, const Origin&) = default;
};

class Url;

// Parses `input` as a URL, resolving it against `base` when one is given. Leading and trailing
// C0 controls and spaces are stripped, and tabs and newlines are removed anywhere, as the Standard
// does for every input.
std::expected<Url, UrlError> parse_url(std::string_view input, const Url* base = nullptr);

// A parsed URL. Every Url comes from a successful parse, so it always has one of the special
// schemes, a non-empty host and a path that starts with "/".
class Url {
public:
    // The URL API's views, byte-exact with what a browser's URL object answers.
    std::string href() const;
    std::string serialize() const { return href(); }
    std::string protocol() const;  // "https:"
    const std::string& username() const { return username_; }
    const std::string& password() const { return password_; }
    std::string host() const;  // hostname plus ":port" when a port is written
    const std::string& hostname() const { return host_; }
    std::string port() const;  // empty for the scheme's default port
    const std::string& pathname() const { return path_; }
    std::string search() const;  // empty for an absent and for an empty query
    std::string hash() const;    // empty for an absent and for an empty fragment

    // Typed access.
    Scheme scheme() const { return scheme_; }
    HostKind host_kind() const { return host_kind_; }
    // The port written in the URL, absent when none was written or it equals the default.
    std::optional<std::uint16_t> explicit_port() const { return port_; }
    // The port a connection uses: the written one, else the scheme's default.
    std::uint16_t port_number() const { return port_.value_or(default_port(scheme_)); }
    // Absent and empty differ here: "https://h/?" has an empty query, "https://h/" none.
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }
    bool includes_credentials() const { return !username_.empty() || !password_.empty(); }

    Origin origin() const;

    // Resolves a relative reference (or an absolute URL) against this one.
    std::expected<Url, UrlError> resolve(std::string_view reference) const {
        return parse_url(reference, this);
    }

    // The URL API's setters. As there, a value is read only as far as it makes sense ("h/x" sets
    // the host "h") and an unusable value leaves the URL as it was. They answer false when the
    // Standard's parser reports failure; like the URL API, the URL may still have taken the part
    // before the failure (the host of "h:" is taken, the port kept).
    bool set_host(std::string_view value);
    bool set_hostname(std::string_view value);
    bool set_port(std::string_view value);  // empty removes the port
    bool set_pathname(std::string_view value);
    bool set_search(std::string_view value);  // empty removes the query; "?" leaves an empty one
    bool set_hash(std::string_view value);    // empty removes the fragment

    friend bool operator==(const Url&, const Url&) = default;

private:
    friend class UrlParser;
    Url() = default;  // every Url comes from a successful parse

    Scheme scheme_ = Scheme::Https;
    std::string username_;
    std::string password_;
    std::string host_;  // serialised: lower-case domain, dotted IPv4, bracketed IPv6
    HostKind host_kind_ = HostKind::Domain;
    std::optional<std::uint16_t> port_;
    std::string path_;  // serialised segments, each with its leading "/"
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

using FormPair = std::pair<std::string, std::string>;

// The application/x-www-form-urlencoded serializer, as URLSearchParams writes it: "name=value"
// joined by "&"; ASCII letters, digits and "*-._" stay, a space becomes "+", every other byte of
// the UTF-8 text becomes "%XX" in upper case.
std::string form_urlencode(std::span<const FormPair> pairs);

// The matching parser: "&"-separated pairs (empty ones skipped) split at the first "=", "+" read
// as a space, percent-decoded, and invalid UTF-8 replaced by U+FFFD as the Standard's decoder does.
std::vector<FormPair> form_urldecode(std::string_view text);

}  // namespace tamsel::net
