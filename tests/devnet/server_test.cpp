#include "devnet/server.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include "curl_client.hpp"
#include "support/bounded_wait.hpp"
#include "test_network.hpp"

namespace tamsel::devnet {
namespace {

using testing::CurlAnswer;
using testing::CurlRequest;
using testing::TestNetwork;

const RouteKey feed_key{"GET", "releases.localhost", "/launcher-updates/stable/latest.json"};
const char* const feed_url = "https://releases.localhost/launcher-updates/stable/latest.json";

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
    ASSERT_EQ(answer.code, CURLE_OK) << answer.error;
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"version":"0.5.3"})");
    EXPECT_TRUE(has_header_line(answer, "Content-Type: application/json"));
    EXPECT_TRUE(has_header_line(answer, "Content-Length: 19"));

    // Routes are per host: the same path on another host is not found.
    const auto elsewhere = client->fetch("https://localhost/launcher-updates/stable/latest.json");
    ASSERT_EQ(elsewhere.code, CURLE_OK) << elsewhere.error;
    EXPECT_EQ(elsewhere.status, 404);
    EXPECT_EQ(elsewhere.body, R"({"error":"not found"})");
}

TEST(DevnetServer, RequestLogRecordsMethodHostPathQueryHeadersAndBody) {
    TestNetwork network;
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
    const Request& seen = log[0];
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.host, "localhost");
    EXPECT_EQ(seen.target, "/api/v1/skins/ab12?x=1&y=2");
    EXPECT_EQ(seen.path, "/api/v1/skins/ab12");
    EXPECT_EQ(seen.query, "x=1&y=2");
    EXPECT_EQ(seen.body, R"({"a":1})");
    EXPECT_EQ(seen.param("sha"), "ab12");
    ASSERT_NE(seen.header("authorization"), nullptr);
    EXPECT_EQ(seen.header("authorization")->value, "Bearer t0k");
    ASSERT_NE(seen.header("host"), nullptr);
    EXPECT_EQ(seen.header("host")->value, "localhost");
    EXPECT_EQ(seen.header("Content-Length")->value, "7");
    std::vector<std::string> repeated;
    for (const auto& header : seen.headers) {
        if (header.name == "X-Repeated") repeated.push_back(header.value);
    }
    EXPECT_EQ(repeated, (std::vector<std::string>{"one", "two"}));
}

TEST(DevnetServer, KeepAliveServesTwoRequestsOnOneConnection) {
    TestNetwork network;
    network.server().route(feed_key, [](const Request& r) {
        return Response::json(200, "{\"n\":" + std::to_string(r.sequence) + "}");
    });
    auto client = network.client();
    const auto first = client->fetch(feed_url);
    const auto second = client->fetch(feed_url);
    ASSERT_EQ(first.code, CURLE_OK) << first.error;
    ASSERT_EQ(second.code, CURLE_OK) << second.error;
    EXPECT_EQ(first.body, R"({"n":1})");
    EXPECT_EQ(second.body, R"({"n":2})");
    const auto log = network.server().requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].connection, log[1].connection);
    EXPECT_EQ(network.server().connection_count(), 1u);

    // A second client is a second connection.
    auto other = network.client();
    ASSERT_EQ(other->fetch(feed_url).code, CURLE_OK);
    EXPECT_EQ(network.server().requests().back().connection, log[0].connection + 1);
    EXPECT_EQ(network.server().requests().back().sequence, 1u);
}

TEST(DevnetServer, InjectedAnswersTakeTheNextRequestsThenTheRouteReturns) {
    TestNetwork network;
    network.server().route(feed_key, [](const Request&) { return Response::json(200, "{}"); });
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
    EXPECT_EQ(client->fetch("https://localhost/api/v1/home").status, 404);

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
    const Case cases[] = {
        {Script::stall_before_head(), 0, ""},
        {Script::stall_after(Response::json(200, R"({"partial":true})"), 5), 200, R"({"par)"},
    };
    for (const auto& c : cases) {
        TestNetwork network;
        network.server().inject(feed_key, c.script);
        std::promise<CurlAnswer> result;
        auto answer = result.get_future();
        std::thread client_thread([&] { result.set_value(network.client()->fetch(feed_url)); });
        // The request is logged before its answer starts, so this returns while the answer stalls.
        ASSERT_EQ(network.server().wait_for_requests(1).size(), 1u);
        tamsel::testing::run_bounded([&] { network.server().stop(); }, "stop() during a stall");
        const CurlAnswer seen = tamsel::testing::await(answer, "the stalled client");
        client_thread.join();
        EXPECT_NE(seen.code, CURLE_OK);
        EXPECT_NE(seen.code, CURLE_OPERATION_TIMEDOUT) << "stop() did not end the stall";
        EXPECT_EQ(seen.status, c.status);
        EXPECT_EQ(seen.body, c.body);
    }
}

TEST(DevnetServer, HandlerWaitingThroughItsRequestIsWokenByStop) {
    TestNetwork network;
    network.server().route(feed_key, [](const Request& request) {
        request.wait_unless_stopped(std::chrono::minutes(10));
        return Response::json(200, "{}");
    });
    std::thread client_thread([&] { network.client()->fetch(feed_url); });
    ASSERT_EQ(network.server().wait_for_requests(1).size(), 1u);
    tamsel::testing::run_bounded([&] { network.server().stop(); }, "stop() during a slow handler");
    client_thread.join();
}

TEST(DevnetServer, CertificateFailuresAreReportedByTheClient) {
    struct Case {
        const char* what;
        std::function<TlsIdentity()> identity;
    };
    const Case cases[] = {
        {"leaf for another name",
         [] { return testing::suite_authority().issue_leaf({{"wrong.localhost"}}).value(); }},
        {"self-signed leaf",
         [] { return TlsAuthority::self_signed_leaf({{"releases.localhost"}}).value(); }},
        {"expired leaf",
         [] {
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
        EXPECT_EQ(network.server().request_count(), 0u) << c.what;
    }
    // The wrong-name leaf is fine for the name it was made for.
    TestNetwork network(testing::suite_authority().issue_leaf({{"wrong.localhost"}}).value());
    EXPECT_EQ(network.client()->fetch("https://wrong.localhost/").status, 404);
}

}  // namespace
}  // namespace tamsel::devnet
