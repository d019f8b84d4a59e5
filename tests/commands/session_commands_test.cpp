/*
 * Runs the sign-in, restore, sign-out and home snapshot commands against a test API server and an
 * in-memory credential store, and checks the answer, the requests sent and the state left behind.
 * The table tests follow one path: put the server, store and sign-in state into a known condition,
 * inject a failure, run the command, then compare the outcome with the row. Snapshot ties these
 * checks together by reading the stored token, the access token and the account as one value. One
 * test overlaps a renewal and a sign-out on two threads to pin their order. The last group goes
 * through the dispatcher, so argument decoding and the window check are covered too.
 */
#include "commands/session_commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/session_network.hpp"
#include "command_harness.hpp"
#include "commands/dispatcher.hpp"
#include "commands/managed_states.hpp"
#include "core/json_writer.hpp"
#include "devnet/account_routes.hpp"
#include "support/bounded_wait.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::commands {
namespace {

using tamsel::testing::access_token_of;
using tamsel::testing::account_of;
using tamsel::testing::SessionNetwork;
using Operation = tamsel::testing::MemoryCredentialStore::Operation;

// The route keys below copy this string, so it must stay declared above them: objects at namespace
// scope in one translation unit are initialised in order of declaration.
const std::string api_host(devnet::api_host);
const devnet::RouteKey login_route{"POST", api_host, std::string(devnet::login_path)};
const devnet::RouteKey refresh_route{"POST", api_host, std::string(devnet::refresh_path)};
const devnet::RouteKey logout_route{"POST", api_host, std::string(devnet::logout_path)};
const devnet::RouteKey home_route{"GET", api_host, std::string(devnet::home_path)};

// The launcher's own services, with the credential store in memory; `fail` makes the client
// builder fail with that kind instead.
SessionServices services_for(SessionNetwork& net,
                             std::optional<api::ApiErrorKind> fail = std::nullopt) {
    // The lambda is called after this function has returned, so it holds its own copy of fail.
    return SessionServices{[fail]() -> std::expected<api::ApiClient, api::ApiErrorKind> {
                               if (fail) return std::unexpected(*fail);
                               return api::build_api_client();
                           },
                           net.tokens()};
}

api::LoginLocalRequest login(std::string username, std::string_view password) {
    return api::LoginLocalRequest{std::move(username), core::SecretString::copy_of(password)};
}

// The count is in units, not bytes: a two-byte unit repeated 8 times gives 16 bytes. The password
// limits in the first test depend on this difference.
std::string repeat(std::string_view unit, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += unit;
    return text;
}

// Reading error() from a successful result is undefined, so success becomes a fixed text. A
// command that succeeds unexpectedly then fails the comparison with a readable message.
template <class T>
std::string error_text(const std::expected<T, CommandError>& result) {
    return result ? std::string("(success)") : result.error().to_string();
}

// What a failed command must leave behind.
struct Snapshot {
    // Empty when the store holds no token. The three fields vary independently: after a renewal
    // followed by a failed home request, a token is stored while access and account are both
    // empty.
    std::optional<std::string> stored;
    std::optional<std::string> access;
    std::optional<api::Account> account;

