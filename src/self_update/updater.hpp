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
// start atomically. Arguments are read and answers written by the record mapping (updater.cpp
// declares their records); a failure is an UpdaterError, whose one line of text the page's
// promise is rejected with.
//
// Calls arrive on command threads, several at once; the updater serialises its own state.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/json_value.hpp"
#include "net/build_transport.hpp"
#include "net/http.hpp"
#include "self_update/semver.hpp"

namespace tamsel::self_update {

struct UpdaterSettings {
    std::string endpoint;              // the feed's https URL
    std::string pubkey_base64;         // the "pubkey" setting: base64 of a minisign public-key file
    SemanticVersion running_version;   // the package version of this build
    std::filesystem::path executable;  // the file the install replaces (recorded at start)
    // The launcher's own by default (User-Agent and this build's transport); the time-outs are
    // set by the updater itself.
    net::HttpSettings http = net::launcher_http_settings();
};

enum class UpdaterErrorKind : std::uint8_t {
    UnknownCommand,    // not one of the four commands
    InvalidArguments,  // the arguments do not read as the command's record
    NotOffered,        // the rid is not that of the latest check's offer
    NotDownloaded,     // install before a download of the current offer
    CheckFailed,       // the feed could not be fetched or read
    DownloadFailed,    // the package could not be fetched or verified
    InstallFailed,     // the package could not replace the executable
};

class UpdaterError {
public:
    UpdaterError(UpdaterErrorKind kind, std::string detail = {})
        : kind_(kind), detail_(std::move(detail)) {}

    UpdaterErrorKind kind() const { return kind_; }
    // The one line the page is rejected with, e.g. "update check failed: <detail>". It never
    // repeats feed content, a package's bytes or curl's own text.
    std::string to_string() const;

private:
    UpdaterErrorKind kind_;
    std::string detail_;  // the command's own words for InvalidArguments, else the cause
};

class Updater {
public:
    explicit Updater(UpdaterSettings settings);
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // Answers one updater command (the part after "plugin:updater|") with its JSON result or the
    // rejection text. An unknown command or ill-formed arguments are rejected too.
    std::expected<core::JsonValue, UpdaterError> handle(std::string_view command,
                                                        const core::JsonValue& args);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tamsel::self_update
