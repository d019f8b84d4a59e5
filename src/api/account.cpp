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

namespace tamsel::core {

namespace {
constexpr std::string_view uuid_expectation = "a formatted UUID string";
}  // namespace

std::expected<Uuid, JsonError> JsonCodec<Uuid>::read(const JsonValue& json) {
    if (!json.is_string()) return std::unexpected(detail::invalid_type(json, uuid_expectation));
    auto uuid = parse_uuid(json.as_string());
    // The text is not repeated: messages never echo a document's strings.
    if (!uuid) {
        return std::unexpected(
            detail::error_here("invalid value: string, expected " + std::string(uuid_expectation)));
    }
    return *uuid;
}

JsonValue JsonCodec<Uuid>::write(const Uuid& uuid) {
    return JsonValue(uuid.to_string());
}

}  // namespace tamsel::core
