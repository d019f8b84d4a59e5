// The self-updater plug-in: the page's "plugin:updater|<command>" calls.
//
//     check                 {}         → null, or {rid, currentVersion, version, date, body}
//     download              {rid}      → null   (fetches and verifies the package, keeps it)
//     install               {rid}      → null   (installs the package `download` kept)
//     download_and_install  {rid}      → null
//
// `check` fetches the feed (HTTPS only, no redirects, 10 s to connect, 60 s in all, at most
// max_update_feed_size bytes) and offers its release only when the version is strictly newer than
// the running one; the offer is remembered under a fresh resource id `rid`. Each check replaces
// the previous offer, so an older rid (and any package downloaded for it) stops working, and
// `install` needs a `download` of the current rid first. The package download has the same
// transport rules with max_update_package_size. A package is verified against the configured
// public key before a byte of it is written; the install replaces the executable recorded at
// start atomically. Failures answer one line of text, which the page's promise is rejected with.
//
// Calls arrive on command threads, several at once; the updater serialises its own state.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/json_value.hpp"
#include "net/http.hpp"
#include "shell/semver.hpp"

namespace tamsel::shell {

struct UpdaterSettings {
    std::string endpoint;              // the feed's https URL
    std::string pubkey_base64;         // the "pubkey" setting: base64 of a minisign public-key file
    SemanticVersion running_version;   // the package version of this build
    std::filesystem::path executable;  // the file the install replaces (recorded at start)
    net::HttpSettings http;            // time-outs are set by the updater itself
};

class Updater {
public:
    explicit Updater(UpdaterSettings settings);
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // Answers one updater command (the part after "plugin:updater|") with its JSON result or the
    // rejection text. An unknown command or ill-formed arguments are rejected too.
    std::expected<core::JsonValue, std::string> handle(std::string_view command,
                                                       const core::JsonValue& args);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tamsel::shell
