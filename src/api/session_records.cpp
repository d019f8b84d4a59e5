/*
 * Checks the API's session answers and builds the request bodies that carry a password or refresh
 * token. Both builders share one writer, which validates and measures every string before it
 * allocates, then fills the buffer in a second pass. The checks only accept or refuse, without
 * saying which field failed.
 */
#include "api/session_records.hpp"

#include <initializer_list>
#include <utility>

#include "core/json_writer.hpp"
#include "core/utf8.hpp"

namespace tamsel::api {

namespace {

// Bytes above 127 fail every range, whether char is signed or not.
bool is_token_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

// A compact JSON object of string members, written into one buffer sized beforehand: the values
// may be secrets, and a buffer that regrew would leave copies of them in freed memory. Escaping is
// the launcher's compact writer's.
class StringObjectWriter {
public:
    using Member = std::pair<std::string_view, std::string_view>;

    static std::expected<std::vector<std::uint8_t>, core::JsonError> write(
        std::initializer_list<Member> members) {
        std::size_t size = 2;  // the braces
        // This pass refuses bad text before the buffer exists, so a failure leaves no half-written
        // secret behind.
        for (const auto& [key, value] : members) {
            if (!core::is_valid_utf8(key) || !core::is_valid_utf8(value)) {
                return std::unexpected(core::JsonError{"a string is not valid UTF-8"});
            }
            // Both sizes include the quotes: an 80-byte token under "refreshToken" gives 2 + 14 +
            // 82 + 1 = 99 bytes.
            size += core::json_string_size(key) + core::json_string_size(value) + 1;  // the colon
        }
        // Without the guard an empty list would wrap 0 - 1 to a huge size.
        size += members.size() > 0 ? members.size() - 1 : 0;  // the commas
        std::vector<std::uint8_t> out;
        out.reserve(size);
        out.push_back('{');
        bool first = true;
        for (const auto& [key, value] : members) {
            if (!first) out.push_back(',');
            first = false;
            core::append_json_string(out, key);
            out.push_back(':');
            core::append_json_string(out, value);
        }
        out.push_back('}');
        return out;
    }
};

}  // namespace

bool is_valid_session_token(std::string_view token) {
    // The length is tested first, so index 36 exists when it is read, even for an empty token.
    if (token.size() != session_token_bytes || token[session_token_dot_index] != '.') return false;
    for (const char c : token) {
        if (!is_token_byte(c)) return false;
    }
    return true;
}

bool validate_session_response(const SessionResponse& session) {
    return is_valid_username(session.account.username) &&
           is_valid_session_token(session.accessToken.view()) &&
           is_valid_session_token(session.refreshToken.view()) &&
           session.accessExpiresAt.size() <= max_session_expiry_bytes &&
           session.refreshExpiresAt.size() <= max_session_expiry_bytes;
}

std::expected<std::vector<std::uint8_t>, core::JsonError> write_login_request(
    const LoginLocalRequest& request) {
    // The members only borrow the request's text; the returned bytes are a separate copy of the
    // password.
    return StringObjectWriter::write(
        {{"username", request.username}, {"password", request.password.view()}});
}

std::expected<std::vector<std::uint8_t>, core::JsonError> write_refresh_request(
    const RefreshRequest& request) {
    return StringObjectWriter::write({{"refreshToken", request.refreshToken}});
}

}  // namespace tamsel::api
