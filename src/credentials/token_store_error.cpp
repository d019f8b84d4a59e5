/*
 * Gives each store error a fixed English phrase; the switch has no default, and a value outside
 * the enumeration gets the store-failure text after it.
 */
#include "credentials/token_store_error.hpp"

namespace tamsel::credentials {

std::string_view to_string(TokenStoreError error) {
    switch (error) {
        case TokenStoreError::StoreFailed:
            return "credential store operation failed";
        case TokenStoreError::InvalidToken:
            return "refresh token does not fit the credential store";
        case TokenStoreError::Aborted:
            return "credential store operation ended abnormally";
    }
    return "credential store operation failed";
}

}  // namespace tamsel::credentials
