/*
 * Runs the devnet HTTPS server against real clients and compares what the client received with
 * what the server logged. Each test builds its own TestNetwork, sets up routes or injected answers
 * keyed by method, host and path, sends requests, then checks both sides. Tests of ordinary and
 * scripted answers go through libcurl, while the DevnetServerRequests tests write their bytes over
 * a raw TLS client, so they can send malformed or pipelined requests. Where an answer blocks until
 * the server stops, the client runs on a second thread and the test thread calls stop().
 */
#include "devnet/server.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include "curl_client.hpp"
#include "raw_tls_client.hpp"
#include "support/bounded_wait.hpp"
#include "test_network.hpp"

namespace tamsel::devnet {
namespace {

using testing::CurlAnswer;
using testing::CurlRequest;
using testing::TestNetwork;

// Must name the same host and path as feed_url, since the tests register answers under this key
// and fetch them by that address. The key carries no scheme and no query.
const RouteKey feed_key{"GET", "releases.localhost", "/launcher-updates/stable/latest.json"};
const char* const feed_url = "https://releases.localhost/launcher-updates/stable/latest.json";

// Head lines are stored with their line end, so the caller passes the line without it and "\r\n"
// is added here. The whole line must match, including letter case and the blank after the colon.
bool has_header_line(const CurlAnswer& answer, std::string_view line) {
    for (const auto& received : answer.head_lines) {
        if (received == std::string(line) + "\r\n") return true;
    }
    return false;
}

TEST(DevnetServer, RouteAnswersOverTlsUnderTheRealHostName) {
    TestNetwork network;
    network.server().route(
        feed_key, [](const Request&) { return Response::json(200, R"({"version":"0.5.3"})"); });
    auto client = network.client();
    const auto answer = client->fetch(feed_url);
    // Status and body mean something only when the transfer itself succeeded, so this check ends
    // the test with curl's message before they are read.
    ASSERT_EQ(answer.code, CURLE_OK) << answer.error;
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"version":"0.5.3"})");
    EXPECT_TRUE(has_header_line(answer, "Content-Type: application/json"));
    // The body {"version":"0.5.3"} is 19 bytes long. The handler sets no length, so this shows the
    // server framing the answer.
    EXPECT_TRUE(has_header_line(answer, "Content-Length: 19"));

    // Routes are per host: the same path on another host is not found.
    const auto elsewhere = client->fetch("https://localhost/launcher-updates/stable/latest.json");
    ASSERT_EQ(elsewhere.code, CURLE_OK) << elsewhere.error;
    EXPECT_EQ(elsewhere.status, 404);
    EXPECT_EQ(elsewhere.body, R"({"error":"not found"})");
}

TEST(DevnetServer, RequestLogRecordsMethodHostPathQueryHeadersAndBody) {
    TestNetwork network;
    // The {sha} segment matches any value and hands it to the handler by name: a path of
    // /api/v1/skins/ab12 gives "ab12", without the query that follows it in the target.
    network.server().route({"POST", "localhost", "/api/v1/skins/{sha}"}, [](const Request& r) {
        return Response::json(201, "{\"sha\":\"" + std::string(r.param("sha")) + "\"}");
    });
    auto client = network.client();
    const auto answer = client->fetch(
        "https://localhost/api/v1/skins/ab12?x=1&y=2",
        CurlRequest{"POST",
                    {"Authorization: Bearer t0k", "X-Repeated: one", "X-Repeated: two"},
                    R"({"a":1})"});
    ASSERT_EQ(answer.code, CURLE_OK) << answer.error;
    EXPECT_EQ(answer.status, 201);
    EXPECT_EQ(answer.body, R"({"sha":"ab12"})");

    const auto log = network.server().requests();
    ASSERT_EQ(log.size(), 1u);
    // Refers into the local copy of the log, which has to outlive it.
    const Request& seen = log[0];
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.host, "localhost");
    EXPECT_EQ(seen.target, "/api/v1/skins/ab12?x=1&y=2");
    EXPECT_EQ(seen.path, "/api/v1/skins/ab12");
    EXPECT_EQ(seen.query, "x=1&y=2");
    EXPECT_EQ(seen.body, R"({"a":1})");
    EXPECT_EQ(seen.param("sha"), "ab12");
    // Sent as "Authorization" and looked up in lower case, so the lookup has to ignore case. The
    // pointer is null when no such header exists, hence the check before it is dereferenced.
    ASSERT_NE(seen.header("authorization"), nullptr);
    EXPECT_EQ(seen.header("authorization")->value, "Bearer t0k");
    ASSERT_NE(seen.header("host"), nullptr);
    EXPECT_EQ(seen.header("host")->value, "localhost");
    // {"a":1} is seven bytes.
    EXPECT_EQ(seen.header("Content-Length")->value, "7");
    // A lookup by name yields a single header, so repeated ones are gathered by walking the whole
    // list, which has to keep both and their order.
    std::vector<std::string> repeated;
    for (const auto& header : seen.headers) {
        if (header.name == "X-Repeated") repeated.push_back(header.value);
    }
    EXPECT_EQ(repeated, (std::vector<std::string>{"one", "two"}));
}

