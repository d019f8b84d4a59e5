/*
 * Turns built releases into routes on a server: lookup maps are filled from the releases first,
 * then handlers that share those maps are registered, so a request for a file comes down to one
 * lookup. The maps are filled with emplace, so the first release to claim a channel, digest or
 * address keeps it. Handlers hold what they read through shared pointers and do not depend on the
 * caller's vector. The pair of releases for both channels comes from one build: the second is a
 * copy with its own channel, id and signed documents.
 */
#include "devnet/release_routes.hpp"

#include <map>
#include <stdexcept>
#include <string>
#include <utility>

#include "build_config.hpp"
#include "devnet/manifest_signing.hpp"
#include "manifest/manifest_rules.hpp"

namespace tamsel::devnet {
namespace {

using Body = std::shared_ptr<const BodySource>;

// "https://host/path" → host and path.
std::pair<std::string, std::string> host_and_path(std::string_view url) {
    url.remove_prefix(std::string_view("https://").size());
    const auto slash = url.find('/');
    return {std::string(url.substr(0, slash)), std::string(url.substr(slash))};
}

Answer file_answer(const Body& body) {
    return Script::plain(200, {{"Content-Type", "application/octet-stream"}}, body);
}

Answer document_answer(const std::string& bytes) {
    return Response::json(200, bytes);
}

void route_get_and_head(Server& server, const std::string& host, const std::string& path,
                        const Handler& handler) {
    server.route({"GET", host, path}, handler);
    server.route({"HEAD", host, path}, handler);
}

}  // namespace

void add_release_routes(Server& server, std::vector<std::shared_ptr<const BuiltRelease>> releases) {
    const std::string apex(build::apex_domain);
    const std::string mirror(build::release_host);
    const std::string modrinth(manifest::modrinth_cdn_host);
    const std::string curseforge(manifest::curseforge_cdn_host);

    // The maps sit in shared pointers because the handlers that read them outlast this call.
    // std::less<> lets them be searched with a string_view without building a string.
    auto by_channel = std::make_shared<std::map<std::string, std::string, std::less<>>>();
    auto by_sha = std::make_shared<std::map<std::string, Body, std::less<>>>();
    // host + path → body, for the CDN path forms.
    auto by_address = std::make_shared<std::map<std::string, Body, std::less<>>>();
    std::vector<std::string> origin_hosts;
    for (const auto& release : releases) {
        by_channel->emplace(std::string(manifest::to_string(release->manifest.channel)),
                            release->descriptor_json());
        for (const auto& document :
             {std::pair{release->manifest_path(), &release->manifest_bytes},
              std::pair{release->signature_path(), &release->envelope_bytes}}) {
            // `bytes` points at a string inside the release, so the handler also captures the
            // release's shared_ptr to keep that string alive.
            const Handler handler = [release, bytes = document.second](const Request&) {
                return document_answer(*bytes);
            };
            route_get_and_head(server, apex, document.first, handler);
            route_get_and_head(server, mirror, document.first, handler);
        }
        for (const auto& file : release->files) {
            // Releases with the same files repeat the same digests; the later inserts change
            // nothing and one body serves them all.
            by_sha->emplace(file.entry.sha256, file.body);
            auto [host, path] = host_and_path(file.entry.url);
            // Paths under "/sha256/" are found by digest, so only the other URLs need an entry by
            // address. The key, host and path joined, must be built just as the cdn handler below
            // builds it.
            if (!path.starts_with("/sha256/")) by_address->emplace(host + path, file.body);
        }
        const auto origin = host_and_path(release->artifact_origin).first;
        // Releases often share an origin; listing it once avoids registering its routes twice.
        if (std::find(origin_hosts.begin(), origin_hosts.end(), origin) == origin_hosts.end()) {
            origin_hosts.push_back(origin);
        }
    }

    server.route({"GET", apex, std::string(release_descriptor_path)},
                 [by_channel](const Request& request) -> Answer {
                     const auto found = by_channel->find(request.param("channel"));
                     if (found == by_channel->end()) return Response::error(404, "no such channel");
                     return Response::json(200, found->second);
                 });

    const Handler content_addressed = [by_sha](const Request& request) -> Answer {
        std::string_view name = request.param("name");
        // by_sha is keyed by the bare digest, so "<hex>.bin" loses its last four characters and
        // finds the same file as "<hex>".
        if (name.ends_with(".bin")) name.remove_suffix(4);
        const auto found = by_sha->find(name);
        if (found == by_sha->end()) return Response::error(404, "not found");
        return file_answer(found->second);
    };
    origin_hosts.push_back(modrinth);
    origin_hosts.push_back(curseforge);
    for (const auto& host : origin_hosts) {
        route_get_and_head(server, host, "/sha256/{name}", content_addressed);
    }
    // The mirror's names end in ".bin"; the handler takes the digest off it.
    route_get_and_head(server, mirror, "/artifacts/sha256/{name}",
                       [content_addressed](const Request& request) -> Answer {
                           // The suffix is required here: a bare digest, which the origins accept,
                           // answers 404 on the mirror.
                           if (!request.param("name").ends_with(".bin")) {
                               return Response::error(404, "not found");
                           }
                           return content_addressed(request);
                       });

    const Handler cdn = [by_address](const Request& request) -> Answer {
        const auto found = by_address->find(request.host + request.path);
        if (found == by_address->end()) return Response::error(404, "not found");
        return file_answer(found->second);
    };
    route_get_and_head(server, modrinth, "/data/{project}/versions/{version}/{file}", cdn);
    route_get_and_head(server, curseforge, "/files/{first}/{second}/{file}", cdn);
}

std::expected<std::vector<std::shared_ptr<const BuiltRelease>>, Error> releases_for_both_channels(
    const ReleaseShape& shape) {
    ReleaseShape beta_shape = shape;
    beta_shape.channel = manifest::ReleaseChannel::Beta;
    auto beta = build_release(beta_shape);
    if (!beta) return std::unexpected(beta.error());
    // The same files under another id and channel: signed again, not hashed again.
    BuiltRelease stable = *beta;
    // The channel and id must change before sign_manifest runs, since the documents are made from
    // this manifest.
    stable.manifest.channel = manifest::ReleaseChannel::Stable;
    stable.manifest.releaseId += "-stable";
    // The suffix makes a new id, seven characters longer, so passing as the beta id does not
    // settle that it is valid.
    if (!manifest::is_valid_release_id(stable.manifest.releaseId)) {
        return std::unexpected(Error{"not a release id: " + stable.manifest.releaseId});
    }
    auto documents = sign_manifest(stable.manifest);
    if (documents.manifest.empty()) return std::unexpected(Error{"cannot write the manifest"});
    stable.manifest_bytes = std::move(documents.manifest);
    stable.envelope_bytes = std::move(documents.envelope);
    return std::vector<std::shared_ptr<const BuiltRelease>>{
        std::make_shared<const BuiltRelease>(std::move(*beta)),
        std::make_shared<const BuiltRelease>(std::move(stable))};
}

const std::vector<std::shared_ptr<const BuiltRelease>>& default_demo_releases() {
    // A function-local static is initialised once even when threads race to it; if the initialiser
    // throws, the next call tries again.
    static const auto releases = [] {
        auto built = releases_for_both_channels(ReleaseShape::demo());
        // The demo shape is fixed; only a broken SHA-256 set-up fails it.
        if (!built) throw std::runtime_error(built.error().message);
        return std::move(*built);
    }();
    return releases;
}

}  // namespace tamsel::devnet
