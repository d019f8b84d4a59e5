// The mirror preference. Everything the distribution serves on the maker's apex domain has a
// second route on the release host; when the primary route fails and the mirror serves instead,
// the launcher prefers the mirror for seven days. The preference of one command run is a shared
// flag (the release-document fetches and every download task of the run see the same one),
// carried from run to run by the route-cache file "distribution-route.json" in the
// application-data folder.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/url.hpp"

namespace tamsel::distribution {

inline constexpr std::string_view route_cache_file_name = "distribution-route.json";
inline constexpr std::string_view route_cache_schema = "tamsel-distribution-route/v1";
inline constexpr std::string_view mirror_route_name = "mirror";
// How long a written preference stays valid.
inline constexpr std::uint64_t route_cache_validity_seconds = 604'800;
// The longest route-cache file read.
inline constexpr std::size_t route_cache_max_bytes = 4'096;

// The content of the route-cache file.
struct RouteCache {
    std::string schema;
    std::string route;
    std::uint64_t expiresAtUnix = 0;

    friend bool operator==(const RouteCache&, const RouteCache&) = default;
};

// Whole seconds since the Unix epoch; 0 when the clock lies before it.
using UnixClock = std::function<std::uint64_t()>;
std::uint64_t system_unix_seconds();

// The preference of one command run. Copies share one flag; set and clear are atomic exchanges
// whose previous value decides who writes or deletes the file, so among several tasks that turn
// it on at once exactly one writes.
class MirrorRouteState {
public:
    MirrorRouteState(std::filesystem::path path, bool preferred, UnixClock clock = {});

    const std::filesystem::path& path() const { return path_; }

    // Whether the mirror is preferred now.
    bool preferred() const { return flag_->load(); }

    // Turns the preference on; when it was off, writes a fresh route-cache file valid for seven
    // days. Every failure is silent: the preference stays on in memory for the rest of the run.
    void store_mirror_route() const;

    // Turns the preference off and, when it was on, deletes the route-cache file (a failure to
    // delete is ignored: the next run reads the file again).
    void clear_mirror_route() const;

private:
    std::filesystem::path path_;
    std::shared_ptr<std::atomic<bool>> flag_;
    UnixClock clock_;
};

// The run's state for the route-cache file in `folder`: preferred when the file is valid now (at
// most 4,096 bytes, exactly the three keys, the schema and "mirror" byte for byte, and an expiry
// after the current second). Never fails; an invalid file is left where it is.
MirrorRouteState load_mirror_route(const std::filesystem::path& folder, UnixClock clock = {});

// Whether `text` is a route-cache file valid at `now_unix`.
bool route_cache_is_valid(std::string_view text, std::uint64_t now_unix);

// The compact text written: {"schema":...,"route":"mirror","expiresAtUnix":N}, no line break.
std::string route_cache_text(std::uint64_t expires_at_unix);

// The mirror of a primary address: for https on the apex domain itself (port 443, no user name,
// password, query or fragment), the same address on the release host, a content-addressed path
// "/sha256/<64 lower-case hex>" becoming "/artifacts/sha256/<hex>.bin". Nothing otherwise (a
// subdomain, the release host included, has no mirror).
std::optional<net::Url> mirror_artifact_url(const net::Url& url);

}  // namespace tamsel::distribution
