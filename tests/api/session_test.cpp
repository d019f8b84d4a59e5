#include "api/session.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/session_network.hpp"
#include "commands/error_conversions.hpp"
#include "core/json_writer.hpp"
#include "devnet/account_routes.hpp"
#include "support/bounded_wait.hpp"

namespace tamsel::api {
namespace {

using testing::access_token_of;
using testing::account_of;
using testing::SessionNetwork;
using Operation = testing::MemoryCredentialStore::Operation;

// The three routes whose answers the tests replace. The keys carry the API host's real name
// because the client under test is built for the built-in address.
const devnet::RouteKey refresh_route{"POST", std::string(devnet::api_host),
                                     std::string(devnet::refresh_path)};
const devnet::RouteKey home_route{"GET", std::string(devnet::api_host),
                                  std::string(devnet::home_path)};
const devnet::RouteKey logout_route{"POST", std::string(devnet::api_host),
                                    std::string(devnet::logout_path)};

using commands::CommandError;

// What the player is told of a session failure.
std::string text_of(const SessionError& error) {
    // Expected errors are compared as this text. Two failures that read the same to the player
    // therefore count as equal in the tables below.
    return commands::to_command_error(error).to_string();
}

// A session answer in the stand-in API's form, with tokens of our choosing.
std::string session_answer(std::string_view access, std::string_view refresh) {
    // The account and both dates are fixed, so a case can spoil one token or one key and leave the
    // rest of the answer as it was.
    const core::JsonValue answer(core::JsonObject{
        {"account", core::JsonObject{{"id", "6f1c2a4e-8b3d-4c5e-9a7f-1d2e3f405162"},
                                     {"username", "demo"},
                                     {"minecraftUuid", "0b9e7a64-5c3d-4e2f-8a1b-c0d9e8f7a6b5"}}},
        {"accessToken", access},
        {"accessExpiresAt", "2026-01-01T00:15:00Z"},
        {"refreshToken", refresh},
        {"refreshExpiresAt", "2026-02-01T00:00:00Z"},
    });
    // Compact output puts the first key right after the opening brace, which is what lets a case
    // insert another key at index 1.
    return core::write_json_compact(answer).value();
}

// 36 bytes, ".", 43 bytes.
std::string token(char fill) {
    // That makes 80 characters with the dot at index 36, counting from 0.
    return std::string(36, fill) + "." + std::string(43, fill);
}

// What a renewal must leave behind in the credential entry and in memory.
enum class Entry { AsBefore, Rotated, Gone };
// AsBefore means that the access token and account of the earlier sign-in both remain; SignedOut
// means that both are empty. There is no value for a newly installed session, since every case in
// the table fails.
enum class Memory { AsBefore, SignedOut };

// One row of the table. `arrange` runs after the sign-in and gets the refresh token then in the
// entry; `error` is the text the player would read.
struct RenewalCase {
    const char* name;
    std::function<void(SessionNetwork&, const std::string& stored)> arrange;
    std::string error;
    Entry entry;
    Memory memory;
};

// Every failure of the prologue of an authenticated command, from a signed-in state.
TEST(EnsureSession, FailuresLeaveTheEntryAndTheStateAsTheTableSays) {
    // These come from the same conversion that text_of uses, so the table follows a change of
    // wording without being edited.
    const std::string store_failed = CommandError::credential_store_failed().to_string();
    const std::string unauthorized = CommandError::unauthorized().to_string();
    // The rows run in the order of the renewal: reading the entry, the answer to the refresh, the
    // home snapshot. The exception is the last row, which fails the write that comes between
    // refresh and home. An entry that is simply missing gives the unauthorized text but does not
    // clear the state, whereas a token refused by the API does.
    const std::vector<RenewalCase> cases = {
        {"credential store unreadable",
         [](SessionNetwork& net, const std::string&) { net.store().fail_next(Operation::Read); },
         store_failed, Entry::AsBefore, Memory::AsBefore},
        {"credential store read ends abnormally",
         [](SessionNetwork& net, const std::string&) { net.store().throw_next(Operation::Read); },
         store_failed, Entry::AsBefore, Memory::AsBefore},
        {"nothing stored",
         [](SessionNetwork& net, const std::string&) {
             (void)net.store().remove(net.tokens().service(), credentials::refresh_token_user);
         },
         unauthorized, Entry::Gone, Memory::AsBefore},
        {"token retired at the API",
         [](SessionNetwork& net, const std::string& stored) {
             // The entry still holds the token, so the renewal sends it and learns of the refusal
             // from the API. A failed ASSERT in here leaves just the lambda; the loop would carry
             // on with the case.
             ASSERT_TRUE(revoke_refresh_token(net.client(), stored));
         },
         unauthorized, Entry::Gone, Memory::SignedOut},
        {"401 and the entry cannot be deleted",
         [](SessionNetwork& net, const std::string&) {
             // Both faults are needed: the 401 makes the renewal delete the entry, and the
             // deletion then fails. The store's error wins over the unauthorized one and the state
             // stays signed in, so the state may be cleared only after the deletion has succeeded.
             net.server().inject(refresh_route, devnet::Response::error(401, "no"));
             net.store().fail_next(Operation::Remove);
         },
         store_failed, Entry::AsBefore, Memory::AsBefore},
        {"connection dropped",
         [](SessionNetwork& net, const std::string&) {
             // A lost connection says nothing about whether the token is still good, so neither
             // the entry nor the state may be given up for it.
             net.server().inject(refresh_route, devnet::Script::dropped());
         },
         CommandError::api_connection_failed().to_string(), Entry::AsBefore, Memory::AsBefore},
        {"503",
         [](SessionNetwork& net, const std::string&) {
             // An overloaded API is no verdict on the token either; the player stays signed in and
             // can try again.
             net.server().inject(refresh_route, devnet::Response::error(503, "busy"));
         },
         CommandError::api_unavailable().to_string(), Entry::AsBefore, Memory::AsBefore},
        {"403",
         [](SessionNetwork& net, const std::string&) {
             // A 403 is not treated like a 401: the entry survives. The text is the one this
             // status maps to in general, the skin message, even though the request was a refresh.
             net.server().inject(refresh_route, devnet::Response::error(403, "no"));
         },
         CommandError::skin_invalid().to_string(), Entry::AsBefore, Memory::AsBefore},
        {"answer whose access token has its dot at 35",
         [](SessionNetwork& net, const std::string&) {
             // Before the swap index 35 is 'a' and index 36 is the dot; afterwards they have
             // changed places. The length is still 80, so the position of the dot is the one thing
             // wrong with the answer.
             std::string bad = token('a');
             std::swap(bad[35], bad[36]);
             net.server().inject(refresh_route,
                                 devnet::Response::json(200, session_answer(bad, token('b'))));
         },
         CommandError::api_invalid_response().to_string(), Entry::AsBefore, Memory::AsBefore},
        {"answer with an unknown key",
         [](SessionNetwork& net, const std::string&) {
             // The insertion gives {"email":"x@y","account":...}, which is still valid JSON. The
             // answer is refused for the extra key and not for a syntax error, and the token 'b'
             // in it must not reach the entry.
             std::string body = session_answer(token('a'), token('b'));
             body.insert(1, "\"email\":\"x@y\",");
             net.server().inject(refresh_route, devnet::Response::json(200, body));
         },
         CommandError::api_invalid_response().to_string(), Entry::AsBefore, Memory::AsBefore},
        // The rotated token is kept although the session is not completed: the API has already
        // retired the one that was sent.
        {"home answered 503 after the renewal",
         [](SessionNetwork& net, const std::string&) {
             // The refresh route is left alone here, so the token really is rotated before home
             // fails.
             net.server().inject(home_route, devnet::Response::error(503, "busy"));
         },
         CommandError::api_unavailable().to_string(), Entry::Rotated, Memory::AsBefore},
        {"home snapshot with 21 news items",
         [](SessionNetwork& net, const std::string&) {
             // Ids 0 to 20 make the 21 items.
             core::JsonArray news;
             for (int i = 0; i < 21; ++i) {
                 news.push_back(core::JsonObject{{"id", std::to_string(i)},
                                                 {"title", "t"},
                                                 {"summary", "s"},
                                                 {"publishedAt", ""}});
             }
             auto home = core::parse_json(devnet::default_home_json()).value();
             // This relies on the news list being the last member of the default snapshot. If a
             // member were added after it, that one would be overwritten instead and the case
             // would no longer test the length of the list.
             home.as_object().back().value = std::move(news);
             net.server().inject(
                 home_route, devnet::Response::json(200, core::write_json_compact(home).value()));
         },
         CommandError::api_invalid_response().to_string(), Entry::Rotated, Memory::AsBefore},
        {"rotated token cannot be stored",
         [](SessionNetwork& net, const std::string&) { net.store().fail_next(Operation::Write); },
         store_failed, Entry::AsBefore, Memory::AsBefore},
    };

    // A new network and state for every row keep an injected answer or a pending store fault from
    // reaching the next one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionNetwork net;
        AuthState state;
        const std::string access = net.sign_in(state);
        const std::string stored = net.stored_token().value();
        // This has to follow sign_in: a failing home answer or store write arranged earlier would
        // be met by the sign-in instead of the renewal.
        c.arrange(net, stored);

        auto result = ensure_session(net.client(), state, net.tokens());
        // The error may be read only from a failed result, hence ASSERT; it ends the whole test,
        // not just this row.
        ASSERT_FALSE(result);
        EXPECT_EQ(text_of(result.error()), c.error);

        switch (c.entry) {
            case Entry::AsBefore:
                EXPECT_EQ(net.stored_token(), stored);
                break;
            // A different token is not enough. It must be the live one at the API while the old
            // one is dead, which shows that the entry holds what the API issued in exchange.
            case Entry::Rotated: {
                const auto now = net.stored_token();
                ASSERT_TRUE(now);
                EXPECT_NE(*now, stored);
                EXPECT_TRUE(net.accounts().is_live_refresh_token(*now));
                EXPECT_FALSE(net.accounts().is_live_refresh_token(stored));
                break;
            }
            case Entry::Gone:
                EXPECT_EQ(net.stored_token(), std::nullopt);
                break;
        }
        // This also covers the rotated cases: the entry has moved on, yet memory keeps the earlier
        // access token, because the new one is installed only when the renewal completes.
        if (c.memory == Memory::AsBefore) {
            EXPECT_EQ(access_token_of(state), access);
            ASSERT_TRUE(account_of(state));
            EXPECT_EQ(account_of(state)->username, testing::demo_user);
        } else {
            EXPECT_EQ(access_token_of(state), std::nullopt);
            EXPECT_EQ(account_of(state), std::nullopt);
        }
    }
}

TEST(EnsureSession, EveryRenewalRotatesTheStoredTokenAndInstallsItsOwnAccessToken) {
    SessionNetwork net;
    AuthState state;
    const std::string first_access = net.sign_in(state);
    // Both lists keep the history: index 0 is from the sign-in, and each round appends one value,
    // so back() is the newest and size() - 2 the one it replaced.
    std::vector<std::string> stored{net.stored_token().value()};
    std::vector<std::string> access{first_access};

    // Two rounds, so that the second starts from a token stored by a renewal and not by a sign-in.
    for (int round = 0; round < 2; ++round) {
        // Without this the requests of the sign-in or of the previous round would be counted in
        // the two expected below.
        net.server().clear_requests();
        ASSERT_TRUE(ensure_session(net.client(), state, net.tokens()));
        stored.push_back(net.stored_token().value());
        access.push_back(access_token_of(state).value());

        // The token that was sent is retired; the one it was exchanged for is the only live one.
        EXPECT_NE(stored.back(), stored[stored.size() - 2]);
        EXPECT_FALSE(net.accounts().is_live_refresh_token(stored[stored.size() - 2]));
        EXPECT_TRUE(net.accounts().is_live_refresh_token(stored.back()));
        EXPECT_NE(access.back(), access[access.size() - 2]);
        // A renewal ends the earlier access token at the API too, not just the refresh token.
        EXPECT_FALSE(net.accounts().account_for_access_token(access[access.size() - 2]));
        ASSERT_TRUE(net.accounts().account_for_access_token(access.back()));

        // One refresh presenting the stored token, then the home snapshot; neither carries a
        // bearer credential.
        const auto requests = net.server().requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].path, devnet::refresh_path);
        EXPECT_EQ(SessionNetwork::presented_token(requests[0]), stored[stored.size() - 2]);
        EXPECT_EQ(requests[1].method, "GET");
        EXPECT_EQ(requests[1].path, devnet::home_path);
        for (const auto& request : requests) EXPECT_EQ(request.header("Authorization"), nullptr);
    }
    EXPECT_EQ(account_of(state)->username, testing::demo_user);
    // The accessors that commands use must agree with the values read straight from the state.
    EXPECT_EQ(signed_in_account(state)->username, testing::demo_user);
    EXPECT_EQ(current_access_token(state)->view(), access.back());
}

