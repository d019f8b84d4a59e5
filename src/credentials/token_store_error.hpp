// The failures of the refresh-token store. Each keeps the session signed out of the store's
// point of view: nothing half-written is ever read back as a token.
#pragma once

#include <cstdint>
#include <string_view>

namespace tamsel::credentials {

enum class TokenStoreError : std::uint8_t {
    StoreFailed,   // the system's store could not be reached, or refused or failed the operation
    InvalidToken,  // a stored secret that is no token, or a token that no credential can hold
    Aborted,       // the operation ended abnormally (something was thrown inside it)
};

// "credential store operation failed", ...
std::string_view to_string(TokenStoreError error);

}  // namespace tamsel::credentials
