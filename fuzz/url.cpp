// Feeds arbitrary text to the URL parser: the input up to its first line feed as a URL, the rest
// (when there is a line feed) as a reference resolved against it (or against a fixed base when
// the first part does not parse), as the value of each setter, and as form-urlencoded text.
// Asserts: every URL that parses, resolves or comes out of a setter serialises to printable ASCII
// without blanks that parses again to the same serialisation, the same parts and the same origin;
// the origin's own serialisation parses to that origin; decoded form pairs encode to text that
// decodes to the same pairs.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "net/url.hpp"

namespace {

using tamsel::net::Url;

void check_serialisation(const Url& url) {
    const std::string href = url.href();
    // What the HTTP layer is given: every other byte is percent-encoded, removed or refused.
    FUZZ_REQUIRE(std::all_of(href.begin(), href.end(), [](char c) { return c > 0x20 && c < 0x7F; }),
                 "a serialised URL holds a blank, a control or a non-ASCII byte");
    const auto again = tamsel::net::parse_url(href);
    FUZZ_REQUIRE(again.has_value(), "a serialised URL does not parse");
    FUZZ_REQUIRE(again->href() == href, "a serialised URL parses to another serialisation");
    // Also part by part: "?" left raw in a path would serialise alike and parse as a query.
    FUZZ_REQUIRE(*again == url, "a serialised URL parses to other parts");
    FUZZ_REQUIRE(again->origin() == url.origin(), "a serialised URL parses to another origin");

    const auto origin = tamsel::net::parse_url(url.origin().serialize());
    FUZZ_REQUIRE(origin.has_value(), "a serialised origin does not parse");
    FUZZ_REQUIRE(origin->origin() == url.origin(), "a serialised origin parses to another one");
}

const Url& fixed_base() {
    static const Url base =
        *tamsel::net::parse_url("https://example.net/dir/sub/file.txt?q=1#frag");
    return base;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto line_feed = input.find('\n');
    const auto parsed = tamsel::net::parse_url(input.substr(0, line_feed));
    if (parsed) check_serialisation(*parsed);
    if (line_feed == std::string_view::npos) return 0;

    const std::string_view second = input.substr(line_feed + 1);
    const Url& base = parsed ? *parsed : fixed_base();
    if (const auto resolved = base.resolve(second)) check_serialisation(*resolved);

    using Setter = bool (Url::*)(std::string_view);
    for (const Setter setter : {&Url::set_host, &Url::set_hostname, &Url::set_port,
                                &Url::set_pathname, &Url::set_search, &Url::set_hash}) {
        Url changed = base;
        (changed.*setter)(second);
        check_serialisation(changed);
    }

    const auto pairs = tamsel::net::form_urldecode(second);
    const auto encoded = tamsel::net::form_urlencode(pairs);
    FUZZ_REQUIRE(tamsel::net::form_urldecode(encoded) == pairs,
                 "form pairs encode to text that decodes differently");
    return 0;
}