TEST(DevnetServer, KeepAliveServesTwoRequestsOnOneConnection) {
    TestNetwork network;
    // The body carries the request's place on its connection, so the answers themselves show
    // whether a connection was reused.
    network.server().route(feed_key, [](const Request& r) {
        return Response::json(200, "{\"n\":" + std::to_string(r.sequence) + "}");
    });
    network.server().route({"HEAD", "releases.localhost", "/launcher-updates/stable/latest.json"},
                           [](const Request&) { return Response::json(200, R"({"n":0})"); });
    auto client = network.client();
    const auto first = client->fetch(feed_url);
    // A HEAD answer declares its body but sends none, so the connection stays usable.
    const auto head = client->fetch(feed_url, CurlRequest{"HEAD", {}, ""});
    const auto second = client->fetch(feed_url);
    ASSERT_EQ(first.code, CURLE_OK) << first.error;
    ASSERT_EQ(head.code, CURLE_OK) << head.error;
    ASSERT_EQ(second.code, CURLE_OK) << second.error;
    EXPECT_EQ(first.body, R"({"n":1})");
    // The length of {"n":0}, the body the HEAD route returned, although the next check finds that
    // no body was received.
    EXPECT_TRUE(has_header_line(head, "Content-Length: 7"));
    EXPECT_EQ(head.body, "");
    // Sequence numbers count every request on the connection: the first GET was 1 and the HEAD was
    // 2, so this GET is 3. A client that had reconnected after the HEAD would have got 1.
    EXPECT_EQ(second.body, R"({"n":3})");
    const auto log = network.server().requests();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].connection, log[2].connection);
    EXPECT_EQ(network.server().connection_count(), 1u);

    // A second client is a second connection.
    auto other = network.client();
    ASSERT_EQ(other->fetch(feed_url).code, CURLE_OK);
    // The earlier log is a copy, so its first entry still names the first connection. The new
    // connection takes the next number, and its sequence starts again at 1.
    EXPECT_EQ(network.server().requests().back().connection, log[0].connection + 1);
    EXPECT_EQ(network.server().requests().back().sequence, 1u);
}

