/*
 * Decides whether single manifest values, origins and download addresses are acceptable, answering
 * with a plain bool and no reason. The text rules split their input at "/" or "." and judge one
 * piece at a time, keeping empty pieces so that a doubled or trailing separator is refused.
 * Addresses are parsed, matched to an origin and then judged by path. DownloadUrlRule puts a
 * text-only shortcut before that, and both routes end in is_acceptable_download_path.
 */
#include "manifest/manifest_rules.hpp"

#include <algorithm>
#include <array>

#include "core/ascii.hpp"
#include "core/hex.hpp"

namespace tamsel::manifest {
namespace {

using core::is_ascii_alnum;
using core::is_ascii_digit;
using core::is_ascii_lower;

// Ids of releases and keys: a lower-case letter or digit, then those or ".", "_", "-".
bool is_id(std::string_view text, std::size_t min, std::size_t max) {
    // The length test comes first because front() and begin() + 1 need at least one character;
    // both callers pass a min of 3.
    if (text.size() < min || text.size() > max) return false;
    if (!is_ascii_lower(text.front()) && !is_ascii_digit(text.front())) return false;
    return std::all_of(text.begin() + 1, text.end(), [](char c) {
        return is_ascii_lower(c) || is_ascii_digit(c) || c == '.' || c == '_' || c == '-';
    });
}

bool is_forbidden_path_byte(unsigned char c) {
    if (c < 0x20 || c >= 0x80) return true;
    switch (c) {
        case '"':
        case '*':
        case ':':
        case '<':
        case '>':
        case '?':
        case '\\':
        case '|':
            return true;
        default:
            return false;
    }
}

// CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9 in any case; COM0 and LPT0 are ordinary names.
bool is_device_name(std::string_view stem) {
    // The whole stem must match, so "con" is a device name and "cons" is not. The digit test below
    // takes exactly four characters: "com1" matches, "com0" and "com10" do not.
    static constexpr std::array<std::string_view, 4> plain = {"con", "prn", "aux", "nul"};
    if (stem.size() == 3) {
        return std::any_of(plain.begin(), plain.end(),
                           [&](std::string_view name) { return core::ascii_iequals(stem, name); });
    }
    if (stem.size() == 4 && stem[3] >= '1' && stem[3] <= '9') {
        const auto base = stem.substr(0, 3);
        return core::ascii_iequals(base, "com") || core::ascii_iequals(base, "lpt");
    }
    return false;
}

bool is_valid_path_segment(std::string_view segment) {
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (segment.back() == ' ' || segment.back() == '.') return false;
    // Only the text before the first "." counts: "NUL.tar.gz" gives "NUL" and is refused,
    // "console.log" gives "console" and passes. Without a ".", find returns npos and substr takes
    // the whole segment.
    return !is_device_name(segment.substr(0, segment.find('.')));
}

// Splits a serialised path ("/a/b") into its segments after the leading "/".
std::vector<std::string_view> path_segments(std::string_view path) {
    std::vector<std::string_view> segments;
    // No segments at all for a path without the leading "/", so the callers' segment counts fail.
    if (path.empty() || path.front() != '/') return segments;
    path.remove_prefix(1);
    while (true) {
        const auto slash = path.find('/');
        // Empty segments are kept: "/a//b" gives "a", "", "b", which shifts the count and
        // positions the CDN rules test.
        segments.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return segments;
}

bool is_cdn_file_name(std::string_view name) {
    // "%" is allowed because a serialised path can hold percent escapes. is_plain_path refuses it,
    // so such a name is accepted only through the full parse.
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return is_ascii_alnum(c) || c == '%' || c == '(' || c == ')' || c == '+' || c == '-' ||
               c == '.' || c == '_';
    });
}

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), is_ascii_digit);
}

// Rule 4 of the download address rule, on a parsed host and path.
bool is_acceptable_download_path(std::string_view host, std::string_view path,
                                 std::string_view sha256) {
    // The hash's own form is checked first; otherwise an empty sha256 would match the bare path
    // "/sha256/". That prefix is 8 characters long, hence substr(8). The CDN forms below do not
    // look at the hash.
    if (is_sha256_hex(sha256) && path.starts_with("/sha256/") && path.substr(8) == sha256) {
        return true;
    }
    if (host == modrinth_cdn_host) return is_modrinth_cdn_path(path);
    if (host == curseforge_cdn_host) return is_curseforge_cdn_path(path);
    return false;
}

// A path the URL parser leaves exactly as written: "/" then non-empty segments of characters
// outside every percent-encode set, none of them a dot segment. No "%" at all, since "%2e" counts
// as a dot, and no backslash, which special URLs read as "/".
bool is_plain_path(std::string_view path) {
    if (path.empty() || path.front() != '/') return false;
    path.remove_prefix(1);
    while (true) {
        const auto slash = path.find('/');
        const auto segment = path.substr(0, slash);
        // A trailing "/" leaves an empty last segment, so "/a/" is refused here on the second
        // round.
        if (segment.empty() || segment == "." || segment == "..") return false;
        const bool plain = std::all_of(segment.begin(), segment.end(), [](char c) {
            return is_ascii_alnum(c) || c == '(' || c == ')' || c == '+' || c == '-' || c == '.' ||
                   c == '_';
        });
        if (!plain) return false;
        if (slash == std::string_view::npos) return true;
        path.remove_prefix(slash + 1);
    }
}

}  // namespace

