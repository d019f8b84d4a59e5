/*
 * Answers sign-in, token refresh, sign-out and the home snapshot from memory. The POST handlers
 * parse the body first, then hold the directory's mutex while they work on three maps: sessions by
 * id, and session ids by access token and by refresh token. issue() and forget() keep the token
 * maps in step with the sessions, which the at() lookups rely on. A session begins at login,
 * changes both tokens at each refresh, and ends at logout or when its expired refresh token is
 * presented.
 */
#include "devnet/account_routes.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include "core/ascii.hpp"
#include "core/base64.hpp"
#include "core/json_record.hpp"
#include "core/json_value.hpp"
#include "core/json_writer.hpp"
#include "devnet/stand_in_network.hpp"
#include "platform/random.hpp"

namespace tamsel::devnet {
namespace {

struct LoginBody {
    std::string username;
    std::string password;
};

struct RefreshBody {
    std::string refreshToken;
};

}  // namespace
}  // namespace tamsel::devnet

// Specialisations of a core template cannot be declared inside tamsel::devnet, so that namespace
// is closed above and reopened below. They must also stand before read_body is used with these
// types.
template <>
struct tamsel::core::JsonRecord<tamsel::devnet::LoginBody> {
    static constexpr auto fields =
        std::make_tuple(json_field("username", &tamsel::devnet::LoginBody::username),
                        json_field("password", &tamsel::devnet::LoginBody::password));
};

template <>
struct tamsel::core::JsonRecord<tamsel::devnet::RefreshBody> {
    static constexpr auto fields =
        std::make_tuple(json_field("refreshToken", &tamsel::devnet::RefreshBody::refreshToken));
};

