/*
 * Turns a feed body into an UpdateFeed for one platform, or refuses it with a kind and a message.
 * The text passes through stages that each rely on the one before: size limit, JSON tree, record
 * mapping, version, platform entry, URL, signature; the first failure ends the work. The signature
 * is only parsed here, not checked against a key or a package. select_update then takes the parsed
 * feed and keeps it only if it is newer than the running version.
 */
#include "self_update/update_feed.hpp"

#include <tuple>
#include <utility>

#include "core/json_reader.hpp"
#include "core/json_record.hpp"
#include "core/json_value.hpp"

namespace tamsel::self_update {
namespace {

// The feed's top level as mapped from JSON. The platforms stay a raw JSON value, so the mapping
// puts no demands on the shape of other platforms' entries.
struct FeedDocument {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    core::JsonValue platforms;
};

struct FeedPlatformEntry {
    std::string url;
    std::string signature;
};

}  // namespace
}  // namespace tamsel::self_update

// The specialization belongs to tamsel::core and has to be declared before from_json first uses
// it, so the namespace closes above and reopens below.
template <>
struct tamsel::core::JsonRecord<tamsel::self_update::FeedDocument> {
    static constexpr std::string_view name = "UpdateFeed";
    static constexpr auto fields =
        std::make_tuple(json_field("version", &tamsel::self_update::FeedDocument::version),
                        json_field("notes", &tamsel::self_update::FeedDocument::notes),
                        json_field("pub_date", &tamsel::self_update::FeedDocument::pub_date),
                        json_field("platforms", &tamsel::self_update::FeedDocument::platforms));
};

template <>
struct tamsel::core::JsonRecord<tamsel::self_update::FeedPlatformEntry> {
    static constexpr std::string_view name = "UpdatePlatform";
    static constexpr auto fields = std::make_tuple(
        json_field("url", &tamsel::self_update::FeedPlatformEntry::url),
        json_field("signature", &tamsel::self_update::FeedPlatformEntry::signature));
};

namespace tamsel::self_update {
namespace {

using Kind = UpdateFeedError::Kind;

std::unexpected<UpdateFeedError> fail(Kind kind, std::string message) {
    return std::unexpected(UpdateFeedError{kind, std::move(message)});
}

}  // namespace

std::expected<UpdateFeed, UpdateFeedError> parse_update_feed(std::string_view text,
                                                             std::string_view platform) {
    // Tested before parsing, so an oversized body costs no parse; exactly 65536 bytes still pass.
    if (text.size() > max_update_feed_size) return fail(Kind::TooLarge, "update feed is too large");

    auto tree = core::parse_json(text);
    if (!tree) return fail(Kind::InvalidDocument, std::move(tree.error().message));
    // The record mapping would also take the array form; a feed is only ever an object.
    if (!tree->is_object()) return fail(Kind::InvalidDocument, "$: expected an object");
    auto document = core::from_json<FeedDocument>(std::move(*tree));
    if (!document) return fail(Kind::InvalidDocument, std::move(document.error().message));

    auto version = parse_semantic_version(document->version);
    if (!version) {
        return fail(Kind::InvalidVersion,
                    "$.version: " + std::string(self_update::to_string(version.error())));
    }

    if (!document->platforms.is_object()) {
        return fail(Kind::InvalidDocument, "$.platforms: expected an object");
    }
    // Points into document->platforms, which must stay in place until the entry has been mapped.
    const core::JsonValue* entry_json = nullptr;
    for (const auto& member : document->platforms.as_object()) {
        if (member.key != platform) continue;
        // The loop runs on after a match to catch a second entry under the same key; stopping
        // early would silently let the first one win.
        if (entry_json != nullptr) {
            return fail(Kind::MissingPlatform, "$.platforms: repeated entry for this platform");
        }
        entry_json = &member.value;
    }
    if (entry_json == nullptr) {
        return fail(Kind::MissingPlatform, "$.platforms: no entry for this platform");
    }
    if (!entry_json->is_object()) {
        return fail(Kind::InvalidDocument,
                    "$.platforms." + std::string(platform) + ": expected an object");
    }
    auto entry = core::from_json<FeedPlatformEntry>(*entry_json);
    if (!entry) {
        // The mapper roots its path at "$"; put it under the entry's place in the feed.
        std::string message = std::move(entry.error().message);
        // For linux-x86_64, a path starting "$.url" becomes "$.platforms.linux-x86_64.url".
        if (message.starts_with('$')) message.replace(0, 1, "$.platforms." + std::string(platform));
        return fail(Kind::InvalidDocument, std::move(message));
    }

    auto url = net::parse_url(entry->url);
    if (!url) {
        return fail(Kind::InvalidUrl, "package URL: " + std::string(net::to_string(url.error())));
    }
    if (url->scheme() != net::Scheme::Https) {
        return fail(Kind::InsecureUrl, "package URL is not https");
    }
    if (url->includes_credentials()) {
        // The message leaves the URL out, so the credentials do not end up in a log.
        return fail(Kind::InvalidUrl, "package URL carries credentials");
    }

    auto signature = parse_minisign_signature_base64(entry->signature);
    if (!signature) {
        return fail(Kind::InvalidSignature, std::string(self_update::to_string(signature.error())));
    }

    // The order follows UpdateFeed's members. The notes and the date have the same type, so
    // swapping them would still compile.
    return UpdateFeed{std::move(*version), std::move(document->notes),
                      std::move(document->pub_date), std::move(*url), std::move(*signature)};
}

// Takes the feed by value: a newer one is moved into the result, and any other is dropped with the
// parameter.
std::optional<UpdateFeed> select_update(UpdateFeed feed, const SemanticVersion& running_version) {
    if (!is_newer(feed.version, running_version)) return std::nullopt;
    return feed;
}

}  // namespace tamsel::self_update