    // The restore and sign-out tables call this between arranging a failure and running the
    // command. Their unreadable-store rows therefore rely on net.stored_token() leaving a queued
    // read failure for the command to meet.
    static Snapshot of(SessionNetwork& net, api::AuthState& state) {
        return {net.stored_token(), access_token_of(state), account_of(state)};
    }
    // Compares all three fields. Equality with an earlier snapshot means nothing changed, and
    // equality with Snapshot{} means no stored token, no access token and no account.
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// The rows sit on both sides of each limit. Names pass at 3 and 16 characters and fail at 2 and
// 17; a hyphen, a space or a non-ASCII letter is refused. Passwords pass at 8 and 128 bytes and
// fail at 7 and 129. The upper password limit counts bytes: 64 two-byte letters make 128 and pass,
// while 65 make 130 and fail, although that is far fewer than 128 characters.
TEST(LoginLocal, InputRulesComeBeforeAnyRequest) {
    struct Case {
        std::string username;
        std::string password;
        // True when the input passes the command's own rules, so the request goes out and the API
        // refuses it. False means the command answers without contacting the server.
        bool sent;
    };
    const std::string cyrillic = "\xD0\xB6";  // "ж", two bytes
    const std::vector<Case> cases = {
        {"ab", "password-ok", false},
        {"abc", "password-ok", true},
        {repeat("a", 16), "password-ok", true},
        {repeat("a", 17), "password-ok", false},
        {"Under_Score_9", "password-ok", true},
        {"de-mo", "password-ok", false},
        {"de mo", "password-ok", false},
        {" demo", "password-ok", false},
        {cyrillic + "demo", "password-ok", false},
        {"demo", repeat("p", 7), false},
        {"demo", repeat("p", 8), true},
        {"demo", repeat("p", 128), true},
        {"demo", repeat("p", 129), false},
        {"demo", repeat(cyrillic, 8), true},
        {"demo", repeat(cyrillic, 64), true},
        {"demo", repeat(cyrillic, 65), false},
    };
    SessionNetwork net;
    const auto services = services_for(net);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.username + " / " + std::to_string(c.password.size()) + " bytes");
        // One server serves the whole table, so its log is emptied for each row. Without this the
        // counts would add up: the 16-letter name would see 2 requests instead of 1.
        net.server().clear_requests();
        api::AuthState state;
        auto result = login_local(state, login(c.username, c.password), services);
        // Rows with acceptable input must fail as well, since none of them carries a valid name
        // and password pair. The check is fatal because error() below may be read only on a failed
        // result.
        ASSERT_FALSE(result);
        // Well-formed but wrong credentials reach the API and are refused there.
        EXPECT_EQ(result.error(),
                  c.sent ? CommandError::unauthorized() : CommandError::local_login_invalid());
        // Exactly one request for a refused login also shows that the command neither retries nor
        // goes on to ask for the home snapshot.
        EXPECT_EQ(net.server().request_count(), c.sent ? 1u : 0u);
    }
}