namespace tamsel::devnet {
namespace {

// The trailing space is part of the prefix, so cutting its 7 characters from "Bearer abc" leaves
// exactly "abc".
constexpr std::string_view bearer_prefix = "Bearer ";

core::Uuid fixed_uuid(std::string_view text) {
    // Our own literals below: always one of the forms parse_uuid takes.
    return core::parse_uuid(text).value_or(core::Uuid{});
}

// 36 bytes, ".", 43 bytes: a random UUID and 32 random bytes in base64url (unpadded).
std::string new_token() {
    // 32 bytes are ten groups of 3 (40 characters) and 2 bytes over (3 characters), hence the 43;
    // with the UUID's 36 and the dot a token has 80.
    std::array<std::uint8_t, 32> random{};
    platform::random_bytes(random);
    return core::uuid_v4().to_string() + "." + core::base64url_encode(std::span(random));
}

// Gives nullopt both for a wrong content type and for a body that does not parse as the record;
// the handlers answer either with 400 before they take the mutex.
template <class Body>
std::optional<Body> read_body(const Request& request) {
    if (!is_json_request(request)) return std::nullopt;
    auto body = core::read_record<Body>(request.body);
    if (!body) return std::nullopt;
    return std::move(*body);
}

Response bad_request() {
    return Response::error(400, "malformed request");
}

// One answer for an unknown name, a wrong password and a dead token, so the caller cannot tell
// which it was.
Response unauthorized() {
    return Response::error(401, "invalid credentials");
}

std::string compact(const core::JsonValue& value) {
    // Values built here from valid UTF-8: the writer cannot fail on them.
    return core::write_json_compact(value).value_or("{}");
}

}  // namespace

std::vector<DemoAccount> demo_accounts() {
    return {
        DemoAccount{"demo", "demo-password-1", fixed_uuid("6f1c2a4e-8b3d-4c5e-9a7f-1d2e3f405162"),
                    fixed_uuid("0b9e7a64-5c3d-4e2f-8a1b-c0d9e8f7a6b5")},
        DemoAccount{"note_keeper", "demo-password-2",
                    fixed_uuid("3a5b7c9d-1e2f-4a6b-8c0d-e1f2a3b4c5d6"),
                    fixed_uuid("9d8c7b6a-5f4e-4d3c-b2a1-0f9e8d7c6b5a")},
    };
}

// Built anew at each call because "checkedAt" is the current time; the other values are fixed.
std::string default_home_json() {
    using core::JsonArray;
    using core::JsonObject;
    using core::JsonValue;
    const auto news = [](std::string_view id, std::string_view title, std::string_view summary,
                         std::string_view published) {
        return JsonValue(JsonObject{
            {"id", id}, {"title", title}, {"summary", summary}, {"publishedAt", published}});
    };
    const JsonValue home(JsonObject{
        {"capabilities",
         JsonObject{{"localAccounts", true},
                    {"microsoftAccounts", false},
                    {"registrationUrl", "https://" + std::string(api_host) + "/register"},
                    {"environment", "mock"}}},
        {"server", JsonObject{{"state", "online"},
                              {"onlinePlayers", std::uint64_t{12}},
                              {"maxPlayers", std::uint64_t{100}},
                              {"checkedAt", iso_time(std::chrono::system_clock::now())}}},
        {"news",
         JsonArray{
             news("devnet-welcome", "Добро пожаловать на тестовую сеть",
                  "Это подставная сеть для разработки: аккаунты demo и note_keeper.",
                  "2026-01-03T12:00:00Z"),
             news("devnet-music", "Новые пластинки",
                  "Музыкальная библиотека пополнилась песнями игроков.", "2026-01-02T18:30:00Z"),
             news("devnet-maintenance", "Плановые работы",
                  "Сервер перезапустится ночью на несколько минут.", "2026-01-01T09:00:00Z"),
         }},
    });
    return compact(home);
}

// home_json_ is copied from options_, not from the moved-from parameter. This relies on options_
// being declared first in the class, since members are initialised in declaration order.
AccountDirectory::AccountDirectory(AccountOptions options)
    : options_(std::move(options)), home_json_(options_.home_json) {}

// Goes from token to session id to session to account. The account is returned as a copy, so the
// caller can use it after the lock is released. A token is dead from the very instant of its
// expiry: one that expires at 12:15:00 is refused at 12:15:00.
std::optional<DemoAccount> AccountDirectory::account_for_access_token(
    std::string_view token) const {
    std::lock_guard lock(mutex_);
    const auto found = by_access_.find(std::string(token));
    if (found == by_access_.end()) return std::nullopt;
    const Session& session = sessions_.at(found->second);
    if (Clock::now() >= session.access_expires) return std::nullopt;
    return options_.accounts[session.account];
}

// Takes no lock itself: account_for_access_token does, and std::mutex must not be locked twice by
// one thread.
std::optional<DemoAccount> AccountDirectory::authenticate(const Request& request) const {
    const Header* authorization = request.header("Authorization");
    if (authorization == nullptr || !authorization->value.starts_with(bearer_prefix)) {
        return std::nullopt;
    }
    return account_for_access_token(
        std::string_view(authorization->value).substr(bearer_prefix.size()));
}

// Judged by the refresh expiry, since a session whose access token has run out can still be
// renewed. Expired sessions stay in the map until their refresh token is presented, so the map's
// size would count too many.
std::size_t AccountDirectory::live_sessions() const {
    std::lock_guard lock(mutex_);
    std::size_t live = 0;
    const auto now = Clock::now();
    for (const auto& [id, session] : sessions_) live += now < session.refresh_expires ? 1 : 0;
    return live;
}

// Makes the same test as refresh() but leaves the tokens as they are.
bool AccountDirectory::is_live_refresh_token(std::string_view token) const {
    std::lock_guard lock(mutex_);
    const auto found = by_refresh_.find(std::string(token));
    return found != by_refresh_.end() && Clock::now() < sessions_.at(found->second).refresh_expires;
}

// Each successful sign-in opens a session of its own, so signing in twice gives two token pairs
// that live and end separately.
Answer AccountDirectory::login(const Request& request) {
    const auto body = read_body<LoginBody>(request);
    if (!body) return bad_request();
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < options_.accounts.size(); ++i) {
        const DemoAccount& account = options_.accounts[i];
        if (account.username != body->username || account.password != body->password) continue;
        const std::uint64_t id = next_id_++;
        // Creates the session with empty tokens; issue() then finds no old pair to retire and
        // fills it in.
        Session& session = sessions_[id];
        session.account = i;
        return issue(id, session);
    }
    return unauthorized();
}

