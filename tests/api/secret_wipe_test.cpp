// Secrets leave no copy behind in freed memory (support/freed_secrets.hpp watches the frees).
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <string.h>

#include <cstddef>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "api/read_json.hpp"
#include "api/session.hpp"
#include "api/session_network.hpp"
#include "app/library_allocators.hpp"
#include "commands/session_commands.hpp"
#include "core/json_writer.hpp"
#include "devnet/account_routes.hpp"
#include "game_launch/game_process.hpp"
#include "game_launch/held_plan.hpp"
#include "platform/wiping_allocator.hpp"
#include "support/bounded_wait.hpp"
#include "support/freed_secrets.hpp"
#include "support/temp_dir.hpp"

namespace {

// Every suite's main installs the launcher's allocators before the first test; these cases are
// only worth something with them in place.
class WipingAllocators : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(tamsel::app::wiping_allocators_installed()); }
};
[[maybe_unused]] ::testing::Environment* const wiping_allocators =
    ::testing::AddGlobalTestEnvironment(new WipingAllocators);

}  // namespace

namespace tamsel::api {
namespace {

using tamsel::testing::FreedSecrets;
using testing::SessionNetwork;
using Operation = testing::MemoryCredentialStore::Operation;

const std::string player = "wiper";
// Long enough to live on the heap rather than inside the string object.
const std::string password = "a-password-long-enough-for-the-heap";

// A token of the answer's form: 36 characters, a dot, 43 characters.
std::string varied_token(std::size_t salt) {
    std::string text = tamsel::testing::scattered_secret(80, salt);
    text[36] = '.';
    return text;
}

// Any 16 bytes of a token in a row: the beginning a growing buffer held before it moved on.
constexpr std::size_t token_piece = 16;

// The token named by `fill`.
std::string token(char fill) {
    return varied_token(static_cast<std::size_t>(fill));
}

std::string session_answer(std::string_view access, std::string_view refresh) {
    const core::JsonValue answer(core::JsonObject{
        {"account", core::JsonObject{{"id", "3a5b7c9d-1e2f-4a6b-8c0d-e1f2a3b4c5d6"},
                                     {"username", player},
                                     {"minecraftUuid", "9d8c7b6a-5f4e-4d3c-b2a1-0f9e8d7c6b5a"}}},
        {"accessToken", access},
        {"accessExpiresAt", "2026-01-01T00:15:00Z"},
        {"refreshToken", refresh},
        {"refreshExpiresAt", "2026-02-01T00:00:00Z"},
    });
    return core::write_json_compact(answer).value();
}

// Reading a session answer, whether it is taken or refused before, inside or after its tokens,
// frees no block that holds any piece of them: neither the parser's nor the tree's nor those of a
// record left half made.
TEST(SecretWipe, ReadingASessionAnswerLeavesNoPieceOfItsTokensInFreedMemory) {
    const std::string access = varied_token(1);
    const std::string refresh = varied_token(2);
    const std::string answer = session_answer(access, refresh);
    const std::string open = answer.substr(0, answer.size() - 1);
    const std::size_t in_refresh = answer.find(refresh) + 40;
    const struct {
        const char* name;
        std::string text;
        bool read;
    } cases[] = {
        {"the answer", answer, true},
        {"the answer in its array form",
         R"([{"id":"3a5b7c9d-1e2f-4a6b-8c0d-e1f2a3b4c5d6","username":"wiper",)"
         R"("minecraftUuid":"9d8c7b6a-5f4e-4d3c-b2a1-0f9e8d7c6b5a"},")" +
             access + R"(","2026-01-01T00:15:00Z",")" + refresh + R"(","2026-02-01T00:00:00Z"])",
         true},
        {"an unknown key after the tokens", open + R"(,"extra":1})", false},
        {"a repeated token", open + R"(,"accessToken":")" + access + "\"}", false},
        {"text after the answer", answer + " x", false},
        {"cut off after the tokens", open + ",", false},
        {"a control character inside the refresh token",
         answer.substr(0, in_refresh) + "\x01" + answer.substr(in_refresh), false},
        {"invalid UTF-8 inside the refresh token",
         answer.substr(0, in_refresh) + "\xC3" + answer.substr(in_refresh), false},
        {"cut off inside the refresh token", answer.substr(0, in_refresh), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FreedSecrets watch({access, refresh}, token_piece);
        watch.start();
        {
            const auto read = parse_answer<SessionResponse>(c.text);
            EXPECT_EQ(read.has_value(), c.read);
        }
        EXPECT_EQ(watch.found(), 0u);
    }
}

