// Secrets leave no copy behind in freed memory: while a watch is active on a thread, every block
// that thread frees (through operator delete, std::free, or the HTTP and TLS libraries' own
// frees) is searched for the watched secrets before it goes back to the allocator. A password or
// token found there was copied somewhere and released without being wiped.
//
// Only the watching thread is inspected, so the in-process server (which parses the same secrets
// on its own threads) does not count. The program replaces the C library's free to see every
// block; under AddressSanitizer, whose allocator must keep free for itself, the sanitizer's free
// hook sees the same blocks instead.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <openssl/crypto.h>
#include <string.h>

#include <cstddef>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "api/session.hpp"
#include "api/session_network.hpp"
#include "app/library_allocators.hpp"
#include "commands/session_commands.hpp"
#include "core/json_writer.hpp"
#include "devnet/account_routes.hpp"
#include "game_launch/game_process.hpp"
#include "platform/wiping_allocator.hpp"
#include "support/bounded_wait.hpp"
#include "support/temp_dir.hpp"

namespace {

struct Watch {
    const std::vector<std::string>* secrets = nullptr;
    std::size_t found = 0;
};

thread_local Watch* active_watch = nullptr;

void inspect(const void* block, std::size_t size) noexcept {
    Watch* watch = active_watch;
    if (watch == nullptr || block == nullptr) return;
    for (const std::string& secret : *watch->secrets) {
        if (::memmem(block, size, secret.data(), secret.size()) != nullptr) ++watch->found;
    }
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void*);

namespace {

void on_malloc(const volatile void*, size_t) {}
// Called before the block is released, while its bytes are still readable.
void on_free(const volatile void* block) {
    const void* plain = const_cast<const void*>(block);
    if (active_watch != nullptr && plain != nullptr) {
        inspect(plain, __sanitizer_get_allocated_size(block));
    }
}
[[maybe_unused]] const int hooks_installed =
    __sanitizer_install_malloc_and_free_hooks(&on_malloc, &on_free);

}  // namespace
#else
extern "C" void __libc_free(void*);

// Every free of the process, the shared libraries' included, comes here first.
extern "C" void free(void* block) noexcept {
    if (active_watch != nullptr && block != nullptr) inspect(block, ::malloc_usable_size(block));
    __libc_free(block);
}
#endif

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

using testing::SessionNetwork;
using Operation = testing::MemoryCredentialStore::Operation;

// Counts the freed blocks of this thread that hold one of `secrets`, from start() to found().
// (Started apart from construction: the temporaries of the argument list are freed only once
// the constructor has returned.)
class FreedSecrets {
public:
    explicit FreedSecrets(std::vector<std::string> secrets) : secrets_(std::move(secrets)) {
        watch_.secrets = &secrets_;
    }
    void start() { active_watch = &watch_; }
    ~FreedSecrets() { active_watch = nullptr; }
    FreedSecrets(const FreedSecrets&) = delete;
    FreedSecrets& operator=(const FreedSecrets&) = delete;

    std::size_t found() {
        active_watch = nullptr;
        return watch_.found;
    }

private:
    std::vector<std::string> secrets_;
    Watch watch_;
};

const std::string player = "wiper";
// Long enough to live on the heap rather than inside the string object.
const std::string password = "a-password-long-enough-for-the-heap";

std::string token(char fill) {
    return std::string(36, fill) + "." + std::string(43, fill);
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
        FreedSecrets watch({password});
        watch.start();
        EXPECT_FALSE(commands::login_local(state, std::move(refused), services));
        EXPECT_EQ(watch.found(), 0u);
    }
    {
        SCOPED_TRACE("sign-in");
        net.server().inject(login,
                            devnet::Response::json(200, session_answer(token('a'), token('r'))));
        auto sign_in = request();
        FreedSecrets watch({password, token('a'), token('r')});
        watch.start();
        EXPECT_TRUE(commands::login_local(state, std::move(sign_in), services));
        EXPECT_EQ(watch.found(), 0u);
    }
    {
        SCOPED_TRACE("sign-in over an earlier session");
        net.server().inject(login,
                            devnet::Response::json(200, session_answer(token('b'), token('s'))));
        auto sign_in = request();
        FreedSecrets watch({password, token('a'), token('b'), token('s')});
        watch.start();
        EXPECT_TRUE(commands::login_local(state, std::move(sign_in), services));
        EXPECT_EQ(watch.found(), 0u);
    }
    {
        SCOPED_TRACE("renewal");
        net.server().inject(refresh,
                            devnet::Response::json(200, session_answer(token('c'), token('t'))));
        FreedSecrets watch({token('b'), token('s'), token('c'), token('t')});
        watch.start();
        EXPECT_TRUE(ensure_session(net.client(), state, net.tokens()));
        EXPECT_EQ(watch.found(), 0u);
    }
    {
        SCOPED_TRACE("renewal whose rotated token cannot be stored");
        net.server().inject(refresh,
                            devnet::Response::json(200, session_answer(token('d'), token('u'))));
        net.store().fail_next(Operation::Write);
        FreedSecrets watch({token('t'), token('d'), token('u')});
        watch.start();
        EXPECT_FALSE(ensure_session(net.client(), state, net.tokens()));
        EXPECT_EQ(watch.found(), 0u);
    }
    {
        SCOPED_TRACE("sign-out");
        ASSERT_EQ(net.stored_token(), token('t'));
        FreedSecrets watch({token('c'), token('t')});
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
    const game_launch::LaunchPlan plan{"/bin/sh", dir.path(), {"-c", "cat > /dev/null"}};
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