TEST(LoginLocal, FailuresKeepTheEarlierPlayer) {
    struct Case {
        const char* name;
        // A null function means the row needs no preparation; the loop tests it before calling,
        // because calling an empty std::function throws.
        std::function<void(SessionNetwork&)> arrange;
        // Applied to the second sign-in only. The first one gets a working client, so there is an
        // earlier player to preserve.
        std::optional<api::ApiErrorKind> client_fails;
        std::string password;
        CommandError error;
    };
    // Used by the rows that fail for another reason, so that a wrong password can't be what
    // produces the error.
    const std::string right = tamsel::testing::demo_password;
    const std::vector<Case> cases = {
        {"wrong password", nullptr, std::nullopt, "not-the-password", CommandError::unauthorized()},
        {"no API address", nullptr, api::ApiErrorKind::NotConfigured, right,
         CommandError::api_not_configured()},
        {"API address refused", nullptr, api::ApiErrorKind::PolicyRejected, right,
         CommandError::api_policy_rejected()},
        {"no HTTP client", nullptr, api::ApiErrorKind::Transport, right,
         CommandError::api_connection_failed()},
        {"connection dropped",
         [](SessionNetwork& net) { net.server().inject(login_route, devnet::Script::dropped()); },
         std::nullopt, right, CommandError::api_connection_failed()},
        {"503",
         [](SessionNetwork& net) {
             net.server().inject(login_route, devnet::Response::error(503, "busy"));
         },
         std::nullopt, right, CommandError::api_unavailable()},
        {"400",
         [](SessionNetwork& net) {
             net.server().inject(login_route, devnet::Response::error(400, "bad"));
         },
         std::nullopt, right, CommandError::skin_invalid()},
        {"session answer for a two-letter nick",
         [](SessionNetwork& net) {
             // The real login runs first, so the answer is a complete, valid session except for
             // the edited name. "de" has two characters, below the minimum of three, which shows
             // that the command checks the account it receives as well as the input it sends.
             net.server().inject(
                 login_route, devnet::Handler([&net](const devnet::Request& request) {
                     auto answer = std::get<devnet::Response>(net.accounts().login(request));
                     const std::string nick = "\"username\":\"demo\"";
                     // If the name isn't found in exactly this form, find returns npos and replace
                     // throws std::out_of_range, so a change in the JSON layout can't let the
                     // answer through unedited.
                     answer.body.replace(answer.body.find(nick), nick.size(),
                                         "\"username\":\"de\"");
                     return answer;
                 }));
         },
         std::nullopt, right, CommandError::api_invalid_response()},
        {"home unavailable",
         [](SessionNetwork& net) {
             // The login itself succeeds here and only the following home request fails. The new
             // session must therefore not replace the old one until the home snapshot has arrived.
             net.server().inject(home_route, devnet::Response::error(503, "busy"));
         },
         std::nullopt, right, CommandError::api_unavailable()},
        {"refresh token cannot be stored",
         [](SessionNetwork& net) { net.store().fail_next(Operation::Write); }, std::nullopt, right,
         CommandError::credential_store_failed()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new network for each row keeps injected answers and queued store failures from
        // reaching the next one.
        SessionNetwork net;
        api::AuthState state;
        // The earlier player is a different account from the one signing in below, so replacing
        // any part of the session, even the account alone, shows up as a changed snapshot.
        ASSERT_TRUE(login_local(state, login("note_keeper", "demo-password-2"), services_for(net)));
        const Snapshot before = Snapshot::of(net, state);
        // Drops the requests of the first sign-in, so the zero expected below for a failed client
        // builder counts the second attempt alone.
        net.server().clear_requests();
        if (c.arrange) c.arrange(net);

        auto result = login_local(state, login(tamsel::testing::demo_user, c.password),
                                  services_for(net, c.client_fails));
        EXPECT_EQ(error_text(result), c.error.to_string());
        EXPECT_EQ(Snapshot::of(net, state), before);
        if (c.client_fails) {
            EXPECT_EQ(net.server().request_count(), 0u);
        }
    }
}

TEST(LoginLocal, SignsInAndKeepsTheRefreshTokenOnlyInTheCredentialStore) {
    tamsel::testing::TempDir home;
    const std::filesystem::path data = home / "data";
    std::filesystem::create_directories(data);
    const char* old_home = std::getenv("HOME");
    const char* old_data = std::getenv("XDG_DATA_HOME");
    // A later setenv may invalidate the pointers getenv returned, so the values are copied before
    // the environment changes. After that, old_data only tells whether the variable was set.
    const std::string saved_home = old_home ? old_home : "";
    const std::string saved_data = old_data ? old_data : "";
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);

    // Built after the two variables point into the temporary folder, so files placed under either
    // location during sign-in fall inside the tree searched below.
    SessionNetwork net;
    api::AuthState state;
    auto session =
        login_local(state, login(tamsel::testing::demo_user, tamsel::testing::demo_password),
                    services_for(net));
    ASSERT_TRUE(session);

    const std::string refresh = net.stored_token().value();
    const std::string access = access_token_of(state).value();
    // Both tokens are looked up on the API side, which shows that the store and the state hold the
    // real tokens of this login rather than merely some text.
    EXPECT_TRUE(net.accounts().is_live_refresh_token(refresh));
    ASSERT_TRUE(net.accounts().account_for_access_token(access));
    EXPECT_EQ(account_of(state)->username, tamsel::testing::demo_user);
    EXPECT_EQ(session->account, *account_of(state));

    const auto logins = net.requests_to(devnet::login_path);
    ASSERT_EQ(logins.size(), 1u);
    // Compares the whole body, so an extra field, a changed field order or different spacing fails
    // the test too.
    EXPECT_EQ(logins[0].body, "{\"username\":\"demo\",\"password\":\"demo-password-1\"}");
    EXPECT_EQ(logins[0].header("Authorization"), nullptr);

    // The page's answer starts with the account, then the home snapshot, and holds no token.
    const std::string json = core::write_json_compact(core::to_json(*session)).value();
    EXPECT_TRUE(json.starts_with("{\"account\":{\"id\":"));
    EXPECT_NE(json.find("},\"home\":{\"capabilities\":"), std::string::npos);
    EXPECT_EQ(json.find(refresh), std::string::npos);
    EXPECT_EQ(json.find(access), std::string::npos);

    // Nothing under HOME (the application-data folder included) holds either token.
    std::size_t files = 0;
    // In a passing run there are no files and this loop only meets the empty data folder, which is
    // skipped. When a file does appear, the checks inside name it and tell whether it holds a
    // token.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
        if (!entry.is_regular_file()) continue;
        ++files;
        std::ifstream in(entry.path(), std::ios::binary);
        // The empty braces become a default istreambuf_iterator, which marks the end of the
        // stream, so the whole file is read. Binary mode keeps its bytes unchanged for the search.
        const std::string content{std::istreambuf_iterator<char>(in), {}};
        EXPECT_EQ(content.find(refresh), std::string::npos) << entry.path();
        EXPECT_EQ(content.find(access), std::string::npos) << entry.path();
    }
    EXPECT_EQ(files, 0u);

    ::setenv("HOME", saved_home.c_str(), 1);
    // An unset variable is not the same as an empty one, so it is removed again if it wasn't there
    // before.
    if (old_data) {
        ::setenv("XDG_DATA_HOME", saved_data.c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
}

// Where the restore starts from: a stored token and nobody signed in (a fresh start), unless the
// case says otherwise.
TEST(RestoreSession, AnswersAndLeavesBehindWhatTheTableSays) {
    // RotatedOnly describes a restore that stops halfway: the renewal has already replaced the
    // stored token, then the home request fails. The new token must stay stored and live so that a
    // later restore can use it, while nobody is signed in.
    enum class After { Unchanged, SignedInRotated, SignedOutGone, RotatedOnly };
    struct Case {
        const char* name;
        std::function<void(SessionNetwork&, const std::string& stored)> arrange;
        std::optional<api::ApiErrorKind> client_fails;
        std::optional<CommandError> error;  // nullopt: success
        // Tells the two kinds of success apart: true expects a successful result holding no
        // session, false one that holds a session. It isn't looked at when error is set.
        bool null_answer;
        After after;
    };
    const std::vector<Case> cases = {
        {"a stored session", nullptr, std::nullopt, std::nullopt, false, After::SignedInRotated},
        {"nothing stored, API unreachable",
         [](SessionNetwork& net, const std::string&) {
             (void)net.store().remove(net.tokens().service(), credentials::refresh_token_user);
             // The server is stopped and this row's client builder fails as well, so the null
             // answer shows that neither is needed when the store holds no token.
             net.server().stop();
         },
         api::ApiErrorKind::NotConfigured, std::nullopt, true, After::Unchanged},
        {"credential store unreadable",
         [](SessionNetwork& net, const std::string&) { net.store().fail_next(Operation::Read); },
         std::nullopt, CommandError::credential_store_failed(), false, After::Unchanged},
        {"token retired at the API",
         [](SessionNetwork& net, const std::string& stored) {
             // Retires the token at the API while the store still holds it. The refused renewal
             // must then delete the entry and count as a success without a session.
             ASSERT_TRUE(api::revoke_refresh_token(net.client(), stored));
         },
         std::nullopt, std::nullopt, true, After::SignedOutGone},
        {"401 and the entry cannot be deleted",
         [](SessionNetwork& net, const std::string&) {
             // The same refusal as in the row above, but the delete fails. The command must report
             // the store error rather than a null answer, because the dead token is still stored.
             net.server().inject(refresh_route, devnet::Response::error(401, "no"));
             net.store().fail_next(Operation::Remove);
         },
         std::nullopt, CommandError::credential_store_failed(), false, After::Unchanged},
        {"API unreachable", [](SessionNetwork& net, const std::string&) { net.server().stop(); },
         std::nullopt, CommandError::api_connection_failed(), false, After::Unchanged},
        {"503",
         [](SessionNetwork& net, const std::string&) {
             net.server().inject(refresh_route, devnet::Response::error(503, "busy"));
         },
         std::nullopt, CommandError::api_unavailable(), false, After::Unchanged},
        {"no API address", nullptr, api::ApiErrorKind::NotConfigured,
         CommandError::api_not_configured(), false, After::Unchanged},
        {"home unavailable after the renewal",
         [](SessionNetwork& net, const std::string&) {
             net.server().inject(home_route, devnet::Response::error(503, "busy"));
         },
         std::nullopt, CommandError::api_unavailable(), false, After::RotatedOnly},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionNetwork net;
        // Creates a session at the API without touching state, so the store holds a live token
        // while nobody is signed in.
        const std::string stored(net.fresh_session().refreshToken.view());
        net.put_stored_token(stored);
        api::AuthState state;
        if (c.arrange) c.arrange(net, stored);
        // Taken after arrange, which may itself empty the store. Unchanged thus means that the
        // command added no change of its own to the prepared condition.
        const Snapshot before = Snapshot::of(net, state);

        auto result = restore_session(state, services_for(net, c.client_fails));
        if (c.error) {
            EXPECT_EQ(error_text(result), c.error->to_string());
        } else {
            ASSERT_TRUE(result) << result.error().to_string();
            // The result has two layers: the outer one tells success from failure, the inner
            // optional tells whether there was a session to restore.
            EXPECT_EQ(result->has_value(), !c.null_answer);
        }
        const Snapshot after = Snapshot::of(net, state);
        switch (c.after) {
            case After::Unchanged:
                EXPECT_EQ(after, before);
                break;
            case After::SignedInRotated:
                ASSERT_TRUE(after.stored);
                EXPECT_NE(*after.stored, stored);
                EXPECT_TRUE(net.accounts().is_live_refresh_token(*after.stored));
                EXPECT_TRUE(after.access);
                // An empty optional never equals an account, so this line checks both that someone
                // is signed in and that it is the player the command reported.
                EXPECT_EQ(after.account, (*result)->account);
                break;
            case After::SignedOutGone:
                EXPECT_EQ(after, Snapshot{});
                break;
            case After::RotatedOnly:
                ASSERT_TRUE(after.stored);
                EXPECT_NE(*after.stored, stored);
                EXPECT_TRUE(net.accounts().is_live_refresh_token(*after.stored));
                EXPECT_FALSE(after.access);
                EXPECT_FALSE(after.account);
                break;
        }
    }
}

TEST(LogoutLocal, EndsTheSessionOrLeavesItAsTheTableSays) {
    // SignedInTokenGone differs from Unchanged only at the API: the stored entry and the session
    // in memory look the same, but the token no longer works there.
    enum class After { SignedOut, Unchanged, SignedInTokenGone };
    struct Case {
        const char* name;
        std::function<void(SessionNetwork&)> arrange;
        std::optional<api::ApiErrorKind> client_fails;
        std::optional<CommandError> error;
        After after;
        // Zero marks the rows that end before the API is contacted. With nothing stored, the
        // sign-out succeeds even though the client builder would fail; an unreadable store or a
        // refused address ends the command with an error instead.
        std::size_t logout_requests;
    };
    const std::vector<Case> cases = {
        {"204 from the API", nullptr, std::nullopt, std::nullopt, After::SignedOut, 1},
        {"401",
         [](SessionNetwork& net) {
             // A 401 means the API doesn't accept the token any more, so there is nothing left to
             // end there and the local session is cleared just as after a 204.
             net.server().inject(logout_route, devnet::Response::error(401, "unknown"));
         },
         std::nullopt, std::nullopt, After::SignedOut, 1},
        {"nothing stored",
         [](SessionNetwork& net) {
             (void)net.store().remove(net.tokens().service(), credentials::refresh_token_user);
         },
         api::ApiErrorKind::NotConfigured, std::nullopt, After::SignedOut, 0},
        {"200",
         [](SessionNetwork& net) {
             // Not every 2xx status confirms a sign-out. A 200 is treated as an invalid response
             // and the session is kept.
             net.server().inject(logout_route, devnet::Response::json(200, "{}"));
         },
         std::nullopt, CommandError::api_invalid_response(), After::Unchanged, 1},
        {"403",
         [](SessionNetwork& net) {
             net.server().inject(logout_route, devnet::Response::error(403, "no"));
         },
         std::nullopt, CommandError::api_invalid_response(), After::Unchanged, 1},
        {"503",
         [](SessionNetwork& net) {
             net.server().inject(logout_route, devnet::Response::error(503, "busy"));
         },
         std::nullopt, CommandError::api_unavailable(), After::Unchanged, 1},
        {"connection dropped",
         [](SessionNetwork& net) { net.server().inject(logout_route, devnet::Script::dropped()); },
         std::nullopt, CommandError::api_connection_failed(), After::Unchanged, 1},
        {"API address refused", nullptr, api::ApiErrorKind::PolicyRejected,
         CommandError::api_policy_rejected(), After::Unchanged, 0},
        {"credential store unreadable",
         [](SessionNetwork& net) { net.store().fail_next(Operation::Read); }, std::nullopt,
         CommandError::credential_store_failed(), After::Unchanged, 0},
        {"entry cannot be deleted",
         [](SessionNetwork& net) { net.store().fail_next(Operation::Remove); }, std::nullopt,
         CommandError::credential_store_failed(), After::SignedInTokenGone, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionNetwork net;
        api::AuthState state;
        net.sign_in(state);
        const std::string stored = net.stored_token().value();
        if (c.arrange) c.arrange(net);
        const Snapshot before = Snapshot::of(net, state);
        net.server().clear_requests();

        auto result = logout_local(state, services_for(net, c.client_fails));
        if (c.error) {
            EXPECT_EQ(error_text(result), c.error->to_string());
        } else {
            EXPECT_TRUE(result) << error_text(result);
        }
        const auto logouts = net.requests_to(devnet::logout_path);
        // Fatal, because the code below indexes the list and a wrong count would make the
        // remaining checks meaningless.
        ASSERT_EQ(logouts.size(), c.logout_requests);
        if (!logouts.empty()) {
            EXPECT_EQ(SessionNetwork::presented_token(logouts[0]), stored);
        }
        // Together the rows fix the order of steps: read the stored token, get a client, tell the
        // API, delete the entry, and only then clear the session in memory. A failure at one step
        // leaves the later ones undone.
        switch (c.after) {
            case After::SignedOut:
                EXPECT_EQ(Snapshot::of(net, state), Snapshot{});
                break;
            case After::Unchanged:
                EXPECT_EQ(Snapshot::of(net, state), before);
                break;
            case After::SignedInTokenGone:
                // The API was told; the entry and the session in memory are still there.
                EXPECT_EQ(Snapshot::of(net, state), before);
                EXPECT_FALSE(net.accounts().is_live_refresh_token(stored));
                break;
        }
    }
}

// A sign-out that arrives while an authenticated command renews the session waits for that
// command's last answer, then ends the session the renewal left behind.
TEST(LogoutLocal, WaitsForARenewalInProgressThenEndsItsSession) {
    SessionNetwork net;
    api::AuthState state;
    net.sign_in(state);
    const std::string initial = net.stored_token().value();

    // Written by the test thread and read by the handler while it serves the renewal, hence
    // atomic.
    std::atomic<bool> release{false};
    net.server().inject(
        refresh_route, devnet::Handler([&](const devnet::Request& request) {
            // Holds back the renewal's answer until release is set or wait_unless_stopped returns
            // true. The wait of 5 ms per round keeps the loop from spinning.
            while (!release.load() && !request.wait_unless_stopped(std::chrono::milliseconds(5))) {
            }
            return net.accounts().refresh(request);
        }));
    // Stands in for an authenticated command. The lock lives until the lambda returns, so it
    // covers the whole renewal, including the moment when the new token is stored.
    auto command = std::async(std::launch::async, [&] {
        const auto operation = state.operation.lock();
        return api::ensure_session(net.client(), state, net.tokens()).has_value();
    });
    // The sign-out may start only once the renewal has reached the server, which proves that the
    // command holds the lock. Started earlier, the sign-out could take the lock first and the test
    // would check the wrong order.
    tamsel::testing::eventually([&] { return net.requests_to(devnet::refresh_path).size() == 1; },
                                "the renewal");
    auto logout =
        std::async(std::launch::async, [&] { return logout_local(state, services_for(net)); });
    // Waiting for the queued waiter makes the next check meaningful: the sign-out is known to be
    // under way, so an empty list shows that it sends nothing while it waits.
    tamsel::testing::eventually([&] { return state.operation.waiters() == 1; },
                                "the sign-out queued behind the command");
    EXPECT_TRUE(net.requests_to(devnet::logout_path).empty());
    release = true;

    EXPECT_TRUE(tamsel::testing::await(command, "the authenticated command"));
    EXPECT_TRUE(tamsel::testing::await(logout, "the sign-out"));
    const auto logouts = net.requests_to(devnet::logout_path);
    ASSERT_EQ(logouts.size(), 1u);
    const std::string rotated = SessionNetwork::presented_token(logouts[0]);
    // The sign-out must read the stored token after it gets the lock. Had it read the token before
    // waiting, it would present the initial one and leave the renewed session alive.
    EXPECT_NE(rotated, initial);
    EXPECT_FALSE(net.accounts().is_live_refresh_token(rotated));
    EXPECT_EQ(net.accounts().live_sessions(), 0u);
    EXPECT_EQ(Snapshot::of(net, state), Snapshot{});
}

// The four commands as the page reaches them, through the dispatcher with the launcher's own
// services: arguments first, then the window, then the body.
class SessionDispatch : public ::testing::Test {
protected:
    SessionNetwork net;
    tamsel::testing::TempDir dir;
    // Inside this namespace a plain testing names the project's own helpers, which is why the base
    // class is written with a leading :: to reach GoogleTest.
    testing::ScratchShell shell{dir.path()};
    ManagedStates states;
    // Members are built in order of declaration, so dir must stay above shell, and shell and
    // states above context, which is constructed from them.
    CommandContext context{shell, states};
};

// The login arguments decode properly but break the input rules, with a one-letter name and a
// five-letter password. Getting the window error instead of the login error shows that the window
// is checked before the command's body runs.
TEST_F(SessionDispatch, AnotherWindowIsRefusedBeforeAnythingIsReadOrSent) {
    const std::string rejected = CommandError::window_rejected().to_string();
    const std::vector<std::pair<std::string, std::string>> calls = {
        {"login_local", R"({"request": {"username": "x", "password": "short"}})"},
        {"restore_session", "{}"},
        {"logout_local", "{}"},
        {"get_home_snapshot", "{}"},
    };
    for (const auto& [name, arguments] : calls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(testing::call(context, name, arguments, "settings"),
                  CommandAnswer(std::unexpected(rejected)));
    }
    EXPECT_EQ(net.server().request_count(), 0u);
}

TEST_F(SessionDispatch, SignInArgumentIsTheRequestRecord) {
    // Builds the full text of a decoding error. A missing password, for example, reads "invalid
    // args `request` for command `login_local`: password: missing field". The rows expecting the
    // plain invalid text got past decoding and were refused by the command itself.
    const auto refused = [](std::string_view reason) {
        return CommandAnswer(std::unexpected("invalid args `request` for command `login_local`: " +
                                             std::string(reason)));
    };
    struct Case {
        std::string arguments;
        CommandAnswer answer;
    };
    const std::string invalid = CommandError::local_login_invalid().to_string();
    const std::vector<Case> cases = {
        {"{}", refused("command login_local missing required key request")},
        {R"({"request": "me"})",
         refused("invalid type: string, expected struct LoginLocalRequest")},
        {R"({"request": {"username": "demo", "password": "demo-password-1", "otp": ""}})",
         refused("otp: unknown field")},
        {R"({"request": {"username": "demo"}})", refused("password: missing field")},
        // Taken (the array form included), then refused by the command's own input rules.
        {R"({"request": ["ab", "long-enough"]})", CommandAnswer(std::unexpected(invalid))},
        {R"({"request": {"username": "demo", "password": "short"}})",
         CommandAnswer(std::unexpected(invalid))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        EXPECT_EQ(testing::call(context, "login_local", c.arguments), c.answer);
    }
    EXPECT_EQ(net.server().request_count(), 0u);
}

TEST_F(SessionDispatch, HomeSnapshotNeedsNoSession) {
    const std::string home = devnet::default_home_json();
    net.server().inject(home_route, devnet::Response::json(200, home));
    auto answer = testing::call(context, "get_home_snapshot");
    ASSERT_TRUE(answer) << answer.error();
    // Comparing the text, not just the values, shows that the snapshot reaches the page with its
    // fields in the order the API sent them.
    EXPECT_EQ(core::write_json_compact(*answer).value(), home);
    // The request carries no Authorization header because nobody is signed in; at(0) throws if no
    // request was made at all.
    EXPECT_EQ(net.server().requests().at(0).header("Authorization"), nullptr);

    net.server().inject(home_route, devnet::Response::error(503, "busy"));
    EXPECT_EQ(testing::call(context, "get_home_snapshot"),
              CommandAnswer(std::unexpected(CommandError::api_unavailable().to_string())));
    // Neither the successful call nor the failed one may create a session as a side effect.
    EXPECT_FALSE(access_token_of(states.auth));

    // 400 and 403 are the API's refusal, which every command reports as the skin error.
    for (const int status : {400, 403}) {
        net.server().inject(home_route, devnet::Response::error(status, "refused"));
        const auto refused = testing::call(context, "get_home_snapshot");
        ASSERT_FALSE(refused.has_value()) << status;
        // Written out in full instead of taken from CommandError, so a change to the code or
        // wording that the page receives fails here.
        EXPECT_EQ(refused.error(), "TMS-SKIN-0001: skin file is invalid") << status;
    }
}

}  // namespace
}  // namespace tamsel::commands