// An empty entry is settled locally: the count of zero requests proves that the API is not asked,
// and the state's accessors report the same signed-out error.
TEST(EnsureSession, SignedOutWithNothingStoredIsUnauthorizedWithoutARequest) {
    SessionNetwork net;
    AuthState state;
    auto result = ensure_session(net.client(), state, net.tokens());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), SessionError::signed_out());
    EXPECT_EQ(text_of(result.error()), CommandError::unauthorized().to_string());
    EXPECT_EQ(net.server().request_count(), 0u);
    EXPECT_EQ(signed_in_account(state).error(), SessionError::signed_out());
    EXPECT_EQ(current_access_token(state).error(), SessionError::signed_out());
}

// Two authenticated commands started together: the second waits for the first's last answer,
// then renews with the token the first one stored, and each goes on with its own access token.
TEST(EnsureSession, CommandsRenewOneAfterAnotherInArrivalOrder) {
    SessionNetwork net;
    AuthState state;
    net.sign_in(state);
    const std::string initial = net.stored_token().value();
    // The waits and counts below start from zero; the sign-in has already made its own requests.
    net.server().clear_requests();

    // The first refresh is held at the server until the second command is queued.
    std::atomic<bool> release{false};
    // The handler looks at `release` about every 5 ms and also stops waiting once
    // wait_unless_stopped returns true. It then hands over to the real refresh, so tokens rotate
    // as usual. `release` stays set, so a later refresh that came through here would not be held.
    net.server().inject(
        refresh_route, devnet::Handler([&](const devnet::Request& request) {
            while (!release.load() && !request.wait_unless_stopped(std::chrono::milliseconds(5))) {
            }
            return net.accounts().refresh(request);
        }));

    // The operation lock covers both the renewal and the reading of the token. Were it released in
    // between, another command could install its own token first and this one would return that.
    // The checks are EXPECT because ASSERT cannot be used in a lambda that returns a value.
    auto authenticated_command = [&] {
        const auto operation = state.operation.lock();
        auto ensured = ensure_session(net.client(), state, net.tokens());
        EXPECT_TRUE(ensured);
        auto token = current_access_token(state);
        return token ? std::string(token->view()) : std::string();
    };
    // The explicit launch policy matters: a deferred task would not start until it is awaited, and
    // the wait for its request would never be met.
    auto first = std::async(std::launch::async, authenticated_command);
    // Once the request is at the server, the first command holds the operation lock, so the second
    // cannot overtake it.
    testing::eventually([&] { return net.server().request_count() == 1; },
                        "the first refresh at the server");
    auto second = std::async(std::launch::async, authenticated_command);
    // A waiter on the lock shows that the second command has started and is blocked. Releasing
    // earlier could let the first finish before the second arrives, and nothing would be tested.
    testing::eventually([&] { return state.operation.waiters() == 1; },
                        "the second command queued for the operation lock");
    EXPECT_EQ(net.server().request_count(), 1u);
    release = true;

    const std::string first_token = testing::await(first, "the first command");
    const std::string second_token = testing::await(second, "the second command");

    const auto refreshes = net.requests_to(devnet::refresh_path);
    ASSERT_EQ(refreshes.size(), 2u);
    // The first sends the token from the sign-in. The second sends a different one, which is dead
    // by now because the second renewal exchanged it in turn.
    EXPECT_EQ(SessionNetwork::presented_token(refreshes[0]), initial);
    EXPECT_NE(SessionNetwork::presented_token(refreshes[1]), initial);
    EXPECT_FALSE(
        net.accounts().is_live_refresh_token(SessionNetwork::presented_token(refreshes[1])));
    // refresh, home, refresh, home: the second renewal began after the first had its home.
    const auto requests = net.server().requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1].path, devnet::home_path);
    EXPECT_EQ(requests[2].path, devnet::refresh_path);

    EXPECT_FALSE(first_token.empty());
    EXPECT_NE(first_token, second_token);
    EXPECT_EQ(access_token_of(state), second_token);
    // The first command's token was good while it held the lock and ended with the second renewal.
    EXPECT_FALSE(net.accounts().account_for_access_token(first_token));
}