TEST(DevnetServer, InjectedAnswersTakeTheNextRequestsThenTheRouteReturns) {
    TestNetwork network;
    network.server().route(feed_key, [](const Request&) { return Response::json(200, "{}"); });
    // The count of 2 makes this answer cover the next two requests for the key, ahead of the
    // route. Once it is used up, the third request reaches the route, giving 503, 503, 200.
    network.server().inject(feed_key, Response::error(503, "unavailable"), 2);
    // A fault for a key that has no route at all.
    network.server().inject({"GET", "localhost", "/api/v1/home"}, Response::redirect("/elsewhere"));
    auto client = network.client();
    std::vector<long> statuses;
    for (int i = 0; i < 3; ++i) statuses.push_back(client->fetch(feed_url).status);
    EXPECT_EQ(statuses, (std::vector<long>{503, 503, 200}));

    const auto redirected = client->fetch("https://localhost/api/v1/home");
    EXPECT_EQ(redirected.status, 302);
    EXPECT_TRUE(has_header_line(redirected, "Location: /elsewhere"));
    // An injection without a count serves one request. The redirect used it up and this key has no
    // route to fall back on, so the second fetch gets 404.
    EXPECT_EQ(client->fetch("https://localhost/api/v1/home").status, 404);

    // None of these five is consumed before they are cleared, so a single one left over would turn
    // the 200 below into a 500.
    network.server().inject(feed_key, Response::error(500, "x"), 5);
    network.server().clear_injected();
    EXPECT_EQ(client->fetch(feed_url).status, 200);
}

TEST(DevnetServer, StallsAreWokenByStop) {
    struct Case {
        Script script;
        long status;       // what the client saw of the head
        std::string body;  // and of the body
    };
    // A stall before the head leaves the client with status 0 and no body. A stall after 5 body
    // bytes lets it see the 200 and {"par, the first five bytes of {"partial":true}.
    const Case cases[] = {
        {Script::stall_before_head(), 0, ""},
        {Script::stall_after(Response::json(200, R"({"partial":true})"), 5), 200, R"({"par)"},
    };
    for (const auto& c : cases) {
        TestNetwork network;
        network.server().inject(feed_key, c.script);
        // The answer travels through a promise so that waiting for it can be bounded, which a
        // plain join cannot be.
        std::promise<CurlAnswer> result;
        auto answer = result.get_future();
        // The fetch blocks for as long as the server stalls, so it needs its own thread while the
        // test thread waits for the stall and then stops the server.
        std::thread client_thread([&] { result.set_value(network.client()->fetch(feed_url)); });
        // Stopped only once the answer has written what comes before its stall, so the client
        // sees exactly that much whatever the machine's speed.
        ASSERT_EQ(network.server().wait_for_stalls(1), 1u);
        // Run under a time limit, so a stop() that waited for the stalled answer would fail the
        // test and not hang it.
        tamsel::testing::run_bounded([&] { network.server().stop(); }, "stop() during a stall");
        const CurlAnswer seen = tamsel::testing::await(answer, "the stalled client");
        client_thread.join();
        // The transfer has to fail because the server went away. A client timeout is also an
        // error, so it is ruled out separately: it would mean the stall outlasted stop().
        EXPECT_NE(seen.code, CURLE_OK);
        EXPECT_NE(seen.code, CURLE_OPERATION_TIMEDOUT) << "stop() did not end the stall";
        EXPECT_EQ(seen.status, c.status);
        EXPECT_EQ(seen.body, c.body);
    }
}

TEST(DevnetServer, HandlerWaitingThroughItsRequestIsWokenByStop) {
    TestNetwork network;
    network.server().route(feed_key, [](const Request& request) {
        // Far longer than the test may take, so only the wake-up from stop() lets the handler
        // return in time.
        request.wait_unless_stopped(std::chrono::minutes(10));
        return Response::json(200, "{}");
    });
    std::thread client_thread([&] { network.client()->fetch(feed_url); });
    // Waits until the request is logged, so stop() arrives with a request in progress. The log
    // entry has to be made before the handler returns, since this handler is held until stop().
    ASSERT_EQ(network.server().wait_for_requests(1).size(), 1u);
    tamsel::testing::run_bounded([&] { network.server().stop(); }, "stop() during a slow handler");
    client_thread.join();
}

