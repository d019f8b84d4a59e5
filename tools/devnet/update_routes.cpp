/*
 * Publishes one or two launcher releases as routes: a JSON feed that names a version, a package
 * URL and its signature, and one package per distinct version. The routes share the current feed
 * text behind a mutex. With a newer release the feed starts on it, and the first request for its
 * package switches the text to the other release for good. Feeds are built, and packages signed,
 * before the package bytes move into their routes.
 */
#include "devnet/update_routes.hpp"

#include <memory>
#include <mutex>
#include <optional>

#include "build_config.hpp"
#include "core/base64.hpp"
#include "core/json_value.hpp"
#include "core/json_writer.hpp"
#include "devnet/minisign_signer.hpp"
#include "devnet/stand_in_network.hpp"

namespace tamsel::devnet {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

UpdateRelease default_update_release() {
    const std::string version(build::launcher_version);
    return {version, "#!/bin/sh\necho 'Tamsel stand-in launcher package " + version + "'\n"};
}

std::string update_package_path(std::string_view version) {
    return "/launcher-updates/stable/" + std::string(version) + "/tamsel-launcher-linux-x86_64";
}

std::string update_feed_json(const UpdateRelease& release) {
    const std::string signature =
        minisign_sign(devnet_update_key(), bytes_of(release.package),
                      "tamsel devnet launcher " + release.version + " linux-x86_64");
    const std::string url =
        "https://" + std::string(release_host) + update_package_path(release.version);
    // The publication date is fixed, so it does not make the feed differ from run to run.
    const core::JsonValue feed(core::JsonObject{
        {"version", release.version},
        {"notes", "Stand-in network release " + release.version + "."},
        {"pub_date", "2026-01-01T00:00:00Z"},
        {"platforms",
         core::JsonObject{
             {"linux-x86_64",
              core::JsonObject{{"url", url}, {"signature", core::base64_encode(signature)}}},
         }},
    });
    // Our own ASCII values: the writer cannot fail on them.
    return core::write_json_compact(feed).value_or("{}");
}

// Neither update_feed_json nor update_package_path makes this check, so a caller with outside text
// has to make it first: "1.2.0-rc.1" passes, "1.2/3" does not.
bool is_release_version_text(std::string_view version) {
    if (version.empty() || version.size() > 64) return false;
    for (const char c : version) {
        const bool allowed = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                             (c >= 'A' && c <= 'Z') || c == '.' || c == '-' || c == '+';
        if (!allowed) return false;
    }
    return true;
}

void add_update_routes(Server& server, UpdateRelease release, std::optional<UpdateRelease> newer) {
    // Signed once: every request gets the same bytes.
    struct Feed {
        std::mutex mutex;
        std::string current;
    };
    // Held by a shared pointer because the route handlers outlive this function.
    auto feed = std::make_shared<Feed>();
    feed->current = update_feed_json(newer ? *newer : release);
    const std::string host(release_host);
    server.route({"GET", host, std::string(update_feed_path)}, [feed](const Request&) {
        std::lock_guard lock(feed->mutex);
        return Response::json(200, feed->current);
    });

    const auto serve_package = [&](UpdateRelease& served, std::optional<std::string> feed_after) {
        auto package = std::make_shared<const std::string>(std::move(served.package));
        auto after = std::make_shared<const std::optional<std::string>>(std::move(feed_after));
        server.route({"GET", host, update_package_path(served.version)},
                     [package, after, feed](const Request&) {
                         // The switch happens before the response is handed back: once 1.1.0 is
                         // requested the feed offers 1.0.0, even if sending the package fails
                         // later. Repeated requests store the same text again.
                         if (*after) {
                             std::lock_guard lock(feed->mutex);
                             feed->current = **after;
                         }
                         return Response::bytes(*package);
                     });
    };
    // Built before serve_package moves the package bytes out of `release`, since the signature is
    // computed from them.
    std::string feed_of_release = update_feed_json(release);
    if (newer) serve_package(*newer, feed_of_release);
    // The same version twice is one route; the newer release's is the one that stays.
    if (!newer || newer->version != release.version) serve_package(release, std::nullopt);
}

}  // namespace tamsel::devnet
