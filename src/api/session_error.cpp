/*
 * Turns a failure's cause into a short text, trying the API kind, then the store error; signed out
 * remains.
 */
#include "api/session_error.hpp"

namespace tamsel::api {

std::string SessionError::to_string() const {
    if (const auto* kind = api_error()) {
        std::string text = "API: ";
        text += api::to_string(*kind);
        return text;
    }
    if (const auto* error = token_store_error()) return std::string(credentials::to_string(*error));
    return "not signed in";
}

}  // namespace tamsel::api
