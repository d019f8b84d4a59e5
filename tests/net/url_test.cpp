// The parser itself is checked against Node's URL over url_corpus.json (url_oracle.mjs). These
// tables cover what the corpus cannot reach: setters, resolve, origins, typed access, error kinds,
// bytes that are not UTF-8, and the form-urlencoded coding. Unless a row says otherwise, the
// expected texts are Node 20's answers (URL setters, `new URL(ref, base).href`, `.origin`,
// URLSearchParams), pasted from runs of node on this machine.
#include "net/url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace tamsel::net {
namespace {

// A failed parse is recorded with EXPECT and the caller still gets a usable Url. ASSERT macros
// return without a value, so they can't be used in a function that returns one.
Url must_parse(std::string_view text) {
    auto url = parse_url(text);
    EXPECT_TRUE(url.has_value()) << "does not parse: " << text;
    // The fallback address has to parse itself, because its result is dereferenced unchecked. Its
    // host appears in no expected text, so later comparisons against it fail as well instead of
    // passing by accident.
    return url ? *url : *parse_url("https://unparsed.invalid/");
}

// Lets a table row name the setter as plain data; apply() turns it back into a member call.
enum class Setter { Host, Hostname, Port, Pathname, Search, Hash };

// Hands on the setter's own verdict unchanged. The switch has no default, so a compiler can warn
// when an enumerator is added without a case here.
bool apply(Url& url, Setter setter, std::string_view value) {
    switch (setter) {
        case Setter::Host:
            return url.set_host(value);
        case Setter::Hostname:
            return url.set_hostname(value);
        case Setter::Port:
            return url.set_port(value);
        case Setter::Pathname:
            return url.set_pathname(value);
        case Setter::Search:
            return url.set_search(value);
        case Setter::Hash:
            return url.set_hash(value);
    }
    // Reached only by a value outside the enumerators; the function still needs a return on that
    // path.
    return false;
}

// One row: parse start, run the setter with value, then compare the whole href, so a row also
// shows that the parts it didn't touch stayed as they were. The views point at string literals,
// which outlive the table.
struct SetterCase {
    std::string_view start;
    Setter setter;
    std::string_view value;
    std::string_view href;  // after the setter
    bool accepted;          // the Standard's parser did not report failure
};

TEST(UrlSetters, ChangeTheUrlAsTheUrlApiDoes) {
    // Each setter stops or escapes at different characters. Host ends at "/", "?" or "\" and drops
    // the rest, and port digits end at the first other character, so "8080abc" gives 8080. A
    // pathname escapes "?" and "#", while a search strips one leading "?" and escapes "#". A port
    // equal to the scheme's default vanishes: "b.example:443" on a URL with 8443 leaves no port.
    // Hostname refuses "b.example:9000" outright and keeps the old host. The backslash inside
    // "?\?'" keeps the two question marks and the quote from reading as a trigraph.
    const std::vector<SetterCase> cases = {
        {"https://u:p@a.example:8443/p?q#f", Setter::Host, "b.example",
         "https://u:p@b.example:8443/p?q#f", true},
        {"https://a.example:8443/p", Setter::Host, "B.Example:9000", "https://b.example:9000/p",
         true},
        {"https://a.example:8443/p", Setter::Host, "b.example:443", "https://b.example/p", true},
        {"https://a.example/p", Setter::Host, "b.example:99x", "https://b.example:99/p", true},
        // The host is taken before the empty port fails, and the old port stays.
        {"https://a.example:8443/p", Setter::Host, "b.example:", "https://b.example:8443/p", false},
        {"https://a.example/p", Setter::Host, "b.example/x?y#z", "https://b.example/p", true},
        {"https://a.example/p", Setter::Host, "", "https://a.example/p", false},
        {"https://a.example/p", Setter::Host, "b c", "https://a.example/p", false},
        {"https://a.example/p", Setter::Host, "[::1]:81", "https://[::1]:81/p", true},
        {"https://a.example/p", Setter::Host, "b.example:65536", "https://b.example/p", false},
        // Policy, not Node: Node maps the host to "xn--exmple-cua.com"; we refuse IDNA hosts.
        {"https://a.example/p", Setter::Host, "ex\xC3\xA4mple.com", "https://a.example/p", false},
        {"https://a.example/p", Setter::Host, "0x7f.1", "https://127.0.0.1/p", true},
        {"https://a.example/p", Setter::Host, "\tb.\nexample", "https://b.example/p", true},
        {"https://a.example/p", Setter::Host, "b.example\\x", "https://b.example/p", true},
        {"https://a.example/p", Setter::Host, "u@b.example", "https://a.example/p", false},
        {"https://a.example:8443/p", Setter::Hostname, "b.example", "https://b.example:8443/p",
         true},
        {"https://a.example:8443/p", Setter::Hostname, "b.example:9000", "https://a.example:8443/p",
         false},
        {"https://a.example/p", Setter::Hostname, "B.example/x", "https://b.example/p", true},
        {"https://a.example/p", Setter::Hostname, "", "https://a.example/p", false},
        {"https://a.example/p", Setter::Hostname, "[::1]", "https://[::1]/p", true},
        // Policy, not Node: Node takes "xn--4ca".
        {"https://a.example/p", Setter::Hostname, "xn--4ca", "https://a.example/p", false},
        {"https://a.example/p", Setter::Port, "8080", "https://a.example:8080/p", true},
        {"https://a.example:8080/p", Setter::Port, "", "https://a.example/p", true},
        {"https://a.example/p", Setter::Port, "443", "https://a.example/p", true},
        {"https://a.example/p", Setter::Port, "8080abc", "https://a.example:8080/p", true},
        {"https://a.example/p", Setter::Port, "abc", "https://a.example/p", false},
        {"https://a.example/p", Setter::Port, "65536", "https://a.example/p", false},
        {"https://a.example/p", Setter::Port, "81/x", "https://a.example:81/p", true},
        {"https://a.example/p?q#f", Setter::Pathname, "/a b/../c", "https://a.example/c?q#f", true},
        {"https://a.example/p?q#f", Setter::Pathname, "x?y#z", "https://a.example/x%3Fy%23z?q#f",
         true},
        {"https://a.example/p", Setter::Pathname, "", "https://a.example/", true},
        {"https://a.example/p", Setter::Pathname, "\\a\\.\\b", "https://a.example/a/b", true},
        {"https://a.example/p", Setter::Pathname, "%2e%2E/x/%2e", "https://a.example/x/", true},
        {"https://a.example/p", Setter::Pathname, "\xC3\xA9{}", "https://a.example/%C3%A9%7B%7D",
         true},
        {"https://a.example/p?q#f", Setter::Search, "a=1 2", "https://a.example/p?a=1%202#f", true},
        {"https://a.example/p?q#f", Setter::Search, "?x#y", "https://a.example/p?x%23y#f", true},
        {"https://a.example/p?q#f", Setter::Search, "?", "https://a.example/p?#f", true},
        {"https://a.example/p?q#f", Setter::Search, "", "https://a.example/p#f", true},
        {"https://a.example/p", Setter::Search, "?\?'", "https://a.example/p?\?%27", true},
        {"https://a.example/p?q#f", Setter::Hash, "x y", "https://a.example/p?q#x%20y", true},
        {"https://a.example/p?q#f", Setter::Hash, "#", "https://a.example/p?q#", true},
        {"https://a.example/p?q#f", Setter::Hash, "", "https://a.example/p?q", true},
        {"https://a.example/p", Setter::Hash, "##`", "https://a.example/p##%60", true},
    };
    for (const SetterCase& c : cases) {
        // Parsed anew for each row, because the setter changes the object in place.
        Url url = must_parse(c.start);
        const bool accepted = apply(url, c.setter, c.value);
        // Compared for refused values too, since a refusal may still leave a partial change that
        // the row spells out.
        EXPECT_EQ(url.href(), c.href) << c.start << " <- " << c.value;
        EXPECT_EQ(accepted, c.accepted) << c.start << " <- " << c.value;
    }
}

// One Url is carried through all the steps, so each setter works on the state the previous one
// left. This shows that host kind, text and port are updated together and not just the href.
TEST(UrlSetters, KeepTheComponentsTheUrlApiShowsInStep) {
    Url url = must_parse("https://a.example/p");
    // The address is written in a longer form on purpose: "0:0::1" has to come back compressed as
    // "::1". hostname() keeps the brackets, and host() adds the port.
    ASSERT_TRUE(url.set_host("[0:0::1]:8443"));
    EXPECT_EQ(url.host_kind(), HostKind::Ipv6);
    EXPECT_EQ(url.hostname(), "[::1]");
    EXPECT_EQ(url.host(), "[::1]:8443");
    EXPECT_EQ(url.port_number(), 8443);

    // The host changes from IPv6 to IPv4, so the kind must follow the new text: 0x7f is 127, and
    // the last part, 1, fills the remaining three bytes, giving 127.0.0.1.
    ASSERT_TRUE(url.set_hostname("0x7f.1"));
    EXPECT_EQ(url.host_kind(), HostKind::Ipv4);
    EXPECT_EQ(url.hostname(), "127.0.0.1");

    // "?" leaves a query that is present but empty, while "" removes it. search() returns "" for
    // the present but empty query, so query() is what tells the two states apart.
    ASSERT_TRUE(url.set_search("?"));
    // Guards the dereference on the next line; ASSERT ends the test here if the query is absent.
    ASSERT_TRUE(url.query().has_value());
    EXPECT_EQ(*url.query(), "");
    EXPECT_EQ(url.search(), "");
    ASSERT_TRUE(url.set_search(""));
    EXPECT_FALSE(url.query().has_value());
}

// The byte 0xFF can't occur in UTF-8. It follows a valid "b", so a setter that applied the good
// prefix before checking the rest would show up as a changed href.
TEST(UrlSetters, IgnoreValuesThatAreNotUtf8) {
    const std::string start = "https://a.example:8443/p?q#f";
    for (const Setter setter : {Setter::Host, Setter::Hostname, Setter::Port, Setter::Pathname,
                                Setter::Search, Setter::Hash}) {
        // A fresh Url for each setter, so a change made by one can't be blamed on the next.
        Url url = must_parse(start);
        EXPECT_FALSE(apply(url, setter, "b\xFF"));
        EXPECT_EQ(url.href(), start);
    }
}

TEST(UrlResolve, JoinsReferencesAsTheUrlApiDoes) {
    struct Case {
        std::string_view base;
        std::string_view reference;
        std::string_view href;
    };
    // A relative path replaces what follows the base's last slash: "c" on /a/b gives /a/c, and
    // surplus ".." steps stop at the root. An empty reference keeps the query but drops the
    // fragment. "//other.example/x" keeps just the scheme, losing credentials and port. "https:b"
    // depends on the base: with an https base it is a relative path, with an http base "b" becomes
    // the host.
    const std::vector<Case> cases = {
        {"https://api.example.net/", "api/v1/auth/login",
         "https://api.example.net/api/v1/auth/login"},
        {"https://api.example.net/",
         "api/v1/music/nbs/0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
         "https://api.example.net/api/v1/music/nbs/"
         "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"},
        {"https://api.example.net/", "api/v1/music/songs?limit=50",
         "https://api.example.net/api/v1/music/songs?limit=50"},
        {"https://api.example.net/a/b", "c", "https://api.example.net/a/c"},
        {"https://api.example.net/a/b/", "../../../c", "https://api.example.net/c"},
        {"https://u:p@api.example.net:8443/a?q#f", "", "https://u:p@api.example.net:8443/a?q"},
        {"https://u:p@api.example.net:8443/a?q#f", "?r", "https://u:p@api.example.net:8443/a?r"},
        {"https://u:p@api.example.net:8443/a?q#f", "#g", "https://u:p@api.example.net:8443/a?q#g"},
        {"https://u:p@api.example.net:8443/a?q#f", "//other.example/x", "https://other.example/x"},
        {"https://api.example.net/a", "http://other.example:80/x", "http://other.example/x"},
        {"https://api.example.net/a", "https:b", "https://api.example.net/b"},
        {"http://api.example.net/a", "https:b", "https://b/"},
        {"https://api.example.net/a", "\\\\other.example\\x", "https://other.example/x"},
        // The Standard, not Node: a reference without query inherits the base's empty query,
        // which Node 20 drops ("https://a.example/p#x").
        {"https://a.example/p?", "#x", "https://a.example/p?#x"},
        {"https://a.example/p?#f", "", "https://a.example/p?"},
    };
    for (const Case& c : cases) {
        const Url base = must_parse(c.base);
        const auto joined = base.resolve(c.reference);
        // ASSERT, because joined is dereferenced below; a row that fails to resolve therefore ends
        // the whole test, not just its own round.
        ASSERT_TRUE(joined.has_value()) << c.base << " + " << c.reference;
        EXPECT_EQ(joined->href(), c.href) << c.base << " + " << c.reference;
        // Resolving through the member and parsing with a base pointer are two ways to the same
        // answer, so both are held to the same expected text.
        EXPECT_EQ(parse_url(c.reference, &base)->href(), c.href);
    }
}

TEST(UrlOrigin, SerialisesTheTupleAsTheUrlApiDoes) {
    struct Case {
        std::string_view url;
        std::string_view origin;
    };
    // Credentials, path, query and fragment must not reach the origin. A port is written only if
    // it isn't the scheme's default, which is why 443, 80 and 21 disappear here while 8443 and 81
    // stay. The host is the normalised one, so 0x7f.1 shows as 127.0.0.1.
    const std::vector<Case> cases = {
        {"https://A.Example:443/x", "https://a.example"},
        {"https://a.example:8443/", "https://a.example:8443"},
        {"http://a.example:80/", "http://a.example"},
        {"ws://[::1]:81/", "ws://[::1]:81"},
        {"ftp://1.2.3.4:21/", "ftp://1.2.3.4"},
        {"wss://u:p@a.example/?q#f", "wss://a.example"},
        {"http://0x7f.1:8080/", "http://127.0.0.1:8080"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(must_parse(c.url).origin().serialize(), c.origin) << c.url;
}

TEST(UrlOrigin, IsTheSameExactlyForSchemeHostAndEffectivePort) {
    const Origin origin = must_parse("https://a.example/").origin();
    EXPECT_EQ(origin, must_parse("https://u:p@A.EXAMPLE:443/x?y#z").origin());
    // The origin stores the effective port: 443 is there although the URL it came from names no
    // port. That is what makes it equal to the origin of the spelled-out ":443" above.
    EXPECT_EQ(origin.port, 443);
    EXPECT_NE(origin, must_parse("http://a.example/").origin());
    EXPECT_NE(origin, must_parse("https://a.example:444/").origin());
    EXPECT_NE(origin, must_parse("https://b.a.example/").origin());
    // Host and port are both equal here, a.example and 443, so the scheme alone has to make the
    // origins differ.
    EXPECT_NE(must_parse("http://a.example:443/").origin(),
              must_parse("https://a.example/").origin());
}

TEST(UrlTypedAccess, TellsDefaultPortsAbsentAndEmptyPartsApart) {
    // The input needs every cleanup at once: surrounding spaces trimmed, scheme and host
    // lowercased, default port dropped.
    const Url base = must_parse(" HTTPS://Example.NET:443/ ");
    EXPECT_EQ(base.href(), "https://example.net/");
    EXPECT_EQ(base.scheme(), Scheme::Https);
    EXPECT_EQ(base.host_kind(), HostKind::Domain);
    // Empty although the input said ":443", because a default port is not kept. port_number()
    // fills in the scheme's default instead, and port() shows an empty text.
    EXPECT_FALSE(base.explicit_port().has_value());
    EXPECT_EQ(base.port_number(), 443);
    EXPECT_EQ(base.port(), "");
    EXPECT_FALSE(base.query().has_value());
    EXPECT_FALSE(base.fragment().has_value());
    EXPECT_FALSE(base.includes_credentials());

    // Both delimiters are present with nothing after them. query() and fragment() hold empty
    // values, search() and hash() return "", and href() still writes "?#". 8443 is not the https
    // default, so it stays explicit.
    const Url bare = must_parse("https://example.net:8443/?#");
    EXPECT_EQ(bare.explicit_port(), 8443);
    EXPECT_EQ(bare.port_number(), 8443);
    ASSERT_TRUE(bare.query().has_value());
    ASSERT_TRUE(bare.fragment().has_value());
    EXPECT_EQ(*bare.query(), "");
    EXPECT_EQ(bare.search(), "");
    EXPECT_EQ(bare.hash(), "");
    EXPECT_EQ(bare.href(), "https://example.net:8443/?#");

    EXPECT_TRUE(must_parse("https://u@example.net/").includes_credentials());
    // Either part alone counts as credentials; a bare ":@" with both parts empty does not.
    EXPECT_TRUE(must_parse("https://:p@example.net/").includes_credentials());
    EXPECT_FALSE(must_parse("https://:@example.net/").includes_credentials());
    EXPECT_EQ(must_parse("ftp://example.net/").port_number(), 21);
    EXPECT_EQ(must_parse("ws://example.net/").port_number(), 80);
}

TEST(UrlParse, SaysWhyItRefuses) {
    const Url base = must_parse("https://example.net/");
    struct Case {
        std::string_view input;
        // Borrowed, and null means no base. It points at the local above, which outlives the
        // table.
        const Url* base;
        UrlError error;
    };
    // The rows also fix which error wins. Bad UTF-8 inside a host is InvalidText, not InvalidHost.
    // "c:/windows" reads as scheme "c", so having a base doesn't turn it into a relative path. A
    // host is percent-decoded before it is judged, so "ex%C3%A4mple.com" fails like its raw form.
    // The "xn--" check ignores case and covers later labels, as "a.XN--b" shows.
    const std::vector<Case> cases = {
        {"https://example.net/\xFF", nullptr, UrlError::InvalidText},
        {"https://ex\xC3", nullptr, UrlError::InvalidText},
        {"x", nullptr, UrlError::RelativeWithoutBase},
        {"//example.net/", nullptr, UrlError::RelativeWithoutBase},
        {"file:///etc/passwd", nullptr, UrlError::UnsupportedScheme},
        {"javascript:alert(1)", &base, UrlError::UnsupportedScheme},
        {"c:/windows", &base, UrlError::UnsupportedScheme},
        {"https://u@/", nullptr, UrlError::MissingHost},
        {"https:///", nullptr, UrlError::MissingHost},
        {"https://a b/", nullptr, UrlError::InvalidHost},
        {"https://1.2.3.256/", nullptr, UrlError::InvalidHost},
        {"https://[::1/", nullptr, UrlError::InvalidHost},
        {"https://ex\xC3\xA4mple.com/", nullptr, UrlError::IdnaHost},
        {"https://ex%C3%A4mple.com/", nullptr, UrlError::IdnaHost},
        {"https://a.XN--b/", nullptr, UrlError::IdnaHost},
        {"https://example.net:65536/", nullptr, UrlError::InvalidPort},
        {"https://example.net:8x/", nullptr, UrlError::InvalidPort},
    };
    for (const Case& c : cases) {
        const auto url = parse_url(c.input, c.base);
        // Must be ASSERT: error() may be read only when there is no value.
        ASSERT_FALSE(url.has_value()) << c.input;
        EXPECT_EQ(url.error(), c.error) << c.input;
        EXPECT_FALSE(to_string(url.error()).empty());
    }
}

TEST(UrlParse, TakesEmbeddedNulBytesAsData) {
    using namespace std::string_view_literals;
    // A trailing NUL is a C0 control and is trimmed like the others.
    const auto url = parse_url("https://example.net/a\0b?c\0#d\0e\0"sv);
    ASSERT_TRUE(url.has_value());
    // Inner NULs come out as %00 in path, query and fragment alike; the last one is gone, so the
    // text ends in "e".
    EXPECT_EQ(url->href(), "https://example.net/a%00b?c%00#d%00e");
    // In a host a NUL is refused, not escaped.
    EXPECT_EQ(parse_url("https://a\0b/"sv).error(), UrlError::InvalidHost);
}

TEST(FormUrlencoded, SerialisesAsUrlSearchParams) {
    struct Case {
        std::vector<FormPair> pairs;
        std::string_view text;
    };
    // Letters, digits and "*-._" pass through, a space becomes "+", and every other byte becomes
    // "%" with two uppercase hex digits, "~" included. A literal "+" or "%" is escaped as well, so
    // "%2B" turns into "%252B" and decodes back to itself. No pairs give "", but one pair of empty
    // strings gives "=". The std::string with length 5 is needed because its first byte is NUL.
    const std::vector<Case> cases = {
        {{}, ""},
        {{{"limit", "50"}}, "limit=50"},
        {{{"limit", "50"}, {"search", "Hello World"}}, "limit=50&search=Hello+World"},
        {{{"search", "a&b=c"}}, "search=a%26b%3Dc"},
        {{{"search", "50% off!"}}, "search=50%25+off%21"},
        {{{"search", "~x*y"}}, "search=%7Ex*y"},
        {{{"search", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"}},
         "search=%D0%9F%D1%80%D0%B8%D0%B2%D0%B5%D1%82"},
        {{{"", ""}}, "="},
        {{{"a", ""}, {"", "b"}}, "a=&=b"},
        {{{" !\"#$%&'()*+,-./", ":;<=>?@[\\]^_`{|}~"}},
         "+%21%22%23%24%25%26%27%28%29*%2B%2C-.%2F=%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E_%60%7B%7C%7D%"
         "7E"},
        {{{std::string("\0\t\n\r\x7F", 5), "\xC2\xA0\xC3\xA9\xF0\x9F\x98\x80"}},
         "%00%09%0A%0D%7F=%C2%A0%C3%A9%F0%9F%98%80"},
        {{{"+", "%2B"}}, "%2B=%252B"},
        {{{"AZaz09", "*-._"}}, "AZaz09=*-._"},
    };
    for (const Case& c : cases) EXPECT_EQ(form_urlencode(c.pairs), c.text);
}

TEST(FormUrlencoded, ParsesAsUrlSearchParams) {
    // Stands in the expected values for each piece of a decoded text that isn't valid UTF-8.
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    struct Case {
        std::string_view text;
        std::vector<FormPair> pairs;
    };
    // Empty pieces between "&" are skipped, and a piece splits at its first "=", so "a=b=c" has
    // the value "b=c". "+" turns into a space before escapes are decoded, so "+%2B+" gives " + ".
    // Incomplete or non-hex escapes stay as text. For bad UTF-8, a cut-off but so far valid
    // sequence gives one U+FFFD: %F0%9F%98 yields one. %ED%A0%80 yields three, as A0 may not
    // follow ED and each byte then fails alone. A byte that breaks a sequence is read again, so
    // the "(" in %C3%28 survives.
    const std::vector<Case> cases = {
        {"", {}},
        {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        {"a=b=c", {{"a", "b=c"}}},
        {"&&a&=&b=", {{"a", ""}, {"", ""}, {"b", ""}}},
        {"a", {{"a", ""}}},
        {"=", {{"", ""}}},
        {"+%2B+", {{" + ", ""}}},
        {"%zz%", {{"%zz%", ""}}},
        {"%4", {{"%4", ""}}},
        {"%41%4a", {{"AJ", ""}}},
        {"\xC3\xA9=\xC3\xBC", {{"\xC3\xA9", "\xC3\xBC"}}},
        {"x=%C3%A9", {{"x", "\xC3\xA9"}}},
        {"x=%E2%82%AC", {{"x", "\xE2\x82\xAC"}}},
        {"x=%F0%9F%98%80", {{"x", "\xF0\x9F\x98\x80"}}},
        {"x=%FF", {{"x", r}}},
        {"x=%C3", {{"x", r}}},
        {"x=%E2%82", {{"x", r}}},
        {"x=%F0%9F%98", {{"x", r}}},
        {"x=%F0%9F%98a", {{"x", r + "a"}}},
        {"x=%ED%A0%80", {{"x", r + r + r}}},
        {"x=%C0%AE", {{"x", r + r}}},
        {"x=%F4%90%80%80", {{"x", r + r + r + r}}},
        {"x=%E0%80%80", {{"x", r + r + r}}},
        {"x=%C3%28", {{"x", r + "("}}},
        {"x=%E2%28%A1", {{"x", r + "(" + r}}},
    };
    // Decoding has no failure result to check: malformed input still yields pairs, as the rows
    // with broken escapes and bytes show.
    for (const Case& c : cases) EXPECT_EQ(form_urldecode(c.text), c.pairs) << c.text;
}

// Runs the pieces together as a caller would: resolve the path, encode the pairs, set them as the
// query, then read them back.
TEST(FormUrlencoded, BuildsALibraryQueryOnTheApiBase) {
    const Url base = must_parse("https://api.example.net/");
    auto songs = base.resolve("api/v1/music/songs");
    ASSERT_TRUE(songs.has_value());
    const std::vector<FormPair> pairs = {{"limit", "50"}, {"search", "50% off!"}};
    // The setter must leave existing escapes alone. If it escaped "%" again, "50%25" would become
    // "50%2525" and the value would no longer decode to "50%".
    ASSERT_TRUE(songs->set_search(form_urlencode(pairs)));
    EXPECT_EQ(songs->href(),
              "https://api.example.net/api/v1/music/songs?limit=50&search=50%25+off%21");
    // query() comes without the leading "?", which would otherwise end up in the first name as
    // "?limit".
    EXPECT_EQ(form_urldecode(*songs->query()), pairs);
}

}  // namespace
}  // namespace tamsel::net
