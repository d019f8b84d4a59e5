// Feeds arbitrary bytes to the update feed reader as a feed body for this platform, as the update
// check reads it. Asserts: a refusal is a value with a detail; an accepted feed names an https
// package without credentials whose address serialises to text that parses back the same, and a
// version whose text form reads back as the same version and which is never newer than itself;
// the release is offered to an older running launcher and never to one of the same version.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.hpp"
#include "net/url.hpp"
#include "self_update/semver.hpp"
#include "self_update/update_feed.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tamsel::self_update;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto feed = parse_update_feed(text);
    if (!feed) {
        FUZZ_REQUIRE(!feed.error().to_string().empty(), "a refusal without a detail");
        return 0;
    }
    FUZZ_REQUIRE(text.size() <= max_update_feed_size, "a feed above its limit was read");
    FUZZ_REQUIRE(feed->url.scheme() == tamsel::net::Scheme::Https,
                 "a package URL that is not https");
    FUZZ_REQUIRE(!feed->url.includes_credentials(), "a package URL with credentials");
    const auto address = tamsel::net::parse_url(feed->url.href());
    FUZZ_REQUIRE(address.has_value() && address->href() == feed->url.href(),
                 "the package URL does not serialise to itself");

    const SemanticVersion& version = feed->version;
    const auto reread = parse_semantic_version(version.to_string());
    FUZZ_REQUIRE(reread.has_value() && *reread == version,
                 "a version's text form reads as another version");
    FUZZ_REQUIRE(!is_newer(version, version), "a version is newer than itself");

    FUZZ_REQUIRE(!select_update(*feed, version).has_value(), "the running version was offered");
    if (version.major > 0) {
        SemanticVersion older;
        older.major = version.major - 1;
        FUZZ_REQUIRE(select_update(*feed, older).has_value(), "an older launcher was not offered");
    }
    return 0;
}