// A sign-in's completion over an earlier player's session: home first, then the store, then the
// state; a failure keeps the earlier player as they were.
TEST(CompleteSession, FailuresKeepTheEarlierPlayerSignedIn) {
    struct Case {
        const char* name;
        std::function<void(SessionNetwork&)> arrange;
        std::string error;
    };
    // A 401 from home gives the unauthorized text, but unlike a 401 from the refresh it neither
    // deletes the entry nor signs the earlier player out.
    const std::vector<Case> cases = {
        {"home unreachable",
         [](SessionNetwork& net) { net.server().inject(home_route, devnet::Script::dropped()); },
         CommandError::api_connection_failed().to_string()},
        {"home 401",
         [](SessionNetwork& net) {
             net.server().inject(home_route, devnet::Response::error(401, "no"));
         },
         CommandError::unauthorized().to_string()},
        {"home with an unknown member",
         [](SessionNetwork& net) {
             std::string body = devnet::default_home_json();
             body.insert(1, "\"motd\":\"hi\",");
             net.server().inject(home_route, devnet::Response::json(200, body));
         },
         CommandError::api_invalid_response().to_string()},
        {"refresh token cannot be stored",
         [](SessionNetwork& net) { net.store().fail_next(Operation::Write); },
         CommandError::credential_store_failed().to_string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionNetwork net;
        AuthState state;
        const std::string access = net.sign_in(state);
        const std::string stored = net.stored_token().value();

        // A different account from the demo player, so a session installed by mistake would show
        // in the username as well as in the tokens.
        LoginLocalRequest other{"note_keeper", core::SecretString::copy_of("demo-password-2")};
        auto session = request_login(net.client(), other);
        ASSERT_TRUE(session);
        // Arranged between login and completion, so that the fault meets the completion's own home
        // request or store write.
        c.arrange(net);
        auto completed = complete_session(net.client(), state, net.tokens(), std::move(*session));
        ASSERT_FALSE(completed);
        EXPECT_EQ(text_of(completed.error()), c.error);
        EXPECT_EQ(net.stored_token(), stored);
        EXPECT_EQ(access_token_of(state), access);
        EXPECT_EQ(account_of(state)->username, testing::demo_user);
    }
}

TEST(CompleteSession, ReplacesTheEarlierPlayerAndAnswersAccountThenHome) {
    SessionNetwork net;
    AuthState state;
    net.sign_in(state);

    LoginLocalRequest other{"note_keeper", core::SecretString::copy_of("demo-password-2")};
    auto session = request_login(net.client(), other).value();
    // Copies are taken now because complete_session receives the session by move and it must not
    // be read afterwards.
    const std::string access(session.accessToken.view());
    const std::string refresh(session.refreshToken.view());
    const Account account = session.account;
    // The snapshot exactly as served (its checkedAt is the time of writing).
    const std::string home = devnet::default_home_json();
    net.server().inject(home_route, devnet::Response::json(200, home));
    // Drops the requests of the sign-in and the login, leaving the completion's to be counted.
    net.server().clear_requests();

    auto completed = complete_session(net.client(), state, net.tokens(), std::move(session));
    ASSERT_TRUE(completed);
    EXPECT_EQ(completed->account.username, "note_keeper");
    EXPECT_EQ(net.stored_token(), refresh);
    EXPECT_EQ(access_token_of(state), access);
    EXPECT_EQ(account_of(state), account);

    // The page's answer: the account, then the snapshot unchanged; no token in it.
    const std::string json = core::write_json_compact(core::to_json(*completed)).value();
    // Comparing the whole text fixes the order of the two members and leaves no room for a third,
    // such as a token.
    EXPECT_EQ(json, "{\"account\":" + core::write_json_compact(core::to_json(account)).value() +
                        ",\"home\":" + home + "}");
    // Only the home snapshot was fetched, without credentials.
    const auto requests = net.server().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, devnet::home_path);
    EXPECT_EQ(requests[0].header("Authorization"), nullptr);
}

