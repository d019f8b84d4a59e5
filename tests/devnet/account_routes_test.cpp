#include "devnet/account_routes.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "api/session_records.hpp"
#include "build_config.hpp"
#include "core/json_reader.hpp"
#include "core/json_record.hpp"
#include "core/json_value.hpp"
#include "devnet/game_routes.hpp"
#include "devnet/stand_in_network.hpp"

namespace tamsel::devnet {
namespace {

// An empty content type leaves the header out altogether, which is how the tests send a request
// without one.
Request post(std::string body, std::string content_type = "application/json") {
    Request request;
    request.method = "POST";
    request.host = std::string(api_host);
    if (!content_type.empty()) request.headers.push_back({"Content-Type", content_type});
    request.body = std::move(body);
    return request;
}

// Throws std::bad_variant_access, and so fails the test, if the handler answered with another
// alternative of the variant.
Response answer_of(const Answer& answer) {
    return std::get<Response>(answer);
}

// The session answer as the launcher reads and checks it.
api::SessionResponse session_of(const Answer& answer) {
    const Response response = answer_of(answer);
    // The checks here do not stop the caller. On a bad answer a default session is returned, and
    // the failure is already recorded.
    EXPECT_EQ(response.status, 200);
    auto session = core::read_record<api::SessionResponse>(response.body);
    EXPECT_TRUE(session) << (session ? "" : session.error().message);
    EXPECT_TRUE(session && api::validate_session_response(*session));
    return session ? std::move(*session) : api::SessionResponse{};
}

// The token is inserted without escaping, so it must hold no quote or backslash.
std::string refresh_body(std::string_view token) {
    return "{\"refreshToken\":\"" + std::string(token) + "\"}";
}

// Separates two kinds of refusal: 400 for a request that is not well formed, 401 for a well-formed
// one whose name or password does not match. Names are compared with case, so "Demo" is unknown.
TEST(AccountRoutes, RequestsAreReadAsStrictlyAsTheLauncherReadsAnswers) {
    // One directory serves all the cases, so the count after the loop covers the whole table.
    AccountDirectory accounts;
    struct Case {
        const char* name;
        Request request;
        int status;
    };
    const std::vector<Case> cases = {
        {"demo", post(R"({"username":"demo","password":"demo-password-1"})"), 200},
        {"second demo", post(R"({"username":"note_keeper","password":"demo-password-2"})"), 200},
        {"array form", post(R"(["demo","demo-password-1"])"), 200},
        {"charset parameter",
         post(R"({"username":"demo","password":"demo-password-1"})",
              "Application/JSON; charset=utf-8"),
         200},
        {"wrong password", post(R"({"username":"demo","password":"demo-password-2"})"), 401},
        {"nick in another case", post(R"({"username":"Demo","password":"demo-password-1"})"), 401},
        {"unknown nick", post(R"({"username":"nobody","password":"demo-password-1"})"), 401},
        {"no Content-Type", post(R"({"username":"demo","password":"demo-password-1"})", ""), 400},
        {"form Content-Type",
         post(R"({"username":"demo","password":"demo-password-1"})", "text/plain"), 400},
        {"unknown key", post(R"({"username":"demo","password":"demo-password-1","remember":true})"),
         400},
        {"repeated key",
         post(R"({"username":"demo","username":"demo","password":"demo-password-1"})"), 400},
        {"missing key", post(R"({"username":"demo"})"), 400},
        {"not JSON", post("username=demo"), 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(answer_of(accounts.login(c.request)).status, c.status);
    }
    // The four accepted cases leave four sessions, three of them for "demo": a new sign-in does
    // not end earlier ones, and refusals add nothing.
    EXPECT_EQ(accounts.live_sessions(), 4u);
}

// Follows one session through sign-in, refresh and sign-out, trying the outdated tokens after each
// change.
TEST(AccountRoutes, RefreshRotatesAndRetiresAndSignOutEnds) {
    AccountDirectory accounts;
    const auto first =
        session_of(accounts.login(post(R"({"username":"demo","password":"demo-password-1"})")));
    // Copied into strings so the old pair can be compared and sent again after the refresh.
    const std::string refresh(first.refreshToken.view());
    const std::string access(first.accessToken.view());
    ASSERT_EQ(accounts.account_for_access_token(access)->username, "demo");

    const auto second = session_of(accounts.refresh(post(refresh_body(refresh))));
    // Rotation changes both tokens but keeps the account.
    EXPECT_EQ(second.account, first.account);
    EXPECT_NE(second.refreshToken.view(), refresh);
    EXPECT_NE(second.accessToken.view(), access);
    // The pair it replaced is gone at once.
    EXPECT_FALSE(accounts.is_live_refresh_token(refresh));
    EXPECT_FALSE(accounts.account_for_access_token(access));
    // A retired token is refused for refresh and for sign-out alike, and the session that replaced
    // it stays alive, as the checks below show.
    EXPECT_EQ(answer_of(accounts.refresh(post(refresh_body(refresh)))).status, 401);
    EXPECT_EQ(answer_of(accounts.logout(post(refresh_body(refresh)))).status, 401);

    Request bearer;
    bearer.headers.push_back({"Authorization", "Bearer " + std::string(second.accessToken.view())});
    EXPECT_EQ(accounts.authenticate(bearer)->username, "demo");
    // The refresh replaced the session; it did not open a second one.
    EXPECT_EQ(accounts.live_sessions(), 1u);

    const Response ended =
        answer_of(accounts.logout(post(refresh_body(second.refreshToken.view()))));
    EXPECT_EQ(ended.status, 204);
    EXPECT_EQ(ended.body, "");
    // Signing out with the refresh token ends the access token too.
    EXPECT_FALSE(accounts.authenticate(bearer));
    EXPECT_EQ(accounts.live_sessions(), 0u);
    // Signing out twice is refused, since the token no longer names a session.
    EXPECT_EQ(answer_of(accounts.logout(post(refresh_body(second.refreshToken.view())))).status,
              401);
    // The wrong key makes this a malformed request, hence 400 and not 401.
    EXPECT_EQ(answer_of(accounts.refresh(post(R"({"token":"x"})"))).status, 400);
}

// A ticket is issued only to a live session, names the build's primary game server, and is
// taken by the game server once.
TEST(GameTickets, AreIssuedToSessionsAndRedeemedOnce) {
    // Shared, because the ticket desk looks sessions up in the same directory the test signs in
    // to.
    auto accounts = std::make_shared<AccountDirectory>();
    GameTickets tickets(accounts);
    // No Authorization header, so no session and no ticket.
    EXPECT_EQ(answer_of(tickets.issue(post(""))).status, 401);

    const auto session =
        session_of(accounts->login(post(R"({"username":"demo","password":"demo-password-1"})")));
    // A bearer request needs neither a body nor a Content-Type here.
    Request bearer = post("", "");
    bearer.headers.push_back(
        {"Authorization", "Bearer " + std::string(session.accessToken.view())});
    const Response answer = answer_of(tickets.issue(bearer));
    ASSERT_EQ(answer.status, 200);
    const auto parsed = core::parse_json(answer.body);
    ASSERT_TRUE(parsed && parsed->is_object());
    const auto* ticket = parsed->find("ticket");
    ASSERT_TRUE(ticket != nullptr && ticket->is_string());
    EXPECT_EQ(ticket->as_string().size(), 43u);
    // npos means that no character lies outside the URL-safe alphabet, so a ticket needs no
    // escaping in a URL.
    EXPECT_EQ(ticket->as_string().find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    EXPECT_EQ(parsed->find("serverId")->as_string(), build::game_server);
    EXPECT_TRUE(parsed->find("expiresAt")->is_string());
    // The three members are those just checked, so an additional one would fail here.
    EXPECT_EQ(parsed->as_object().size(), 3u);

    EXPECT_EQ(tickets.redeem(ticket->as_string()), std::optional<std::string>("demo"));
    // The first redemption used the ticket up; the second gets nothing, not even the name.
    EXPECT_EQ(tickets.redeem(ticket->as_string()), std::nullopt);
    // Neither the refused request nor the redemptions change the count.
    EXPECT_EQ(tickets.issued(), 1u);
}

// With lifetimes of zero a session is over as soon as it is issued. Sign-in itself still answers
// 200 with a valid record, as session_of checks.
TEST(AccountRoutes, ExpiredTokensAreRefused) {
    AccountOptions options;
    options.access_lifetime = std::chrono::seconds(0);
    options.refresh_lifetime = std::chrono::seconds(0);
    AccountDirectory accounts(std::move(options));
    const auto session =
        session_of(accounts.login(post(R"({"username":"demo","password":"demo-password-1"})")));
    EXPECT_FALSE(accounts.account_for_access_token(session.accessToken.view()));
    EXPECT_EQ(answer_of(accounts.refresh(post(refresh_body(session.refreshToken.view())))).status,
              401);
    // Expired sessions do not count as live, even though nobody signed out.
    EXPECT_EQ(accounts.live_sessions(), 0u);
}

// Both requests are empty, without a token, so the page is open to callers who are not signed in.
TEST(AccountRoutes, HomeIsTheLaunchersRecordForAnyCaller) {
    AccountOptions options;
    // Configured text must come back byte for byte; the default record is parsed and checked
    // below.
    options.home_json = R"({"capabilities":{}})";
    AccountDirectory custom(std::move(options));
    EXPECT_EQ(answer_of(custom.home(Request{})).body, R"({"capabilities":{}})");

    AccountDirectory accounts;
    const Response home = answer_of(accounts.home(Request{}));
    EXPECT_EQ(home.status, 200);
    // Fatal, because the next check dereferences the header.
    ASSERT_NE(find_header(home.headers, "Content-Type"), nullptr);
    EXPECT_EQ(find_header(home.headers, "Content-Type")->value, "application/json");
    const auto parsed = core::parse_json(home.body).value();
    ASSERT_NE(parsed.find("news"), nullptr);
    EXPECT_EQ(parsed.find("news")->as_array().size(), 3u);
}

}  // namespace
}  // namespace tamsel::devnet