// The control cases: plain frees are seen, whichever allocator they come from. Then each
// library's own free and reallocation leave nothing behind.
TEST(SecretWipe, TheWatchSeesPlainFreesAndTheLibrariesWipeTheirs) {
    namespace wiping = tamsel::platform::wiping;
    const std::string secret = token('q');
    const struct {
        const char* name;
        std::function<void()> release_a_copy;
        std::size_t found;
    } cases[] = {
        {"operator delete", [&] { const std::string copy = secret + ""; }, 1},
        {"std::free", [&] { std::free(::strdup(secret.c_str())); }, 1},
        {"the wiping release", [&] { wiping::release(wiping::duplicate(secret.c_str())); }, 0},
        {"the wiping reallocation",
         [&] { wiping::release(wiping::reallocate(wiping::duplicate(secret.c_str()), 1 << 16)); },
         0},
        {"the HTTP library's free",
         [&] {
             curl_free(curl_easy_escape(nullptr, secret.data(), static_cast<int>(secret.size())));
         },
         0},
        {"the TLS library's free", [&] { OPENSSL_free(OPENSSL_strdup(secret.c_str())); }, 0},
        {"the TLS library's reallocation",
         [&] { OPENSSL_free(OPENSSL_realloc(OPENSSL_strdup(secret.c_str()), 1 << 16)); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FreedSecrets watch({secret});
        watch.start();
        c.release_a_copy();
        EXPECT_EQ(watch.found(), c.found);
    }
}

// One player's whole session: refused input, sign-in, a second sign-in over it, a renewal, a
// renewal whose token cannot be stored, sign-out. Each step is watched for every secret it
// handles, the ones it replaces included, in our buffers and in the HTTP and TLS libraries'
// (the request body they send, the answer they decrypt).
TEST(SecretWipe, SessionStepsLeaveNoPasswordOrTokenInFreedMemory) {
    devnet::AccountOptions options;
    options.accounts.push_back(
        devnet::DemoAccount{player, password, core::uuid_v4(), core::uuid_v4()});
    SessionNetwork net(std::move(options));
    const commands::SessionServices services{[] { return build_api_client(); }, net.tokens()};
    const devnet::RouteKey login{"POST", std::string(devnet::api_host),
                                 std::string(devnet::login_path)};
    const devnet::RouteKey refresh{"POST", std::string(devnet::api_host),
                                   std::string(devnet::refresh_path)};
    AuthState state;
    auto request = [] { return LoginLocalRequest{player, core::SecretString::copy_of(password)}; };

    {
        SCOPED_TRACE("refused input");
        LoginLocalRequest refused{"no", core::SecretString::copy_of(password)};
        FreedSecrets watch({password}, token_piece);
        watch.start();
        EXPECT_FALSE(commands::login_local(state, std::move(refused), services));
        EXPECT_EQ(watch.found(), 0u);
    }
    {
        SCOPED_TRACE("sign-in");
        net.server().inject(login,
                            devnet::Response::json(200, session_answer(token('a'), token('r'))));
        auto sign_in = request();
        FreedSecrets watch({password, token('a'), token('r')}, token_piece);
        watch.start();
        EXPECT_TRUE(commands::login_local(state, std::move(sign_in), services));
        EXPECT_EQ(watch.found(), 0u);
    }
    {
        SCOPED_TRACE("sign-in over an earlier session");
        net.server().inject(login,
                            devnet::Response::json(200, session_answer(token('b'), token('s'))));
        auto sign_in = request();
        FreedSecrets watch({password, token('a'), token('b'), token('s')}, token_piece);
        watch.start();
        EXPECT_TRUE(commands::login_local(state, std::move(sign_in), services));
        EXPECT_EQ(watch.found(), 0u);
    }
    {
        SCOPED_TRACE("renewal");
        net.server().inject(refresh,
                            devnet::Response::json(200, session_answer(token('c'), token('t'))));
        FreedSecrets watch({token('b'), token('s'), token('c'), token('t')}, token_piece);
        watch.start();
        EXPECT_TRUE(ensure_session(net.client(), state, net.tokens()));
        EXPECT_EQ(watch.found(), 0u);
    }
    {
        SCOPED_TRACE("renewal whose rotated token cannot be stored");
        net.server().inject(refresh,
                            devnet::Response::json(200, session_answer(token('d'), token('u'))));
        net.store().fail_next(Operation::Write);
        FreedSecrets watch({token('t'), token('d'), token('u')}, token_piece);
        watch.start();
        EXPECT_FALSE(ensure_session(net.client(), state, net.tokens()));
        EXPECT_EQ(watch.found(), 0u);
    }
    {
        SCOPED_TRACE("sign-out");
        ASSERT_EQ(net.stored_token(), token('t'));
        FreedSecrets watch({token('c'), token('t')}, token_piece);
        watch.start();
        EXPECT_TRUE(commands::logout_local(state, services));
        EXPECT_EQ(watch.found(), 0u);
        EXPECT_FALSE(testing::access_token_of(state));
    }
}

// The game's one-time ticket goes to its input as one line; building that line leaves no copy
// of the ticket in freed memory.
TEST(SecretWipe, HandingTheGameItsTicketLeavesNoCopyInFreedMemory) {
    const std::string ticket = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcde";
    const tamsel::testing::TempDir dir;
    const auto plan =
        game_launch::testing::held_plan("/bin/sh", dir.path(), {"-c", "cat > /dev/null"});
    game_launch::GameProcessSlot slot;
    FreedSecrets watch({ticket});
    watch.start();
    const auto started = game_launch::spawn_game_process(slot, plan, ticket);
    EXPECT_EQ(watch.found(), 0u);
    ASSERT_TRUE(started) << started.error().to_string();
    tamsel::testing::eventually(
        [&] {
            const auto polled = game_launch::poll_game_process(slot);
            return !polled || polled->has_value();
        },
        "the game's end");
}

}  // namespace
}  // namespace tamsel::api
