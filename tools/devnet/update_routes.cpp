#include "devnet/update_routes.hpp"

#include <memory>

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

void add_update_routes(Server& server, UpdateRelease release) {
    // Signed once: every request gets the same bytes.
    auto feed = std::make_shared<const std::string>(update_feed_json(release));
    auto package = std::make_shared<const std::string>(std::move(release.package));
    const std::string host(release_host);
    server.route({"GET", host, std::string(update_feed_path)},
                 [feed](const Request&) { return Response::json(200, *feed); });
    server.route({"GET", host, update_package_path(release.version)},
                 [package](const Request&) { return Response::bytes(*package); });
}

}  // namespace tamsel::devnet
