// The game build's releases on the stand-in network:
//   API host   "/api/v1/releases/{channel}/current"          the release descriptor of a channel
//   apex       "/releases/<id>/manifest.json", ".sig.json"   the signed documents
//   release    the same paths                                 their mirror
//   artifact origin, both CDNs  "/sha256/<hex>"               every file, content addressed
//   release    "/artifacts/sha256/<hex>.bin"                  the mirror of those
//   cdn.modrinth.com "/data/<id>/versions/<id>/<file>",
//   mediafilez.forgecdn.net "/files/<n>/<nnn>/<file>"         the mods the manifest puts there
// Files are streamed from their seeded bodies (Script::plain), GET and HEAD alike.
#pragma once

#include <memory>
#include <vector>

#include "devnet/release_builder.hpp"
#include "devnet/server.hpp"

namespace tamsel::devnet {

inline constexpr std::string_view release_descriptor_path = "/api/v1/releases/{channel}/current";

// Serves `releases` (at most one per channel counts: the first). A channel without a release
// answers 404.
void add_release_routes(Server& server, std::vector<std::shared_ptr<const BuiltRelease>> releases);

// The releases a network serves unless told otherwise: the demo shape for "beta" and the same
// files as release "demo-1-stable" for "stable". Built once per process.
const std::vector<std::shared_ptr<const BuiltRelease>>& default_demo_releases();

// The releases of `shape` for both channels, the same files in both: beta with the shape's release
// id, stable with "-stable" added to it (the shape's own channel is not used).
std::expected<std::vector<std::shared_ptr<const BuiltRelease>>, Error> releases_for_both_channels(
    const ReleaseShape& shape);

}  // namespace tamsel::devnet