TEST(DevnetServer, CertificateFailuresAreReportedByTheClient) {
    struct Case {
        const char* what;
        // A function and not a value, so each identity is issued only when its case runs.
        std::function<TlsIdentity()> identity;
    };
    const Case cases[] = {
        {"leaf for another name",
         [] { return testing::suite_authority().issue_leaf({{"wrong.localhost"}}).value(); }},
        {"self-signed leaf",
         [] { return TlsAuthority::self_signed_leaf({{"releases.localhost"}}).value(); }},
        {"expired leaf",
         [] {
             // The validity window ended 24 hours ago while the name and the issuer are right,
             // which leaves expiry as the one reason to refuse it.
             return testing::suite_authority()
                 .issue_leaf({{"releases.localhost"}},
                             {std::chrono::hours(-48), std::chrono::hours(-24)})
                 .value();
         }},
    };
    for (const auto& c : cases) {
        TestNetwork network(c.identity());
        network.server().route(feed_key, [](const Request&) { return Response::json(200, "{}"); });
        const auto answer = network.client()->fetch(feed_url);
        EXPECT_EQ(answer.code, CURLE_PEER_FAILED_VERIFICATION) << c.what << ": " << answer.error;
        // The client gives up during the TLS handshake, before it sends any HTTP, so nothing
        // reaches the log even though the route exists.
        EXPECT_EQ(network.server().request_count(), 0u) << c.what;
    }
    // The wrong-name leaf is fine for the name it was made for.
    TestNetwork network(testing::suite_authority().issue_leaf({{"wrong.localhost"}}).value());
    // A 404 is the success here: no route is registered, but getting any HTTP status means the
    // certificate was accepted.
    EXPECT_EQ(network.client()->fetch("https://wrong.localhost/").status, 404);
}

}  // namespace
}  // namespace tamsel::devnet

