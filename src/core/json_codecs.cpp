/*
 * Reads UUIDs and secret texts from JSON strings and writes them back as such. Each read checks
 * the JSON type first, because the string is only there to take when the type is right.
 */
#include "core/json_codecs.hpp"

#include <string>
#include <string_view>
#include <utility>

namespace tamsel::core {

namespace {
// Used for both a wrong type and an unparsable text, so the two messages name the same
// expectation.
constexpr std::string_view uuid_expectation = "a formatted UUID string";
constexpr std::string_view string_expectation = "a string";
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

std::expected<SecretString, JsonError> JsonCodec<SecretString>::read(const JsonValue& json) {
    if (!json.is_string()) return std::unexpected(detail::invalid_type(json, string_expectation));
    // The tree is const here and keeps its own text, so wiping that remains the caller's concern.
    return SecretString::copy_of(json.as_string());
}

std::expected<SecretString, JsonError> JsonCodec<SecretString>::read(JsonValue&& json) {
    if (!json.is_string()) return std::unexpected(detail::invalid_type(json, string_expectation));
    // A named rvalue reference is an lvalue, so without the move the buffer would not be offered
    // for adoption.
    return SecretString(std::move(json.as_string()));
}

JsonValue JsonCodec<SecretString>::write(const SecretString& secret) {
    return JsonValue(secret.view());
}

}  // namespace tamsel::core