std::vector<net::Url> allowed_artifact_origins(const net::Url& artifact_origin) {
    std::vector<net::Url> origins{artifact_origin};
    // Constants that always parse; were one ever not to, the list would only get shorter.
    for (const auto text : {modrinth_cdn_origin, curseforge_cdn_origin}) {
        if (auto origin = net::parse_url(text)) origins.push_back(std::move(*origin));
    }
    return origins;
}

bool is_valid_release_id(std::string_view text) {
    return is_id(text, 3, 128);
}

bool is_valid_key_id(std::string_view text) {
    return is_id(text, 3, 64);
}

bool is_valid_created_at(std::string_view text) {
    return text.size() == 24 && text.ends_with(".000Z");
}

bool is_valid_launcher_version(std::string_view text) {
    std::size_t parts = 0;
    while (true) {
        const auto dot = text.find('.');
        const auto part = text.substr(0, dot);
        // A lone "0" passes but "01" does not, and "1.2." fails on its empty last part. The digits
        // are never converted to a number, so a long run cannot overflow.
        if (!all_digits(part) || (part.size() > 1 && part.front() == '0')) return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return parts == 3;
}

bool is_sha256_hex(std::string_view text) {
    return core::is_lower_hex(text, 64);
}

bool is_valid_manifest_path(std::string_view path) {
    if (path.empty() || path.size() > max_manifest_path_bytes) return false;
    if (path.front() == '/' || path.back() == '/') return false;
    // The cast matters where char is signed: a byte such as 0xC3 would otherwise be negative and
    // not compare as 0x80 or more.
    if (std::any_of(path.begin(), path.end(),
                    [](char c) { return is_forbidden_path_byte(static_cast<unsigned char>(c)); })) {
        return false;
    }
    bool first = true;
    while (true) {
        const auto slash = path.find('/');
        const auto segment = path.substr(0, slash);
        // With leading and trailing "/" already refused, an empty segment here can only come from
        // "//".
        if (!is_valid_path_segment(segment)) return false;
        // The launcher's own folder; the name is an ordinary one further down.
        if (first && core::ascii_iequals(segment, ".tamsel")) return false;
        first = false;
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return true;
}

bool is_allowed_artifact_origin(const net::Url& origin) {
    return origin.scheme() == net::Scheme::Https && origin.username().empty() &&
           origin.password().empty() && origin.port_number() == 443 && origin.pathname() == "/" &&
           !origin.query() && !origin.fragment();
}

bool matches_artifact_origin(const net::Url& address, std::span<const net::Url> origins) {
    // Compares neither credentials nor path, so callers check those themselves. An empty list
    // matches nothing.
    return std::any_of(origins.begin(), origins.end(), [&](const net::Url& origin) {
        return origin.scheme() == address.scheme() && origin.hostname() == address.hostname() &&
               origin.port_number() == address.port_number();
    });
}

bool is_modrinth_cdn_path(std::string_view path) {
    const auto s = path_segments(path);
    // Hides the namespace's is_id inside this function: exactly eight characters, with capitals
    // allowed.
    const auto is_id = [](std::string_view id) {
        return id.size() == 8 && std::all_of(id.begin(), id.end(), is_ascii_alnum);
    };
    // The count is tested first, since the indexing after it relies on five segments.
    return s.size() == 5 && s[0] == "data" && is_id(s[1]) && s[2] == "versions" && is_id(s[3]) &&
           is_cdn_file_name(s[4]);
}

bool is_curseforge_cdn_path(std::string_view path) {
    const auto s = path_segments(path);
    // For example "/files/4567/890/a.jar" has four segments, "4567" within 3 to 7 digits and "890"
    // exactly 3. all_digits refuses an empty segment before front() is read.
    return s.size() == 4 && s[0] == "files" && all_digits(s[1]) && s[1].size() >= 3 &&
           s[1].size() <= 7 && s[1].front() != '0' && all_digits(s[2]) && s[2].size() == 3 &&
           is_cdn_file_name(s[3]);
}

bool is_acceptable_download_url(std::string_view url, std::string_view sha256,
                                std::span<const net::Url> origins) {
    const auto address = net::parse_url(url);
    if (!address) return false;
    if (!matches_artifact_origin(*address, origins)) return false;
    if (address->includes_credentials() || address->query() || address->fragment()) return false;
    return is_acceptable_download_path(address->hostname(), address->pathname(), sha256);
}

DownloadUrlRule::DownloadUrlRule(std::span<const net::Url> origins) : origins_(origins) {
    for (const auto& origin : origins) {
        // A skipped origin only loses the shortcut; it stays in origins_, where the full parse
        // still considers it.
        if (!is_allowed_artifact_origin(origin)) continue;
        auto href = origin.href();
        // An allowed origin always serialises as "https://" host "/"; anything else is left to
        // the full parse.
        if (href == "https://" + origin.hostname() + "/") {
            prefixes_.emplace_back(std::move(href), origin.hostname());
        }
    }
}

bool DownloadUrlRule::accepts(std::string_view url, std::string_view sha256) const {
    for (const auto& [prefix, host] : prefixes_) {
        if (!url.starts_with(prefix)) continue;
        // The text from the origin's "/" on is then the parsed path exactly.
        const auto path = url.substr(prefix.size() - 1);
        if (is_plain_path(path) && is_acceptable_download_path(host, path, sha256)) return true;
        // Each prefix ends right after its host, so no different prefix could match the same
        // address. Leaving the loop is not a refusal, as the full rule below still decides.
        break;
    }
    return is_acceptable_download_url(url, sha256, origins_);
}

}  // namespace tamsel::manifest