namespace tamsel::devnet {
namespace {

using testing::CurlAnswer;
using testing::TestNetwork;

// The wire shapes the launcher's client must survive, as libcurl receives them.
TEST(DevnetServer, ScriptedWireShapesReachTheClientAsWritten) {
    const Response hello = Response::json(200, R"({"hello":"world"})");
    struct Case {
        const char* what;
        Answer answer;
        CURLcode code;
        long status;
        std::string body;
    };
    // The pieces join to {"a":[1,2,3]}. The trailer comes after the last chunk and must not show
    // up in the body.
    const std::string chunks[] = {"{\"a\":", "[1,2,", "3]}"};
    const Header trailer[] = {{"X-Checksum", "none"}};
    // {"hello":"world"} is 17 bytes, so "+17" gives the right length in an odd spelling, which
    // curl accepts. The word in the next response makes curl give up after the status line, with
    // no body delivered.
    Response plus_length = hello;
    plus_length.headers.push_back({"Content-Length", "+17"});
    Response word_length = hello;
    word_length.headers.push_back({"Content-Length", "seventeen"});
    // The surplus looks like the start of another answer. The client has to stop at the declared
    // length and leave it out of the body.
    Response with_trailing = hello;
    with_trailing.trailing_bytes = "HTTP/1.1 200 OK\r\n\r\nsurplus";
    // Four bytes of the hello body are {"he. An orderly close at that point is a partial file to
    // curl, while a reset is a receive error. Before any byte, the same two endings give "got
    // nothing" and a receive error, both with status 0.
    const Case cases[] = {
        {"chunked with a trailer",
         Script::chunked(200, {{"Content-Type", "application/json"}}, chunks, trailer), CURLE_OK,
         200, R"({"a":[1,2,3]})"},
        {"chunks with pauses between them",
         std::move(Script()
                       .head(200, {{"Transfer-Encoding", "chunked"}})
                       .chunk("ab")
                       .pause(std::chrono::milliseconds(5))
                       .chunk("cd")
                       .last_chunk()),
         CURLE_OK, 200, "abcd"},
        {"exact head and a body ended by the close",
         Script::exact("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n", "to the end"),
         CURLE_OK, 200, "to the end"},
        {"a 1xx head before the final one",
         Script::exact("HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
                       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n",
                       "ok"),
         CURLE_OK, 200, "ok"},
        {"Content-Length with a plus sign", plus_length, CURLE_OK, 200, R"({"hello":"world"})"},
        {"Content-Length that is no number", word_length, CURLE_WEIRD_SERVER_REPLY, 200, ""},
        {"bytes after the declared body", with_trailing, CURLE_OK, 200, R"({"hello":"world"})"},
        {"dropped after 4 body bytes", Script::drop_after(hello, 4), CURLE_PARTIAL_FILE, 200,
         R"({"he)"},
        {"reset after 4 body bytes", Script::reset_after(hello, 4), CURLE_RECV_ERROR, 200,
         R"({"he)"},
        {"dropped before any byte", Script::dropped(), CURLE_GOT_NOTHING, 0, ""},
        {"reset before any byte", std::move(Script().reset()), CURLE_RECV_ERROR, 0, ""},
        {"closed cleanly before any byte", Script(), CURLE_GOT_NOTHING, 0, ""},
        {"302 is handed back, not followed", Response::redirect("https://localhost/moved"),
         CURLE_OK, 302, ""},
    };
    TestNetwork network;
    // Gives the redirect a real target, so a client that followed it would report 200 and not 302.
    network.server().route({"GET", "localhost", "/moved"},
                           [](const Request&) { return Response::json(200, "{}"); });
    for (const auto& c : cases) {
        // The path has no route, and each injection serves one request, so every case consumes its
        // own answer and leaves nothing for the next.
        network.server().inject({"GET", "localhost", "/wire"}, c.answer);
        const auto answer = network.client()->fetch("https://localhost/wire");
        EXPECT_EQ(answer.code, c.code) << c.what << ": " << answer.error;
        EXPECT_EQ(answer.status, c.status) << c.what;
        EXPECT_EQ(answer.body, c.body) << c.what;
    }
    // One request per case: a followed redirect or a repeated fetch would raise the count.
    EXPECT_EQ(network.server().request_count(), std::size(cases));
}

TEST(DevnetServer, ConnectionIsKeptOnlyAfterAnswersFramedExactly) {
    struct Case {
        const char* what;
        Answer answer;
        bool kept;
    };
    // The body {} is two bytes, so the handler's own header agrees with it and the connection can
    // carry on.
    Response exact_length = Response::json(200, "{}");
    exact_length.headers.push_back({"Content-Length", "2"});
    // The two scripts write identical bytes and differ only in keep_alive(): a script's connection
    // closes unless the script asks otherwise, however exact its framing.
    const Case cases[] = {
        {"framed by the server", Response::json(200, "{}"), true},
        {"the handler's own exact Content-Length", exact_length, true},
        {"a script that asks to keep it",
         std::move(
             Script::exact("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n", "{}").keep_alive()),
         true},
        {"a script", Script::exact("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n", "{}"), false},
        {"a Content-Length that is no number",
         Response::json(200, "{}").with_header("Content-Length", "+2"), false},
    };
    for (const auto& c : cases) {
        TestNetwork network;
        network.server().inject({"GET", "localhost", "/first"}, c.answer);
        // Both fetches must share one client, because the reuse under test is curl's reuse of its
        // own open connection.
        auto client = network.client();
        client->fetch("https://localhost/first");
        // No route is needed, since the 404 is logged too and only the connection it arrived on
        // matters.
        client->fetch("https://localhost/second");
        const auto log = network.server().requests();
        ASSERT_EQ(log.size(), 2u) << c.what;
        EXPECT_EQ(log[0].connection == log[1].connection, c.kept) << c.what;
    }
}

}  // namespace
}  // namespace tamsel::devnet

