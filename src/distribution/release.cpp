/*
 * Obtains a channel's current release and proves it before handing it over. fetch_current_release
 * runs the steps in a fixed order: descriptor, its rules, manifest, signature, verification, and a
 * last comparison with the descriptor. The first failing step ends the call with one error kind,
 * so no partly checked release is returned. Both documents share one session and one route state,
 * so a fall-back made for the manifest also decides which route the signature tries first.
 * fetch_limited_document makes a single attempt and knows nothing of routes;
 * fetch_release_document picks the route and updates the preference.
 */
#include "distribution/release.hpp"

#include <algorithm>
#include <utility>

#include "api/read_json.hpp"
#include "build_config.hpp"
#include "manifest/manifest_rules.hpp"
#include "manifest/manifest_verifier.hpp"

namespace tamsel::distribution {
namespace {

using api::ApiErrorKind;
using Clock = std::chrono::steady_clock;

std::unexpected<ApiErrorKind> fail(ApiErrorKind kind) {
    return std::unexpected(kind);
}

bool is_apex_or_subdomain(std::string_view host) {
    const std::string_view apex = build::apex_domain;
    if (host == apex) return true;
    // The dot in front of the suffix is what separates a subdomain from a longer name: with an
    // apex of "a.b", "cdn.a.b" passes but "xa.b" does not. The size test comes first, so the index
    // cannot wrap below zero, and it also refuses ".a.b", which has nothing before the dot.
    return host.size() > apex.size() + 1 && host.ends_with(apex) &&
           host[host.size() - apex.size() - 1] == '.';
}

// `after` from now, or none when that moment cannot be represented.
std::optional<Clock::time_point> deadline_after(std::chrono::milliseconds after) {
    const auto now = Clock::now();
    // A negative wait yields a deadline that has already come. It must not yield none, because the
    // fetch takes an absent deadline as no time limit.
    if (after.count() < 0) return now;
    if (std::chrono::duration_cast<Clock::duration>(Clock::time_point::max() - now) <= after) {
        return std::nullopt;
    }
    return now + std::chrono::duration_cast<Clock::duration>(after);
}

}  // namespace

std::string current_release_path(ReleaseChannel channel) {
    std::string path = "api/v1/releases/";
    path += manifest::to_string(channel);
    path += "/current";
    return path;
}

std::expected<net::Url, ApiErrorKind> validate_distribution_url(std::string_view text,
                                                                bool origin_only) {
    auto url = net::parse_url(text);
    if (!url) return fail(ApiErrorKind::PolicyRejected);
    // The rules are applied to the parsed address, and that same object is returned, so callers
    // request exactly what was checked and need not parse the text again.
    const bool allowed = url->scheme() == net::Scheme::Https && !url->hostname().empty() &&
                         is_apex_or_subdomain(url->hostname()) && url->port_number() == 443 &&
                         url->username().empty() && url->password().empty() &&
                         !url->query().has_value() && !url->fragment().has_value() &&
                         (!origin_only || url->pathname() == "/");
    if (!allowed) return fail(ApiErrorKind::PolicyRejected);
    return std::move(*url);
}

std::expected<ValidatedDescriptor, ApiErrorKind> validate_release_descriptor(
    const ReleaseDescriptor& descriptor, ReleaseChannel requested) {
    // These checks come before the addresses, so a descriptor for the wrong channel is
    // InvalidResponse even when its addresses would also break the policy.
    if (descriptor.schema != release_descriptor_schema || descriptor.channel != requested ||
        descriptor.sequence == 0 || !manifest::is_valid_release_id(descriptor.releaseId)) {
        return fail(ApiErrorKind::InvalidResponse);
    }
    auto manifest_url = validate_distribution_url(descriptor.manifestUrl, false);
    if (!manifest_url) return fail(manifest_url.error());
    auto signature_url = validate_distribution_url(descriptor.signatureUrl, false);
    if (!signature_url) return fail(signature_url.error());
    auto artifact_origin = validate_distribution_url(descriptor.artifactOrigin, true);
    if (!artifact_origin) return fail(artifact_origin.error());
    return ValidatedDescriptor{std::move(*manifest_url), std::move(*signature_url),
                               std::move(*artifact_origin)};
}

std::expected<std::string, ApiErrorKind> fetch_limited_document(
    net::HttpSession& session, const net::Url& url, std::uint64_t limit,
    std::optional<std::chrono::steady_clock::time_point> deadline) {
    net::HttpRequest request{.method = net::HttpMethod::Get,
                             .url = url,
                             .headers = {{"Accept", "*/*"}},
                             .sensitive_headers = {},
                             .body = {},
                             .deadline = deadline};
    net::FetchLimitError refusal = net::FetchLimitError::None;
    auto response = net::fetch_bounded(session, request, static_cast<std::size_t>(limit), nullptr,
                                       &refusal, net::FetchStatuses::OkOnly);
    if (response) {
        return std::string(response->body.begin(), response->body.end());
    }
    // StoppedBySink marks an answer that the bounded fetch itself refused, with the reason left in
    // refusal. Any other kind means the exchange failed, so it is reported as Transport without
    // looking at refusal.
    if (response.error().kind != net::HttpErrorKind::StoppedBySink)
        return fail(ApiErrorKind::Transport);
    // The head is optional and is tested before its status is read. A body over the limit has a
    // different refusal reason, so it ends as InvalidResponse.
    const bool unavailable = refusal == net::FetchLimitError::NotSuccess && response.error().head &&
                             response.error().head->status == 503;
    return fail(unavailable ? ApiErrorKind::Unavailable : ApiErrorKind::InvalidResponse);
}

std::expected<std::string, ApiErrorKind> fetch_release_document(
    net::HttpSession& session, const net::Url& url, const MirrorRouteState& route,
    std::uint64_t limit, const ReleaseFetchOptions& options) {
    const auto mirror = mirror_artifact_url(url);
    if (!mirror) return fetch_limited_document(session, url, limit);

    // The flag is read once, and the order of routes then holds for this call even if another task
    // flips it meanwhile.
    if (!route.preferred()) {
        auto primary =
            fetch_limited_document(session, url, limit, deadline_after(options.primary_deadline));
        if (primary) {
            // The flag was off a moment ago, but a parallel task may have turned it on since; this
            // success then turns it off again and deletes the file. If it is still off, nothing is
            // touched on disk.
            route.clear_mirror_route();
            return primary;
        }
        // Any primary failure leads here, not just a timeout, and its error kind is dropped. If
        // the primary answers 404 and the mirror 503, the caller sees Unavailable.
        auto from_mirror = fetch_limited_document(session, *mirror, limit);
        if (from_mirror) route.store_mirror_route();
        return from_mirror;
    }

    auto from_mirror = fetch_limited_document(session, *mirror, limit);
    if (from_mirror) {
        // With the flag still on, this writes nothing, so the stored expiry is not extended by
        // use. It writes a new file only if another task cleared the flag during the fetch.
        route.store_mirror_route();
        return from_mirror;
    }
    auto primary = fetch_limited_document(session, url, limit);
    if (primary) route.clear_mirror_route();
    return primary;
}

std::expected<VerifiedRelease, ApiErrorKind> fetch_current_release(
    const api::ApiClient& client, const manifest::TrustedKeys& trusted_keys,
    const MirrorRouteState& route, std::uint64_t minimum_sequence, ReleaseChannel channel,
    const ReleaseFetchOptions& options) {
    const std::string path = current_release_path(channel);
    auto descriptor = api::read_json<ReleaseDescriptor>(client, api::ApiRequest::get(path));
    if (!descriptor) return fail(descriptor.error());
    auto validated = validate_release_descriptor(*descriptor, channel);
    if (!validated) return fail(validated.error());

    // The API client's own session is not reachable from here; this one has its settings.
    auto session = net::HttpSession::create(api::api_http_settings());
    if (!session) return fail(ApiErrorKind::Transport);
    auto manifest_bytes = fetch_release_document(*session, validated->manifest_url, route,
                                                 max_release_manifest_bytes, options);
    if (!manifest_bytes) return fail(manifest_bytes.error());
    auto signature_bytes = fetch_release_document(*session, validated->signature_url, route,
                                                  max_release_signature_bytes, options);
    if (!signature_bytes) return fail(signature_bytes.error());

    const auto origins = manifest::allowed_artifact_origins(validated->artifact_origin);
    // The larger of the two sequences is the floor. With a minimum of 12 and a descriptor at 10
    // the floor is 12, so a manifest at 10 is refused; with a descriptor at 15 the floor is 15.
    auto verified =
        manifest::verify_client_manifest(*manifest_bytes, *signature_bytes, trusted_keys, origins,
                                         std::max(minimum_sequence, descriptor->sequence));
    if (!verified) return fail(ApiErrorKind::InvalidResponse);
    // Verification sets only a lower bound on the sequence, so equality is checked here: with a
    // descriptor at 15, a validly signed manifest at 16 passes the floor but is refused now.
    if (verified->releaseId != descriptor->releaseId ||
        verified->sequence != descriptor->sequence || verified->channel != channel) {
        return fail(ApiErrorKind::InvalidResponse);
    }
    // The documents are passed on as received rather than written out again from the parsed
    // manifest, so the saved pair can be verified again over the same bytes.
    return VerifiedRelease{std::move(*verified), std::move(*manifest_bytes),
                           std::move(*signature_bytes)};
}

}  // namespace tamsel::distribution
