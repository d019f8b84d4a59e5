/*
 * Judges a nick by its byte count, then byte by byte against explicit ASCII ranges, so neither
 * locale nor accented letters get through.
 */
#include "api/account.hpp"

namespace tamsel::api {

bool is_valid_username(std::string_view username) {
    if (username.size() < min_username_bytes || username.size() > max_username_bytes) return false;
    for (const char c : username) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '_') return false;
    }
    return true;
}

}  // namespace tamsel::api