namespace tamsel::devnet {
namespace {

using testing::RawTlsClient;
using testing::TestNetwork;

TEST(DevnetServerRequests, MalformedRequestsAreAnsweredThenClosedAndNotLogged) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* status_line;
    };
    // The filler is 70 * 1024 = 71680 bytes, over the 65536 of 64 KiB. The head that never ends
    // has to be refused by size alone, since its closing blank line never comes. The oversized
    // body is refused from its declared length, as none of it is sent.
    const Case cases[] = {
        {"no Host", "GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
        {"bare LF", "GET / HTTP/1.1\nHost: localhost\n\n\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
        {"head over 64 KiB",
         "GET / HTTP/1.1\r\nHost: localhost\r\nX-Big: " + std::string(70 * 1024, 'a') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
        {"head over 64 KiB that never ends", "GET / HTTP/1.1\r\nX: " + std::string(70 * 1024, 'a'),
         "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
        {"declared body over the limit",
         "PUT / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 999999999999\r\n\r\n",
         "HTTP/1.1 413 Content Too Large\r\n"},
        {"chunked request body",
         "POST / HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         "HTTP/1.1 501 Not Implemented\r\n"},
    };
    // Shared by all the cases, so the server has to go on accepting connections after each
    // refusal, and the final count of 0 covers them all.
    TestNetwork network;
    for (const auto& c : cases) {
        RawTlsClient client(network.server().port());
        client.send(c.bytes);
        const std::string& answer = client.read_to_end();
        EXPECT_TRUE(answer.starts_with(c.status_line)) << c.what << ": " << answer;
        // Searching with the line ends on both sides matches a complete header line, not a part of
        // some other one.
        EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << c.what;
        EXPECT_TRUE(client.closed()) << c.what;
    }
    EXPECT_EQ(network.server().request_count(), 0u);
}

TEST(DevnetServerRequests, PipelinedRequestsAreAnsweredInOrderOnTheirConnection) {
    TestNetwork network;
    network.server().route({"GET", "localhost", "/n/{n}"}, [](const Request& r) {
        return Response::text(200, std::string(r.param("n")));
    });
    RawTlsClient client(network.server().port());
    // Both requests go out in a single send, so the second can already be waiting while the first
    // is answered.
    client.send(
        "GET /n/1 HTTP/1.1\r\nHost: localhost\r\n\r\n"
        "GET /n/2 HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    const std::string& answers = client.read_to_end();
    // The route echoes the path segment as the body, so the digit right after a head's blank line
    // tells which request that answer belongs to.
    const auto first = answers.find("\r\n\r\n1");
    const auto second = answers.find("\r\n\r\n2");
    EXPECT_NE(first, std::string::npos) << answers;
    EXPECT_NE(second, std::string::npos) << answers;
    EXPECT_LT(first, second);
    // Only the answer to the request that asked for it says the connection ends.
    EXPECT_EQ(answers.find("Connection: close"), answers.rfind("Connection: close"));
    EXPECT_GT(answers.find("Connection: close"), first);
    const auto log = network.server().requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].sequence, 1u);
    EXPECT_EQ(log[1].sequence, 2u);
    EXPECT_EQ(log[0].connection, log[1].connection);
}

TEST(DevnetServerRequests, BodyHeldBackForContinueIsAskedFor) {
    TestNetwork network;
    network.server().route({"POST", "localhost", "/upload"},
                           [](const Request& r) { return Response::text(200, "got " + r.body); });
    RawTlsClient client(network.server().port());
    client.send(
        "POST /upload HTTP/1.1\r\nHost: localhost\r\nContent-Length: 5\r\n"
        "Expect: 100-continue\r\n\r\n");
    // The interim answer has to come before any of the body is sent, because the client holds
    // "hello" back until it is asked for.
    EXPECT_EQ(client.read_until("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
    // A request is logged once its body is complete, so a head that still waits for its body does
    // not count yet.
    EXPECT_EQ(network.server().request_count(), 0u);
    client.send("hello");
    EXPECT_NE(client.read_until("got hello").find("HTTP/1.1 200 OK\r\n"), std::string::npos);
    EXPECT_EQ(network.server().requests().at(0).body, "hello");
}

}  // namespace
}  // namespace tamsel::devnet
