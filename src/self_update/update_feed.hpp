// The launcher's update feed: one JSON document naming the newest release and, per platform, where
// its package lies and the package's signature.
//
//     {
//       "version": "0.6.0",
//       "notes": "…",                       (optional)
//       "pub_date": "2026-12-01T10:00:00Z",  (optional, not interpreted)
//       "platforms": {
//         "linux-x86_64": {"url": "https://…/tamsel-launcher", "signature": "<base64>"},
//         "windows-x86_64": {…}
//       }
//     }
//
// The feed is ours, so its top level is strict (an object, no unknown or repeated key); inside
// "platforms" other platforms' entries are passed over unread, so a feed can grow a platform
// without breaking older launchers. The entry of this platform is strict again: an object with
// exactly "url" and "signature".
//
// "signature" holds the standard base64 of the whole minisign signature file (four lines), the
// same encoding the updater's "pubkey" setting uses for the public-key file; it is parsed here, so
// a malformed signature refuses the feed before anything is downloaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "net/url.hpp"
#include "self_update/minisign.hpp"
#include "self_update/semver.hpp"

namespace tamsel::self_update {

// Upper bound of a feed body (the package's is in update_install.hpp).
inline constexpr std::size_t max_update_feed_size = 64 * 1024;

// The "platforms" key of the Linux package: the launcher executable itself.
inline constexpr std::string_view linux_update_platform = "linux-x86_64";

struct UpdateFeedError {
    enum class Kind : std::uint8_t {
        TooLarge,          // more than max_update_feed_size bytes
        InvalidDocument,   // not JSON, or not the feed's shape
        InvalidVersion,    // "version" is not a semantic version
        MissingPlatform,   // no entry for this platform (or two)
        InvalidUrl,        // the package URL does not parse, or carries credentials
        InsecureUrl,       // the package URL is not https
        InvalidSignature,  // "signature" is not base64 of a well-formed signature file
    };
    Kind kind = Kind::InvalidDocument;
    // Names keys and the fault, never echoes feed values.
    std::string detail;

    // One line for logs and the update check's failure text.
    std::string to_string() const { return detail; }
};

struct UpdateFeed {
    SemanticVersion version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    // Always https, without credentials.
    net::Url url;
    MinisignSignature signature;
};

// Reads a feed body for the given platform key (linux_update_platform on Linux).
std::expected<UpdateFeed, UpdateFeedError> parse_update_feed(
    std::string_view text, std::string_view platform = linux_update_platform);

// The feed's release when its version has strictly higher precedence than the running one;
// nothing for an equal, equivalent (differing only in build metadata) or older version.
std::optional<UpdateFeed> select_update(UpdateFeed feed, const SemanticVersion& running_version);

}  // namespace tamsel::self_update
