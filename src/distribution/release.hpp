// The current release: which signed build of the game a channel offers now, fetched and proved in
// one pass before anything is installed or launched.
//
//     auto route = load_mirror_route(app_data_folder);
//     auto release = fetch_current_release(client, manifest::built_in_trusted_keys(), route,
//                                          installed_sequence, manifest::ReleaseChannel::Beta);
//     // release->manifest is verified; manifest_bytes and signature_bytes are the exact
//     // documents to keep as the saved release documents.
//
// The release descriptor comes from the API; the two documents it names come from the
// distribution hosts, each under its own byte limit, with a fall-back to the release host's
// mirror for a document on the apex domain (mirror_route.hpp). No request carries
// authentication. Every failure is one api::ApiErrorKind; nothing here makes a message text.
// Nothing is written except what a document fetch does to the route preference and its file.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "api/api_client.hpp"
#include "core/json_record.hpp"
#include "distribution/mirror_route.hpp"
#include "manifest/client_manifest.hpp"
#include "manifest/trusted_keys.hpp"
#include "net/http.hpp"
#include "net/url.hpp"

namespace tamsel::distribution {

using manifest::ReleaseChannel;

inline constexpr std::string_view release_descriptor_schema = "tamsel-release-descriptor/v1";

// Byte limits of the three answers.
inline constexpr std::uint64_t max_release_descriptor_bytes = 65'536;
inline constexpr std::uint64_t max_release_manifest_bytes = 33'554'432;
inline constexpr std::uint64_t max_release_signature_bytes = 4'096;

// How long the primary route of a document with a mirror may take before the mirror is asked.
inline constexpr std::chrono::milliseconds primary_route_deadline{12'000};

// The API's answer for the current release of a channel. All seven keys are required; an
// unknown or repeated key, a value of the wrong type, a negative or fractional sequence, or
// anything but white space after the object makes it invalid.
struct ReleaseDescriptor {
    std::string schema;
    ReleaseChannel channel = ReleaseChannel::Beta;
    std::string releaseId;
    std::uint64_t sequence = 0;
    std::string manifestUrl;
    std::string signatureUrl;
    std::string artifactOrigin;

    friend bool operator==(const ReleaseDescriptor&, const ReleaseDescriptor&) = default;
};

// The descriptor's three addresses, parsed and normalised (lower-case host, default port dropped).
struct ValidatedDescriptor {
    net::Url manifest_url;
    net::Url signature_url;
    net::Url artifact_origin;
};

// A proved release: the manifest passed verification and its releaseId, sequence and channel are
// the descriptor's; the two documents are exactly the bytes received.
struct VerifiedRelease {
    manifest::ClientManifest manifest;
    std::string manifest_bytes;   // at most max_release_manifest_bytes
    std::string signature_bytes;  // at most max_release_signature_bytes
};

// What tests may change; the defaults are the launcher's.
struct ReleaseFetchOptions {
    std::chrono::milliseconds primary_deadline = primary_route_deadline;
};

// "api/v1/releases/beta/current" (or ".../stable/current"), relative to the API base.
std::string current_release_path(ReleaseChannel channel);

// The distribution address policy: an absolute https URL on the apex domain or any subdomain of
// it, port 443 (written or not), no user name or password, no query or fragment (not even an
// empty one), and with `origin_only` the path exactly "/". PolicyRejected is its only failure.
std::expected<net::Url, api::ApiErrorKind> validate_distribution_url(std::string_view text,
                                                                     bool origin_only);

// The descriptor's rules, in this order: schema byte for byte, channel equal to `requested`,
// sequence not 0, releaseId of the form ^[a-z0-9][a-z0-9._-]{2,127}$ (each InvalidResponse); then
// the manifest URL, the signature URL and the artifact origin (origin-only) under the address
// policy (PolicyRejected).
std::expected<ValidatedDescriptor, api::ApiErrorKind> validate_release_descriptor(
    const ReleaseDescriptor& descriptor, ReleaseChannel requested);

// One unauthenticated GET on one route, nothing else. The status must be exactly 200 (503 is
// Unavailable, any other InvalidResponse, and no body is read then); a Content-Length that reads
// as a number above `limit` is InvalidResponse before the body, one that does not read is
// ignored; a body growing past `limit` is InvalidResponse at the chunk that would cross it, so no
// more than `limit` bytes are ever held. Not sent, no head, a broken body or a passed `deadline`
// is Transport. Returns the body exactly as received.
std::expected<std::string, api::ApiErrorKind> fetch_limited_document(
    net::HttpSession& session, const net::Url& url, std::uint64_t limit,
    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// One release document with the route choice. A document without a mirror (not on the apex
// domain itself) is fetched once and the preference is neither read nor changed. Otherwise:
// - preference clear: the primary route, abandoned after `options.primary_deadline`; on success
//   the preference is cleared (its file deleted if it was set); on any failure the mirror, whose
//   success sets the preference (writing the file) and whose failure is the result;
// - preference set: the mirror first, its success keeping the preference; on failure the primary
//   without a deadline, whose success clears the preference and deletes the file and whose
//   failure is the result.
// The route state may be shared with download tasks running at the same time.
std::expected<std::string, api::ApiErrorKind> fetch_release_document(
    net::HttpSession& session, const net::Url& url, const MirrorRouteState& route,
    std::uint64_t limit, const ReleaseFetchOptions& options = {});

// The current release of `channel`: the descriptor from the API (the shared answer rules:
// status, JSON Content-Type, 64 KiB), its rules, then the manifest (32 MiB) and the signature
// envelope (4 KiB) one after the other through fetch_release_document, then verification against
// `trusted_keys` with the descriptor's artifact origin and the two mod CDN origins allowed and
// max(minimum_sequence, descriptor sequence) as the lowest sequence, then the cross-check of
// releaseId, sequence and channel. The documents travel on their own HTTP session with the API
// client's settings. Every content or verification failure is InvalidResponse; a descriptor
// address outside the policy is PolicyRejected; the descriptor's status gives Rejected (400,
// 403), Unauthorized (401) or Unavailable (503); a document's failure is the kind of its last
// attempt. Blocks the calling thread on the network; holds no lock.
std::expected<VerifiedRelease, api::ApiErrorKind> fetch_current_release(
    const api::ApiClient& client, const manifest::TrustedKeys& trusted_keys,
    const MirrorRouteState& route, std::uint64_t minimum_sequence, ReleaseChannel channel,
    const ReleaseFetchOptions& options = {});

}  // namespace tamsel::distribution

template <>
struct tamsel::core::JsonRecord<tamsel::distribution::ReleaseDescriptor> {
    using D = tamsel::distribution::ReleaseDescriptor;
    static constexpr std::string_view name = "ReleaseDescriptor";
    // The API's answer is an object, its channel a string: neither takes the other forms that a
    // manifest's records do.
    static constexpr bool object_only = true;
    static constexpr auto fields = std::make_tuple(
        json_field("schema", &D::schema), json_field("channel", &D::channel),
        json_field("releaseId", &D::releaseId), json_field("sequence", &D::sequence),
        json_field("manifestUrl", &D::manifestUrl), json_field("signatureUrl", &D::signatureUrl),
        json_field("artifactOrigin", &D::artifactOrigin));
};