Answer AccountDirectory::refresh(const Request& request) {
    const auto body = read_body<RefreshBody>(request);
    if (!body) return bad_request();
    std::lock_guard lock(mutex_);
    // The mutex is held from this lookup until the new pair is stored. Of two requests with the
    // same token, the first rotates it and the second finds it gone and gets 401.
    const auto found = by_refresh_.find(body->refreshToken);
    if (found == by_refresh_.end()) return unauthorized();
    // The id is copied because issue() and forget() erase the map entry that `found` points to.
    const std::uint64_t id = found->second;
    Session& session = sessions_.at(id);
    if (Clock::now() >= session.refresh_expires) {
        // Destroys the session, so the `session` reference must not be used after this.
        forget(id);
        return unauthorized();
    }
    return issue(id, session);
}

Answer AccountDirectory::logout(const Request& request) {
    const auto body = read_body<RefreshBody>(request);
    if (!body) return bad_request();
    std::lock_guard lock(mutex_);
    const auto found = by_refresh_.find(body->refreshToken);
    if (found == by_refresh_.end()) return unauthorized();
    const std::uint64_t id = found->second;
    // Read before forget(), which removes the session that holds the expiry. An expired session is
    // dropped as well, though its caller is answered 401.
    const bool expired = Clock::now() >= sessions_.at(id).refresh_expires;
    forget(id);
    if (expired) return unauthorized();
    return Response{204, {}, {}, {}, {}};
}

// Needs no lock: home_json_ does not change after construction.
Answer AccountDirectory::home(const Request&) const {
    return Response::json(200, home_json_.empty() ? default_home_json() : home_json_);
}

Response AccountDirectory::issue(std::uint64_t id, Session& session) {
    // The old pair is retired before the new one exists: a rotated token never works again.
    by_access_.erase(session.access_token);
    // Both erasures use the session's own strings as keys, so they must come before new tokens
    // overwrite them; afterwards the old entries could no longer be found.
    by_refresh_.erase(session.refresh_token);
    // One reading of the clock serves both expiries. With the default lifetimes, a pair issued at
    // 12:00:00 has an access token until 12:15:00 and a refresh token for 30 days; each refresh
    // starts both periods again.
    const auto now = Clock::now();
    session.access_token = new_token();
    session.refresh_token = new_token();
    session.access_expires = now + options_.access_lifetime;
    session.refresh_expires = now + options_.refresh_lifetime;
    by_access_[session.access_token] = id;
    by_refresh_[session.refresh_token] = id;

    const DemoAccount& account = options_.accounts[session.account];
    const core::JsonValue answer(core::JsonObject{
        {"account", core::JsonObject{{"id", account.id.to_string()},
                                     {"username", account.username},
                                     {"minecraftUuid", account.minecraft_uuid.to_string()}}},
        {"accessToken", session.access_token},
        {"accessExpiresAt", iso_time(session.access_expires)},
        {"refreshToken", session.refresh_token},
        {"refreshExpiresAt", iso_time(session.refresh_expires)},
    });
    return Response::json(200, compact(answer));
}

// Called with mutex_ held. The token entries go first, because their keys are read from the
// session that the last line destroys. An unknown id does nothing.
void AccountDirectory::forget(std::uint64_t id) {
    const auto found = sessions_.find(id);
    if (found == sessions_.end()) return;
    by_access_.erase(found->second.access_token);
    by_refresh_.erase(found->second.refresh_token);
    sessions_.erase(found);
}

// Each handler holds its own shared_ptr, so the directory lives as long as any handler or the
// caller still has one.
std::shared_ptr<AccountDirectory> add_account_routes(Server& server, AccountOptions options) {
    auto directory = std::make_shared<AccountDirectory>(std::move(options));
    const std::string host(api_host);
    server.route({"POST", host, std::string(login_path)},
                 [directory](const Request& request) { return directory->login(request); });
    server.route({"POST", host, std::string(refresh_path)},
                 [directory](const Request& request) { return directory->refresh(request); });
    server.route({"POST", host, std::string(logout_path)},
                 [directory](const Request& request) { return directory->logout(request); });
    server.route({"GET", host, std::string(home_path)},
                 [directory](const Request& request) { return directory->home(request); });
    return directory;
}

}  // namespace tamsel::devnet
