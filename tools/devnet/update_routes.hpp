// The launcher's update feed on the release host, "/launcher-updates/stable/latest.json", and the
// package it points to. The feed's package signature is made with the devnet update key, so a
// devnet launcher verifies it like a real one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "devnet/server.hpp"

namespace tamsel::devnet {

inline constexpr std::string_view update_feed_path = "/launcher-updates/stable/latest.json";

struct UpdateRelease {
    std::string version;
    // The package's bytes (for Linux: the launcher executable that would replace the running one).
    std::string package;
};

// What the feed offers by default: this build's own version, so a launcher finds no update, and a
// small stand-in package.
UpdateRelease default_update_release();

// Where the feed says the package lies (a path on the release host).
std::string update_package_path(std::string_view version);

// The feed document for `release`: version, notes, pub_date and the "linux-x86_64" entry with the
// package URL and the base64 of its whole minisign signature file.
std::string update_feed_json(const UpdateRelease& release);

// Whether `version` can name a release here: SemVer's characters only (digits, letters, '.', '-',
// '+'), 1 to 64 of them, so it fits the feed and the package's path as it is.
bool is_release_version_text(std::string_view version);

// Serves the feed and the package on the release host. With `newer`, the feed offers that release
// instead until its package has been fetched once, and `release` from then on: a launcher that
// installs the offer and restarts (as the page does at boot) then finds nothing newer, instead of
// installing it again at every start.
void add_update_routes(Server& server, UpdateRelease release = default_update_release(),
                       std::optional<UpdateRelease> newer = std::nullopt);

}  // namespace tamsel::devnet
