#include "devnet/error.hpp"

#include <openssl/err.h>

#include <cstring>

namespace tamsel::devnet {

Error openssl_error(std::string what) {
    std::string reasons;
    while (const unsigned long code = ERR_get_error()) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        if (!reasons.empty()) reasons += "; ";
        reasons += text;
    }
    if (reasons.empty()) return {std::move(what)};
    return {std::move(what) + ": " + reasons};
}

Error system_error(std::string what, int code) {
    char buffer[256];
    // The GNU strerror_r returns the text, which may or may not be the buffer.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    return {std::move(what) + ": " + text};
}

}  // namespace tamsel::devnet