TEST(RevokeRefreshToken, OnlyTheStatusCounts) {
    struct Case {
        const char* name;
        std::optional<devnet::Answer> answer;  // nullopt: the stand-in API's own route
        std::optional<ApiErrorKind> error;
    };
    // In this table 204 and 401 count as success: after a 401 the API does not accept the token
    // anyway, so nothing is left to revoke. A 200 is refused although it looks like success, and
    // 403 and 500 fall under the invalid answer, while 503 keeps a kind of its own.
    const std::vector<Case> cases = {
        {"204 from the API", std::nullopt, std::nullopt},
        {"401", devnet::Response::error(401, "unknown"), std::nullopt},
        {"200 with a body", devnet::Response::json(200, "{}"), ApiErrorKind::InvalidResponse},
        {"400", devnet::Response::error(400, "bad"), ApiErrorKind::InvalidResponse},
        {"403", devnet::Response::error(403, "no"), ApiErrorKind::InvalidResponse},
        {"500", devnet::Response::error(500, "oops"), ApiErrorKind::InvalidResponse},
        {"503", devnet::Response::error(503, "busy"), ApiErrorKind::Unavailable},
        {"dropped", devnet::Script::dropped(), ApiErrorKind::Transport},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionNetwork net;
        // Each row needs a live token of its own, since the first row really ends one. Nothing is
        // stored, because revoking works from the token it is given.
        const auto session = net.fresh_session();
        const std::string refresh(session.refreshToken.view());
        if (c.answer) net.server().inject(logout_route, *c.answer);
        auto revoked = revoke_refresh_token(net.client(), refresh);
        if (c.error) {
            ASSERT_FALSE(revoked);
            EXPECT_EQ(revoked.error(), *c.error);
        } else {
            EXPECT_TRUE(revoked);
        }
        const auto logouts = net.requests_to(devnet::logout_path);
        ASSERT_EQ(logouts.size(), 1u);
        // The exact body shows that the token travels alone, and in the body instead of a bearer
        // header.
        EXPECT_EQ(logouts[0].body, "{\"refreshToken\":\"" + refresh + "\"}");
        EXPECT_EQ(logouts[0].header("Authorization"), nullptr);
        // Only the real route ends the session at the API.
        EXPECT_EQ(net.accounts().is_live_refresh_token(refresh), c.answer.has_value());
    }
}

}  // namespace
}  // namespace tamsel::api
