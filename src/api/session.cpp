#include "api/session.hpp"

#include <cstdint>
#include <utility>
#include <vector>

#include "api/read_json.hpp"
#include "core/json_record.hpp"

namespace tamsel::api {

namespace {

// Zeros a request body (it carries a password or a refresh token) when the scope ends.
class WipedBody {
public:
    explicit WipedBody(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    WipedBody(const WipedBody&) = delete;
    WipedBody& operator=(const WipedBody&) = delete;
    ~WipedBody() { core::wipe(bytes_); }

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

// Sends a body that presents credentials and reads the session answer it gets.
std::expected<SessionResponse, ApiErrorKind> exchange_for_session(
    const ApiClient& client, std::string_view endpoint,
    std::expected<std::vector<std::uint8_t>, core::JsonError> body) {
    // The writers fail only on text that is not UTF-8: nothing that could be sent.
    if (!body) return std::unexpected(ApiErrorKind::Transport);
    const WipedBody wiped(std::move(*body));
    auto session = read_json<SessionResponse>(client, ApiRequest::post(endpoint, wiped.bytes()));
    if (!session) return std::unexpected(session.error());
    if (!validate_session_response(*session)) {
        return std::unexpected(ApiErrorKind::InvalidResponse);
    }
    return session;
}

// Signs in in memory: the access token first (the old one wiped), then the account.
Account install_session(AuthState& state, SessionResponse&& session) {
    {
        auto token = state.access_token.lock();
        // Move-assigning a SecretString wipes the one it replaces.
        *token = std::move(session.accessToken);
    }
    Account account = session.account;
    {
        auto current = state.account.lock();
        *current = account;
    }
    return account;
}

AuthSession make_auth_session(Account account, const HomeSnapshot& home) {
    return AuthSession{std::move(account), core::to_json(home)};
}

}  // namespace

std::expected<SessionResponse, ApiErrorKind> request_login(const ApiClient& client,
                                                           const LoginLocalRequest& request) {
    return exchange_for_session(client, login_endpoint, write_login_request(request));
}

std::expected<SessionResponse, ApiErrorKind> refresh_session(const ApiClient& client,
                                                             std::string_view refresh_token) {
    return exchange_for_session(client, refresh_endpoint,
                                write_refresh_request(RefreshRequest{refresh_token}));
}

std::expected<AuthSession, SessionError> complete_session(
    const ApiClient& client, AuthState& state, const credentials::RefreshTokenStore& tokens,
    SessionResponse&& session) {
    auto home = fetch_home_snapshot(client);
    if (!home) return std::unexpected(home.error());
    // The store wipes the token it is handed, whether or not the write succeeds.
    if (auto stored = tokens.store_refresh_token(std::move(session.refreshToken)); !stored) {
        session.accessToken.clear();
        return std::unexpected(stored.error());
    }
    return make_auth_session(install_session(state, std::move(session)), *home);
}

std::expected<std::optional<AuthSession>, SessionError> renew_session(
    const ApiClient& client, AuthState& state, const credentials::RefreshTokenStore& tokens,
    std::string_view stored_token) {
    auto session = refresh_session(client, stored_token);
    if (!session) {
        if (session.error() != ApiErrorKind::Unauthorized) {
            return std::unexpected(session.error());
        }
        // The API no longer knows the token: forget it, then the session in memory.
        if (auto deleted = tokens.delete_refresh_token(); !deleted) {
            return std::unexpected(deleted.error());
        }
        clear_session(state);
        return std::optional<AuthSession>();
    }
    // Stored before anything else can fail: the token just sent is retired at the API, so the
    // rotated one is the only credential left.
    if (auto stored = tokens.store_refresh_token(std::move(session->refreshToken)); !stored) {
        session->accessToken.clear();
        return std::unexpected(stored.error());
    }
    auto home = fetch_home_snapshot(client);
    if (!home) return std::unexpected(home.error());
    return std::optional<AuthSession>(
        make_auth_session(install_session(state, std::move(*session)), *home));
}

std::expected<void, SessionError> ensure_session(const ApiClient& client, AuthState& state,
                                                 const credentials::RefreshTokenStore& tokens) {
    // The loaded token is a SecretString: wiped when it goes out of scope, on every path.
    auto loaded = tokens.load_refresh_token();
    if (!loaded) return std::unexpected(loaded.error());
    if (!*loaded) return std::unexpected(SessionError::signed_out());
    auto renewed = renew_session(client, state, tokens, (*loaded)->view());
    if (!renewed) return std::unexpected(renewed.error());
    if (!*renewed) return std::unexpected(SessionError::signed_out());
    return {};
}

std::expected<void, ApiErrorKind> revoke_refresh_token(const ApiClient& client,
                                                       std::string_view refresh_token) {
    auto body = write_refresh_request(RefreshRequest{refresh_token});
    if (!body) return std::unexpected(ApiErrorKind::Transport);
    const WipedBody wiped(std::move(*body));
    auto status = read_status(client, ApiRequest::post(logout_endpoint, wiped.bytes()));
    if (!status) return std::unexpected(status.error());
    switch (*status) {
        case 204:
        case 401:  // already unknown to the API: as good as ended
            return {};
        case 503:
            return std::unexpected(ApiErrorKind::Unavailable);
        default:
            return std::unexpected(ApiErrorKind::InvalidResponse);
    }
}

void clear_session(AuthState& state) {
    {
        auto token = state.access_token.lock();
        // reset() destroys the SecretString, which wipes it.
        token->reset();
    }
    auto account = state.account.lock();
    account->reset();
}

std::expected<Account, SessionError> signed_in_account(AuthState& state) {
    auto account = state.account.lock();
    if (!account->has_value()) return std::unexpected(SessionError::signed_out());
    return **account;
}

std::expected<core::SecretString, SessionError> current_access_token(AuthState& state) {
    auto token = state.access_token.lock();
    if (!token->has_value()) return std::unexpected(SessionError::signed_out());
    return core::SecretString::copy_of((*token)->view());
}

}  // namespace tamsel::api
