/*
 * Remembers whether downloads should go to the mirror first, and works out mirror addresses.
 * load_mirror_route reads the cache file once to seed the flag; after that the flag alone answers,
 * and the file is touched only when an exchange flips it. Writing and checking share the
 * RouteCache record, so the text one run writes must pass the check of the next. The address
 * mapping uses none of this state.
 */
#include "distribution/mirror_route.hpp"

#include <chrono>
#include <limits>
#include <system_error>
#include <utility>

#include "build_config.hpp"
#include "core/hex.hpp"
#include "core/json_record.hpp"
#include "core/json_writer.hpp"
#include "distribution/artifact_store.hpp"
#include "platform/atomic_file_writer.hpp"
#include "platform/fs.hpp"

template <>
struct tamsel::core::JsonRecord<tamsel::distribution::RouteCache> {
    using S = tamsel::distribution::RouteCache;
    static constexpr std::string_view name = "RouteCache";
    // The file is the object the launcher writes, and only that.
    static constexpr bool object_only = true;
    static constexpr auto fields =
        std::make_tuple(json_field("schema", &S::schema), json_field("route", &S::route),
                        json_field("expiresAtUnix", &S::expiresAtUnix));
};

namespace tamsel::distribution {
namespace {

// Calling an empty std::function throws, so a state built with the default clock takes the system
// time here.
std::uint64_t now_of(const UnixClock& clock) {
    return clock ? clock() : system_unix_seconds();
}

}  // namespace

std::uint64_t system_unix_seconds() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    // A negative count cast to unsigned would become a huge time, and every stored expiry would
    // look long past.
    return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

MirrorRouteState::MirrorRouteState(std::filesystem::path path, bool preferred, UnixClock clock)
    : path_(std::move(path)),
      flag_(std::make_shared<std::atomic<bool>>(preferred)),
      clock_(std::move(clock)) {}

void MirrorRouteState::store_mirror_route() const {
    // Only the caller that turns the preference on writes the file.
    if (flag_->exchange(true)) return;
    // A bare file name has no parent folder; the preference then lives in memory only.
    const auto folder = path_.parent_path();
    if (folder.empty()) return;
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    if (ignored) return;

    const std::uint64_t now = now_of(clock_);
    // The room left is tested before adding, because an unsigned sum would wrap to a small number
    // and the new file would count as expired at once. A time of 1,000 gives 605,800.
    const std::uint64_t expires =
        now > std::numeric_limits<std::uint64_t>::max() - route_cache_validity_seconds
            ? std::numeric_limits<std::uint64_t>::max()
            : now + route_cache_validity_seconds;
    auto writer = platform::AtomicFileWriter::open(path_);
    if (!writer) return;
    // An uncommitted writer deletes its temporary file when it ends.
    if (!writer->file().write_all(route_cache_text(expires))) return;
    if (!writer->commit()) (void)platform::remove_file(writer->temporary_path());
}

void MirrorRouteState::clear_mirror_route() const {
    if (flag_->exchange(false)) (void)platform::remove_file(path_);
}

bool route_cache_is_valid(std::string_view text, std::uint64_t now_unix) {
    if (text.size() > route_cache_max_bytes) return false;
    const auto cache = core::read_record<RouteCache>(text);
    // The comparison is strict: an expiry of 605,800 is valid at 605,799 and no longer at 605,800.
    return cache && cache->schema == route_cache_schema && cache->route == mirror_route_name &&
           cache->expiresAtUnix > now_unix;
}

std::string route_cache_text(std::uint64_t expires_at_unix) {
    const RouteCache cache{std::string(route_cache_schema), std::string(mirror_route_name),
                           expires_at_unix};
    // Plain strings and a number always write.
    return *core::write_json_compact(core::to_json(cache));
}

MirrorRouteState load_mirror_route(const std::filesystem::path& folder, UnixClock clock) {
    auto path = folder / route_cache_file_name;
    // One byte past the limit is read, so a file over it is known as such.
    const auto text = read_file_limited(path, route_cache_max_bytes);
    // An unreadable file counts as no preference. The clock must be used before the next statement
    // moves it into the state.
    const bool valid = text && route_cache_is_valid(*text, now_of(clock));
    return MirrorRouteState(std::move(path), valid, std::move(clock));
}

std::optional<net::Url> mirror_artifact_url(const net::Url& url) {
    if (url.scheme() != net::Scheme::Https || url.hostname() != build::apex_domain ||
        url.port_number() != 443 || url.includes_credentials() || url.query() || url.fragment()) {
        return std::nullopt;
    }
    net::Url mirror = url;
    if (!mirror.set_hostname(build::release_host) || mirror.hostname() != build::release_host) {
        return std::nullopt;
    }
    const std::string& path = url.pathname();
    constexpr std::string_view prefix = "/sha256/";
    // A path that fails this test is not refused: it keeps its form and only the host changes.
    if (path.starts_with(prefix) &&
        core::is_lower_hex(std::string_view(path).substr(prefix.size()), 64)) {
        if (!mirror.set_pathname("/artifacts" + path + ".bin")) return std::nullopt;
    }
    return mirror;
}

}  // namespace tamsel::distribution
