/*
 * Checks how the text of a request head becomes a parsed request, and how a method, host and path
 * are matched to a route. The parser cases pass in whole heads and look either at the parsed
 * fields or at the HTTP status carried by the error. The routing cases call the matching functions
 * directly, so no server or socket takes part. Most rules sit in tables whose rows name themselves
 * in a failure message; a new rule is usually a new row.
 */
#include "devnet/request_parser.hpp"

#include <gtest/gtest.h>

#include <string>

#include "devnet/routing.hpp"

namespace tamsel::devnet {
namespace {

TEST(DevnetRequestParser, ReadsAWellFormedHead) {
    const std::string head =
        "POST /api/v1/auth/login?next=%2Fhome HTTP/1.1\r\n"
        "Host: Releases.LOCALHOST:443\r\n"
        "Content-Type:application/json\r\n"
        "Content-Length: 12\r\n"
        "X-Blank:   padded value \t\r\n"
        "X-Blank: again\r\n"
        "Expect: 100-continue\r\n"
        "\r\n";
    const auto parsed = parse_request_head(head);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().reason;
    EXPECT_EQ(parsed->method, "POST");
    EXPECT_EQ(parsed->target, "/api/v1/auth/login?next=%2Fhome");
    // The target is split at the question mark, and neither half is decoded: "%2F" stays as it was
    // sent.
    EXPECT_EQ(parsed->path, "/api/v1/auth/login");
    EXPECT_EQ(parsed->query, "next=%2Fhome");
    // The host used for routing is in lower case and without its port, while the header list below
    // keeps the value as the client wrote it.
    EXPECT_EQ(parsed->host, "releases.localhost");
    EXPECT_EQ(parsed->content_length, 12u);
    EXPECT_TRUE(parsed->keep_alive);
    EXPECT_TRUE(parsed->expects_continue);
    // Headers keep their order, and a repeated name stays as two entries. Blanks and tabs around a
    // value are dropped, those inside it are kept, and the blank after the colon may be missing.
    const std::vector<Header> expected = {{"Host", "Releases.LOCALHOST:443"},
                                          {"Content-Type", "application/json"},
                                          {"Content-Length", "12"},
                                          {"X-Blank", "padded value"},
                                          {"X-Blank", "again"},
                                          {"Expect", "100-continue"}};
    EXPECT_EQ(parsed->headers, expected);
}

TEST(DevnetRequestParser, ConnectionPersistenceFollowsVersionAndConnectionHeader) {
    struct Case {
        const char* head;
        bool keep_alive;
    };
    // HTTP/1.1 keeps the connection unless told to close it, HTTP/1.0 closes unless told to keep
    // it. The words are compared without regard to case, and in a list that holds both, "close"
    // wins.
    const Case cases[] = {
        {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", true},
        {"GET / HTTP/1.1\r\nHost: a\r\nConnection: Close\r\n\r\n", false},
        {"GET / HTTP/1.1\r\nHost: a\r\nConnection: keep-alive, close\r\n\r\n", false},
        {"GET / HTTP/1.0\r\nHost: a\r\n\r\n", false},
        {"GET / HTTP/1.0\r\nHost: a\r\nConnection: Keep-Alive\r\n\r\n", true},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_request_head(c.head);
        ASSERT_TRUE(parsed.has_value()) << c.head;
        EXPECT_EQ(parsed->keep_alive, c.keep_alive) << c.head;
    }
}

TEST(DevnetRequestParser, RefusesMalformedHeads) {
    struct Case {
        const char* what;
        // A std::string that owns its text, because most rows are joined from ok_line at run time
        // and a pointer to such a temporary would dangle.
        std::string head;
        int status;
    };
    const std::string ok_line = "GET / HTTP/1.1\r\n";
    // Each row breaks one rule. Malformed heads get 400; a head that is readable but asks for
    // something not offered gets a status of its own: 505 for the version, 501 for the transfer
    // coding, 417 for the expectation. 18446744073709551616 is 2 to the 64th, one more than an
    // unsigned 64-bit integer holds, so it must be refused and not wrap round to 0.
    const Case cases[] = {
        {"no Host", "GET / HTTP/1.1\r\n\r\n", 400},
        {"two Hosts", ok_line + "Host: a\r\nHost: b\r\n\r\n", 400},
        {"Host with an empty port", ok_line + "Host: a:\r\n\r\n", 400},
        {"Host with a path", ok_line + "Host: a/b\r\n\r\n", 400},
        {"bare LF line ends", "GET / HTTP/1.1\nHost: a\n\n\r\n\r\n", 400},
        {"folded header", ok_line + "Host: a\r\nX-A: b\r\n c\r\n\r\n", 400},
        {"blank before the colon", ok_line + "Host : a\r\n\r\n", 400},
        {"no colon", ok_line + "Host a\r\n\r\n", 400},
        {"control byte in a value", ok_line + "Host: a\r\nX-A: b\x01\r\n\r\n", 400},
        {"DEL in a value", ok_line + "Host: a\r\nX-A: b\x7f\r\n\r\n", 400},
        {"absolute-form target", "GET https://a/ HTTP/1.1\r\nHost: a\r\n\r\n", 400},
        {"blank in the target", "GET /a b HTTP/1.1\r\nHost: a\r\n\r\n", 400},
        {"two blanks after the method", "GET  / HTTP/1.1\r\nHost: a\r\n\r\n", 400},
        {"fragment in the target", "GET /a#b HTTP/1.1\r\nHost: a\r\n\r\n", 400},
        {"lower-case version", "GET / http/1.1\r\nHost: a\r\n\r\n", 400},
        {"HTTP/2 request line", "GET / HTTP/2.0\r\nHost: a\r\n\r\n", 505},
        {"method not a token", "G(T / HTTP/1.1\r\nHost: a\r\n\r\n", 400},
        {"signed Content-Length", ok_line + "Host: a\r\nContent-Length: +5\r\n\r\n", 400},
        {"Content-Length with a blank inside", ok_line + "Host: a\r\nContent-Length: 1 2\r\n\r\n",
         400},
        {"Content-Length beyond 64 bits",
         ok_line + "Host: a\r\nContent-Length: 18446744073709551616\r\n\r\n", 400},
        {"Content-Lengths that disagree",
         ok_line + "Host: a\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
        {"chunked request body", ok_line + "Host: a\r\nTransfer-Encoding: chunked\r\n\r\n", 501},
        {"unknown expectation", ok_line + "Host: a\r\nExpect: miracles\r\n\r\n", 417},
        {"head without its blank line", ok_line + "Host: a\r\n", 400},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_request_head(c.head);
        // error() may only be read when there is no value, so an accepted head has to end the test
        // here.
        ASSERT_FALSE(parsed.has_value()) << c.what;
        EXPECT_EQ(parsed.error().status, c.status) << c.what << ": " << parsed.error().reason;
    }
    // Agreeing repeated lengths are one length.
    const auto repeated =
        parse_request_head(ok_line + "Host: a\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\n");
    ASSERT_TRUE(repeated.has_value());
    EXPECT_EQ(repeated->content_length, 3u);
}

TEST(DevnetRequestParser, HeadEndIsTheFirstBlankLine) {
    // A head without its blank line yields npos, which tells a reader apart from a finished head
    // that more bytes are needed.
    EXPECT_EQ(find_head_end("GET / HTTP/1.1\r\nHost: a\r\n"), std::string_view::npos);
    // The result is the offset just past the blank line: 16 bytes of request line, 9 of Host and 2
    // for the empty line make 27. The second blank line belongs to the body and does not count.
    EXPECT_EQ(find_head_end("GET / HTTP/1.1\r\nHost: a\r\n\r\nbody\r\n\r\n"), 27u);
}

TEST(DevnetRouting, PathPatterns) {
    struct Case {
        const char* pattern;
        const char* path;
        bool matches;
        RouteParams params;
    };
    // A name in braces takes exactly one segment, which may not be empty. A final "*" takes all
    // that is left, slashes included and even nothing at all, but the slash before it must be
    // there.
    const Case cases[] = {
        {"/launcher-updates/stable/latest.json", "/launcher-updates/stable/latest.json", true, {}},
        {"/launcher-updates/stable/latest.json",
         "/launcher-updates/stable/latest.json/",
         false,
         {}},
        {"/launcher-updates/stable/latest.json", "/launcher-updates/stable", false, {}},
        {"/", "/", true, {}},
        {"/", "/a", false, {}},
        {"/api/v1/skins/{sha}", "/api/v1/skins/ab12", true, {{"sha", "ab12"}}},
        {"/api/v1/skins/{sha}", "/api/v1/skins/", false, {}},
        {"/api/v1/skins/{sha}", "/api/v1/skins/ab/cd", false, {}},
        {"/api/v1/songs/{id}/discs/{disc}",
         "/api/v1/songs/7/discs/2",
         true,
         {{"id", "7"}, {"disc", "2"}}},
        {"/files/*", "/files/ab/cd/file.jar", true, {{"*", "ab/cd/file.jar"}}},
        {"/files/*", "/files/", true, {{"*", ""}}},
        {"/files/*", "/files", false, {}},
        {"/files/*", "/filesystem/a", false, {}},
        // Matching is on the raw bytes: no decoding, no dot segments resolved.
        {"/a/b", "/a/%62", false, {}},
        {"/a/{x}", "/a/..", true, {{"x", ".."}}},
    };
    for (const auto& c : cases) {
        // Fresh for each row, so the comparison also shows that a path that does not match leaves
        // no parameters behind.
        RouteParams params;
        EXPECT_EQ(match_path(c.pattern, c.path, &params), c.matches) << c.pattern << " " << c.path;
        EXPECT_EQ(params, c.params) << c.pattern << " " << c.path;
    }
}

TEST(DevnetRouting, KeysMatchMethodAndHostExactlyOrAny) {
    const RouteKey key{"GET", "releases.localhost", "/x"};
    EXPECT_TRUE(matches(key, "GET", "releases.localhost", "/x"));
    // Methods are compared with regard to case, so "get" is not GET.
    EXPECT_FALSE(matches(key, "get", "releases.localhost", "/x"));
    EXPECT_FALSE(matches(key, "POST", "releases.localhost", "/x"));
    EXPECT_FALSE(matches(key, "GET", "localhost", "/x"));
    // `any` opens the method and the host; the path still has to match, as the last line shows.
    const RouteKey wide{std::string(any), std::string(any), "/x"};
    EXPECT_TRUE(matches(wide, "DELETE", "localhost", "/x"));
    EXPECT_FALSE(matches(wide, "DELETE", "localhost", "/y"));
}

}  // namespace
}  // namespace tamsel::devnet
