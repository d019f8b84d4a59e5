// Scripted faults as a downloader meets them: each piece alone and in the combinations the
// launcher must tell apart, on a plain route and on a streamed file; the wrong-host certificate;
// and the control host that applies them to a running network.
#include "devnet/route_faults.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "curl_client.hpp"
#include "devnet/control_routes.hpp"
#include "devnet/stand_in_network.hpp"
#include "raw_tls_client.hpp"
#include "test_network.hpp"

namespace tamsel::devnet {
namespace {

using namespace std::chrono_literals;
using testing::CurlAnswer;
using testing::CurlClient;
using testing::TestNetwork;

const std::string file_url = "https://localhost/file";
// The expected header lines below spell out numbers derived from this size (300000, 300010 and
// 299990), so they have to change with it.
constexpr std::uint64_t file_size = 300'000;

// A server with one streamed file of `file_size` bytes at "/file".
class FaultNetwork {
public:
    // The route captures its own shared pointer to the body. Members are destroyed in reverse
    // order, so body_ goes before network_, and the copy keeps the bytes alive for as long as the
    // server can still answer.
    FaultNetwork() : network_(served_host_names()), body_(seeded_body(3, file_size)) {
        network_.server().route({"GET", "localhost", "/file"}, [body = body_](const Request&) {
            return Script::plain(200, {{"Content-Type", "application/octet-stream"}}, body);
        });
    }
    Server& server() { return network_.server(); }
    std::string body() const { return read_all(*body_); }
    // Each call makes a new client, so a connection that one fault has cut is not carried into the
    // next request.
    std::unique_ptr<CurlClient> client() {
        std::vector<std::string> mappings;
        for (const auto& host : served_host_names()) mappings.push_back(server().connect_to(host));
        return std::make_unique<CurlClient>(network_.ca_file(), std::move(mappings));
    }

private:
    TestNetwork network_;
    std::shared_ptr<const BodySource> body_;
};

bool has_line(const CurlAnswer& answer, const std::string& line) {
    for (const auto& seen : answer.head_lines) {
        // Compares the whole line as received, case included, which is what lets a test ask for
        // "content-type" in lower case.
        if (seen == line + "\r\n") return true;
    }
    return false;
}

TEST(DevnetRouteFaults, EachPieceReachesTheClientAsItSays) {
    // A fixed instant gives a header that can be compared with literal text; the row for 429 uses
    // it again.
    const auto fixed = std::chrono::sys_days(std::chrono::year(1994) / 11 / 6) + 8h + 49min + 37s;
    EXPECT_EQ(http_date(fixed), "Sun, 06 Nov 1994 08:49:37 GMT");
    // Starts from a default RouteFault and applies one change to it, so that each row shows just
    // the pieces it sets.
    const auto fault = [](auto change) {
        RouteFault made;
        change(made);
        return made;
    };
    struct Case {
        const char* what;
        RouteFault fault;
        CURLcode code;
        // 0 stands for no status line received at all, as in the rows without a head.
        long status;
        // The count can fall short even when curl is content. With a length of 300010 it gets all
        // 300000 bytes, misses 10 and reports a partial file; with 299990 it stops there and
        // reports success, so only a check of size or digest would notice the missing 10 bytes.
        std::uint64_t body_bytes;  // of the file, received
        std::string header;        // a head line that must arrive
    };
    const Case cases[] = {
        {"no piece: the route's own answer",
         {},
         CURLE_OK,
         200,
         file_size,
         "Content-Length: 300000"},
        {"503 with Retry-After in seconds", fault([](RouteFault& f) {
             f.status = 503;
             f.headers = {{"Retry-After", "2"}};
         }),
         CURLE_OK, 503, 0, "Retry-After: 2"},
        {"429 with Retry-After as an HTTP-date", fault([&](RouteFault& f) {
             f.status = 429;
             f.headers = {{"Retry-After", http_date(fixed)}};
         }),
         CURLE_OK, 429, 0, "Retry-After: Sun, 06 Nov 1994 08:49:37 GMT"},
        {"408", fault([](RouteFault& f) { f.status = 408; }), CURLE_OK, 408, 0, ""},
        {"425", fault([](RouteFault& f) { f.status = 425; }), CURLE_OK, 425, 0, ""},
        {"a header replaced", fault([](RouteFault& f) {
             f.headers = {{"content-type", "x/y"}};
         }),
         CURLE_OK, 200, file_size, "content-type: x/y"},
        {"a Content-Length longer than the body", fault([](RouteFault& f) { f.length_delta = 10; }),
         CURLE_PARTIAL_FILE, 200, file_size, "Content-Length: 300010"},
        {"a Content-Length shorter than the body",
         fault([](RouteFault& f) { f.length_delta = -10; }), CURLE_OK, 200, file_size - 10,
         "Content-Length: 299990"},
        {"a Content-Length given outright", fault([](RouteFault& f) { f.content_length = 7; }),
         CURLE_OK, 200, 7, "Content-Length: 7"},
        {"early close after 1000 body bytes", fault([](RouteFault& f) {
             f.body_bytes = 1000;
             // Curl reports this ending and the Drop in the next row with the same code, a partial
             // file; only the reset further down shows as a receive error.
             f.ending = Ending::Close;
         }),
         CURLE_PARTIAL_FILE, 200, 1000, ""},
        {"dropped after 1000 body bytes", fault([](RouteFault& f) {
             f.body_bytes = 1000;
             f.ending = Ending::Drop;
         }),
         CURLE_PARTIAL_FILE, 200, 1000, ""},
        {"reset after 1000 body bytes", fault([](RouteFault& f) {
             f.body_bytes = 1000;
             f.ending = Ending::Reset;
         }),
         CURLE_RECV_ERROR, 200, 1000, ""},
        {"no head, closed", fault([](RouteFault& f) { f.head = false; }), CURLE_GOT_NOTHING, 0, 0,
         ""},
        {"no head, reset", fault([](RouteFault& f) {
             // Without a head there is no status to report, so the curl code alone tells the two
             // endings apart: an empty reply when closed, a receive error when reset.
             f.head = false;
             f.ending = Ending::Reset;
         }),
         CURLE_RECV_ERROR, 0, 0, ""},
        {"a delay, then a trickle of the whole body", fault([](RouteFault& f) {
             f.delay = 1ms;
             // 300000 bytes in pieces of 50000 make 6 pieces, so the pauses add only a few
             // milliseconds to the test.
             f.trickle_bytes = 50'000;
             f.trickle_interval = 1ms;
         }),
         CURLE_OK, 200, file_size, ""},
    };
    // One server for all rows, so each fault must be used up by the single fetch of its own row;
    // one left over would spoil the next row, or the plain fetch after the loop.
    FaultNetwork network;
    const std::string body = network.body();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        inject_fault(network.server(), {"GET", "localhost", "/file"}, c.fault);
        const auto answer = network.client()->fetch(file_url);
        EXPECT_EQ(answer.code, c.code) << answer.error;
        EXPECT_EQ(answer.status, c.status);
        // With status 200 or none, what arrived must be the start of the file, and a count of 0
        // gives the empty string. Any other status replaces the file with a short JSON error, so
        // body_bytes is not looked at in those rows.
        if (c.status == 200 || c.status == 0) {
            EXPECT_EQ(answer.body, body.substr(0, c.body_bytes));
        } else {
            EXPECT_EQ(answer.body, "{\"error\":\"scripted " + std::to_string(c.status) + "\"}");
        }
        if (!c.header.empty()) {
            EXPECT_TRUE(has_line(answer, c.header));
        }
    }
    // Each fault took one request; the route answers as before.
    EXPECT_EQ(network.client()->fetch(file_url).body, body);
}

TEST(DevnetRouteFaults, StallsAndTricklesHoldTheClientAtTheScriptedByte) {
    // A stall before the head and one after 1000 body bytes: both reached, each with what the
    // script wrote before it, until the server stops.
    {
        FaultNetwork network;
        RouteFault before;
        before.head = false;
        before.ending = Ending::Stall;
        RouteFault mid_body;
        mid_body.body_bytes = 1000;
        mid_body.ending = Ending::Stall;
        // Faults for one route are used in the order they were added: the first request gets
        // `before`, the second gets `mid_body`.
        inject_fault(network.server(), {"GET", "localhost", "/file"}, before);
        inject_fault(network.server(), {"GET", "localhost", "/file"}, mid_body);
        auto first =
            std::async(std::launch::async, [&] { return network.client()->fetch(file_url); });
        // The second request may start only once the first is known to be stalled. Started
        // together, the two threads could take the faults in either order and the checks below
        // would be swapped.
        ASSERT_EQ(network.server().wait_for_stalls(1), 1u);
        auto second =
            std::async(std::launch::async, [&] { return network.client()->fetch(file_url); });
        ASSERT_EQ(network.server().wait_for_stalls(2), 2u);
        // The stop is what ends both stalls, so it has to come before get(), which waits for the
        // transfers to finish.
        network.server().stop();
        const auto stalled_before = first.get();
        const auto stalled_mid = second.get();
        EXPECT_EQ(stalled_before.status, 0);
        EXPECT_TRUE(stalled_before.body.empty());
        // The head went out before the stall, so the status is known although the body was cut at
        // 1000 bytes.
        EXPECT_EQ(stalled_mid.status, 200);
        EXPECT_EQ(stalled_mid.body, network.body().substr(0, 1000));
    }
    // A trickle of 16 bytes an hour: after the head and the first piece nothing more comes, and
    // the stop ends the pause without another byte.
    FaultNetwork network;
    RouteFault trickle;
    trickle.trickle_bytes = 16;
    // Far longer than any test run: if stopping the server did not end the pause, the test would
    // hang here and not pass by luck.
    trickle.trickle_interval = 1h;
    inject_fault(network.server(), {"GET", "localhost", "/file"}, trickle);
    // A raw client, because the test has to act between the first piece and the end of the answer,
    // while fetch() returns only when the transfer is over.
    testing::RawTlsClient raw(network.server().port());
    raw.send("GET /file HTTP/1.1\r\nHost: localhost\r\n\r\n");
    const std::string& head = raw.read_until("\r\n\r\n");
    // Taken now, as an offset, because the text returned holds everything read so far and may
    // already run on into the body. The 4 is the length of the blank-line marker itself.
    const std::size_t head_size = head.find("\r\n\r\n") + 4;
    // Waits for the first piece, so that the stop falls into the pause after it. body() returns a
    // temporary, so the view into it is good only within this one statement.
    raw.read_until(std::string_view(network.body()).substr(0, 16));
    network.server().stop();
    const std::string& all = raw.read_to_end();
    // Exactly 16 bytes after the head: fewer would mean that the first piece was lost, more that
    // the stop let another one out.
    EXPECT_EQ(all.substr(head_size), network.body().substr(0, 16));
}

TEST(DevnetRouteFaults, AHostCanBeGivenACertificateThatDoesNotNameIt) {
    FaultNetwork network;
    // Issued by the suite's own authority for a different host, so it is the name that does not
    // fit.
    auto wrong = testing::suite_authority().issue_leaf(std::vector<std::string>{"wrong.localhost"});
    ASSERT_TRUE(wrong.has_value());
    network.server().route({"GET", "cdn.modrinth.com", "/x"},
                           [](const Request&) { return Response::text(200, "x"); });
    // Replaces the certificate for this one host on a running server; passing nullopt further down
    // takes the replacement away again. Each fetch uses a new client, because a certificate is
    // only shown during a handshake.
    ASSERT_TRUE(network.server().present_for_host("cdn.modrinth.com", *wrong).has_value());
    EXPECT_EQ(network.client()->fetch("https://cdn.modrinth.com/x").code,
              CURLE_PEER_FAILED_VERIFICATION);
    // Other hosts keep the server's own.
    EXPECT_EQ(network.client()->fetch(file_url).status, 200);
    ASSERT_TRUE(network.server().present_for_host("cdn.modrinth.com", std::nullopt).has_value());
    EXPECT_EQ(network.client()->fetch("https://cdn.modrinth.com/x").body, "x");
}

TEST(DevnetControl, OrdersFromOutsideApplyToTheNextRequestsOfARoute) {
    FaultNetwork network;
    auto wrong = testing::suite_authority().issue_leaf(std::vector<std::string>{"wrong.localhost"});
    add_control_routes(network.server(), std::move(*wrong));
    auto client = network.client();
    // Orders go to the control host, so posting one does not use up a fault waiting for the file's
    // route.
    const auto post = [&](const std::string& path, const std::string& body) {
        return client->fetch("https://control.localhost" + path, {"POST", {}, body});
    };
    // The host is given in capitals and the method is left out; the answer shows what the order
    // became, with the host in lower case and GET as the method.
    const auto ordered = post("/faults", R"({"host":"LOCALHOST","path":"/file","count":2,)"
                                         R"("status":503,"retryAfterDateIn":5,)"
                                         R"("headers":{"X-Fault":"yes"}})");
    ASSERT_EQ(ordered.status, 200) << ordered.body;
    EXPECT_EQ(ordered.body,
              R"({"applied":{"method":"GET","host":"localhost","path":"/file","count":2}})");
    // A count of 2 covers exactly these two requests, and the fetch after the loop has to get the
    // file again.
    for (int i = 0; i < 2; ++i) {
        const auto answer = client->fetch(file_url);
        EXPECT_EQ(answer.status, 503);
        EXPECT_TRUE(has_line(answer, "X-Fault: yes"));
        bool dated = false;
        for (const auto& line : answer.head_lines) {
            // The date depends on the clock when the answer is made, so only its form is checked:
            // the header's name in front and GMT at the end.
            dated = dated || (line.starts_with("Retry-After: ") && line.ends_with(" GMT\r\n"));
        }
        EXPECT_TRUE(dated);
    }
    EXPECT_EQ(client->fetch(file_url).status, 200);

    // A cut body with a reset, then forgotten before it is used.
    ASSERT_EQ(post("/faults", R"({"host":"localhost","path":"/file","bodyBytes":10,"end":"reset"})")
                  .status,
              200);
    EXPECT_EQ(client->fetch(file_url).code, CURLE_RECV_ERROR);
    ASSERT_EQ(post("/faults", R"({"host":"localhost","path":"/file","head":false})").status, 200);
    // Takes back the order just posted. Had it stayed, the next fetch would get no head and a
    // status of 0 instead of 200.
    EXPECT_EQ(client->fetch("https://control.localhost/faults", {"DELETE", {}, ""}).status, 200);
    EXPECT_EQ(client->fetch(file_url).status, 200);

    ASSERT_EQ(
        post("/certificates", R"({"host":"cdn.modrinth.com","certificate":"wrong-host"})").status,
        200);
    // A new client and not the one above, so that a fresh handshake shows which certificate the
    // host presents now.
    EXPECT_EQ(network.client()->fetch("https://cdn.modrinth.com/").code,
              CURLE_PEER_FAILED_VERIFICATION);
    ASSERT_EQ(post("/certificates", R"({"host":"cdn.modrinth.com","certificate":"own"})").status,
              200);
    // Only the handshake matters here: no route was added for this address, so the test looks at
    // the curl code and leaves the HTTP status alone.
    EXPECT_EQ(network.client()->fetch("https://cdn.modrinth.com/").code, CURLE_OK);

    // Orders that cannot be followed are refused with the reason and change nothing.
    const struct {
        // The bodies are raw strings, so the "\r\n" in the header name reaches the parser as a
        // JSON escape and turns into a real line break only there; such a name would split the
        // response head.
        const char* body;
        const char* error;
    } refused[] = {
        {"[]", "must be a JSON object"},
        {R"({"path":"/file"})", "needs \"host\" and \"path\""},
        {R"({"host":"localhost","path":"file"})", "\"path\" must start with \"/\""},
        {R"({"host":"localhost","path":"/file","count":0})", "\"count\" must be at least 1"},
        {R"({"host":"localhost","path":"/file","status":42})",
         "\"status\" must be a whole number from 100 to 999"},
        {R"({"host":"localhost","path":"/file","end":"later"})",
         "\"end\" must be one of complete, close, drop, reset, stall"},
        {R"({"host":"localhost","path":"/file","headers":{"A\r\nB":"x"}})",
         "\"headers\" must map header names to printable strings"},
        {R"({"host":"localhost","path":"/file","trickle":{"bytes":0,"intervalMs":1}})",
         "\"trickle.bytes\" must be a whole number from 1 to 1048576"},
        {R"({"host":"localhost","path":"/file","stall":true})", "unknown key \"stall\""},
    };
    // Each order is tried twice: over the network for its status of 400, and directly with
    // parse_fault_order() for the exact reason.
    for (const auto& order : refused) {
        const auto answer = post("/faults", order.body);
        EXPECT_EQ(answer.status, 400) << order.body;
        const auto reason = parse_fault_order(order.body);
        ASSERT_FALSE(reason.has_value()) << order.body;
        EXPECT_EQ(reason.error(), order.error);
    }
    EXPECT_EQ(post("/certificates", R"({"host":"cdn.modrinth.com","certificate":"none"})").status,
              400);
    // A refused order must leave nothing behind: had one been applied even in part, this fetch
    // would meet its fault.
    EXPECT_EQ(client->fetch(file_url).status, 200);
}

}  // namespace
}  // namespace tamsel::devnet
