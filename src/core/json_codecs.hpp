// How the core value types map to JSON, for every record that holds one.
#pragma once

#include <expected>

#include "core/json_record.hpp"
#include "core/secret.hpp"
#include "core/uuid.hpp"

// A UUID is read from a JSON string in any form parse_uuid takes (32 digits, 8-4-4-4-12, that form
// in braces or as a URN, digits in either case) and written as 36 lower-case characters.
template <>
struct tamsel::core::JsonCodec<tamsel::core::Uuid> {
    static constexpr std::string_view json_shape = "string";
    static std::expected<Uuid, JsonError> read(const JsonValue& json);
    static JsonValue write(const Uuid& uuid);
};

// A secret text is read from a JSON string; given a tree to take from, it adopts the string's
// buffer instead of copying it (and read_record reads a record holding one with the secret
// reader). Writing copies the text into the JSON tree, out of reach of any wipe: records holding
// secrets are written by writers that size their buffer beforehand.
template <>
struct tamsel::core::JsonCodec<tamsel::core::SecretString> {
    static constexpr std::string_view json_shape = "string";
    static constexpr bool holds_secret = true;
    static std::expected<SecretString, JsonError> read(const JsonValue& json);
    static std::expected<SecretString, JsonError> read(JsonValue&& json);
    static JsonValue write(const SecretString& secret);
};
