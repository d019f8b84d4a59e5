// The field rules of the client manifest and its signature envelope: limits, the form of ids,
// times and versions, the manifest path rule, and the rules for allowed origins and download
// addresses. Pure functions; verify_client_manifest applies them in its fixed order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/url.hpp"

namespace tamsel::manifest {

inline constexpr std::size_t max_manifest_bytes = 33'554'432;  // 32 MiB
inline constexpr std::size_t max_envelope_bytes = 4'096;
inline constexpr std::size_t max_manifest_files = 200'000;
inline constexpr std::uint64_t max_manifest_file_size = 68'719'476'736;  // 64 GiB
inline constexpr std::size_t max_manifest_path_bytes = 240;

// The two mod CDNs a manifest may point at besides the release's own artifact origin. Their hosts
// are part of the download address rule; their origins are passed to the verifier with the
// artifact origin.
inline constexpr std::string_view modrinth_cdn_host = "cdn.modrinth.com";
inline constexpr std::string_view curseforge_cdn_host = "mediafilez.forgecdn.net";
inline constexpr std::string_view modrinth_cdn_origin = "https://cdn.modrinth.com/";
inline constexpr std::string_view curseforge_cdn_origin = "https://mediafilez.forgecdn.net/";

// The origins the callers pass: the given artifact origin, then the two CDN origins.
std::vector<net::Url> allowed_artifact_origins(const net::Url& artifact_origin);

// releaseId: 3 to 128 bytes; the first a lower-case ASCII letter or digit, every other one of
// those or ".", "_", "-".
bool is_valid_release_id(std::string_view text);
// keyId: the same alphabet, 3 to 64 bytes.
bool is_valid_key_id(std::string_view text);
// createdAt: exactly 24 bytes ending in ".000Z"; the rest is not examined.
bool is_valid_created_at(std::string_view text);
// minimumLauncherVersion: three "."-separated runs of ASCII digits, none of two or more digits
// starting with "0".
bool is_valid_launcher_version(std::string_view text);
// 64 characters of "0123456789abcdef".
bool is_sha256_hex(std::string_view text);

// A manifest path, relative to the game directory: 1 to 240 ASCII bytes, "/"-separated,
// no leading or trailing "/", no control byte or any of "*:<>?\| (0x7F is allowed), no empty,
// "." or ".." segment, no segment ending in a blank or ".", no Windows device name (CON, PRN,
// AUX, NUL, COM1-9, LPT1-9 in any case) before a segment's first ".", and not inside the
// launcher's own ".tamsel" folder (any case; the name may appear deeper down).
bool is_valid_manifest_path(std::string_view path);

// An origin files may come from: https, no user name or password, effective port 443, path
// exactly "/", no query, no fragment (an empty "?" or "#" counts as present).
bool is_allowed_artifact_origin(const net::Url& origin);

// Some origin of the list has the address's scheme, host and effective port.
bool matches_artifact_origin(const net::Url& address, std::span<const net::Url> origins);

// The path of a file on the Modrinth CDN: /data/<id>/versions/<id>/<file name>, an id being
// 8 ASCII letters or digits.
bool is_modrinth_cdn_path(std::string_view path);
// The path of a file on the CurseForge media CDN: /files/<3 to 7 digits, not starting with 0>/
// <exactly 3 digits>/<file name>.
bool is_curseforge_cdn_path(std::string_view path);

// The download address rule for one entry: `url` parses as an absolute URL, lies on one of
// `origins`, has no user name, password, query or fragment, and its (serialised) path is
// "/sha256/<sha256>" on any origin, or a CDN form on that CDN's host.
bool is_acceptable_download_url(std::string_view url, std::string_view sha256,
                                std::span<const net::Url> origins);

// The same rule for many addresses against one list of origins (which must outlive it). An
// address in the plain form publishers write, an origin's own serialisation ("https://host/")
// followed by a path of letters, digits and "()+-._/" without empty or dot segments, reads the
// same under any WHATWG parser, so it is judged from its text; every other address, and every
// address the shortcut would not accept, goes through is_acceptable_download_url.
class DownloadUrlRule {
public:
    explicit DownloadUrlRule(std::span<const net::Url> origins);

    bool accepts(std::string_view url, std::string_view sha256) const;

private:
    std::span<const net::Url> origins_;
    // The href of each origin that passes is_allowed_artifact_origin, with its host.
    std::vector<std::pair<std::string, std::string>> prefixes_;
};

}  // namespace tamsel::manifest
