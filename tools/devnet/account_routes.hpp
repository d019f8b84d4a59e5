// The stand-in API's accounts and sessions on the API host: sign-in, refresh, sign-out and the
// public home snapshot.
//
//   POST /api/v1/auth/login    {"username","password"}  -> 200 session answer | 401 | 400
//   POST /api/v1/auth/refresh  {"refreshToken"}         -> 200 session answer | 401 | 400
//   POST /api/v1/auth/logout   {"refreshToken"}         -> 204 | 401 | 400
//   GET  /api/v1/home                                   -> 200 home snapshot (public, no bearer)
//
// A session answer is exactly the record the launcher reads: {"account":{"id","username",
// "minecraftUuid"},"accessToken","accessExpiresAt","refreshToken","refreshExpiresAt"}. Tokens are
// 80 bytes: a random UUID, ".", and 43 characters of base64url randomness. A refresh rotates both
// tokens of the session and retires the old ones at once; presenting a retired or unknown token is
// answered 401. Request bodies are read as strictly as the launcher reads its answers (unknown,
// repeated or missing keys, a wrong type, a Content-Type other than application/json: 400).
//
// Seeded demo accounts (nick / password):
//   demo          / demo-password-1
//   note_keeper   / demo-password-2
//
// State lives in memory only and is shared by every connection thread behind one mutex; it is
// lost when the program ends.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/uuid.hpp"
#include "devnet/server.hpp"

namespace tamsel::devnet {

inline constexpr std::string_view login_path = "/api/v1/auth/login";
inline constexpr std::string_view refresh_path = "/api/v1/auth/refresh";
inline constexpr std::string_view logout_path = "/api/v1/auth/logout";
inline constexpr std::string_view home_path = "/api/v1/home";

struct DemoAccount {
    std::string username;
    std::string password;
    core::Uuid id;
    core::Uuid minecraft_uuid;
};

// The two seeded accounts above, with fixed UUIDs so a player's identity survives restarts.
std::vector<DemoAccount> demo_accounts();

struct AccountOptions {
    std::vector<DemoAccount> accounts = demo_accounts();
    std::chrono::seconds access_lifetime{15 * 60};
    std::chrono::seconds refresh_lifetime{30 * 24 * 3600};
    // The home snapshot served at /api/v1/home (compact JSON); empty serves default_home_json().
    std::string home_json;
};

// The snapshot the stand-in API shows by default: local sign-in offered, Microsoft not, the
// server online, three news items.
std::string default_home_json();

// The accounts and their live sessions. Thread-safe; every member may be called at any time.
class AccountDirectory {
public:
    explicit AccountDirectory(AccountOptions options = {});

    // The account behind a live access token, for routes that take a bearer credential.
    std::optional<DemoAccount> account_for_access_token(std::string_view token) const;
    // The account named by the request's "Authorization: Bearer <token>", if it is live.
    std::optional<DemoAccount> authenticate(const Request& request) const;

    // Sessions not yet ended by sign-out or expiry.
    std::size_t live_sessions() const;
    // Whether a refresh token would be accepted right now.
    bool is_live_refresh_token(std::string_view token) const;

    // The route handlers.
    Answer login(const Request& request);
    Answer refresh(const Request& request);
    Answer logout(const Request& request);
    Answer home(const Request& request) const;

private:
    using Clock = std::chrono::system_clock;

    struct Session {
        std::size_t account = 0;  // index into options_.accounts
        std::string access_token;
        std::string refresh_token;
        Clock::time_point access_expires;
        Clock::time_point refresh_expires;
    };

    // Issues fresh tokens for `session` (replacing and retiring any it had) and answers the
    // session record. Called with mutex_ held.
    Response issue(std::uint64_t id, Session& session);
    void forget(std::uint64_t id);

    AccountOptions options_;
    std::string home_json_;
    mutable std::mutex mutex_;
    std::uint64_t next_id_ = 1;
    std::unordered_map<std::uint64_t, Session> sessions_;
    std::unordered_map<std::string, std::uint64_t> by_access_;
    std::unordered_map<std::string, std::uint64_t> by_refresh_;
};

// Serves the four routes on the API host; the directory is returned for routes that need to know
// who is signed in (skins, game tickets, music).
std::shared_ptr<AccountDirectory> add_account_routes(Server& server, AccountOptions options = {});

}  // namespace tamsel::devnet
