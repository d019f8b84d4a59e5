#include "platform/credential_store.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <utility>

namespace tamsel::platform {

namespace {

struct GObjectUnref {
    void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
struct HashTableUnref {
    void operator()(GHashTable* table) const noexcept { g_hash_table_unref(table); }
};
struct ValueUnref {
    void operator()(SecretValue* value) const noexcept { secret_value_unref(value); }
};
struct ErrorFree {
    void operator()(GError* error) const noexcept { g_error_free(error); }
};

using ServicePtr = std::unique_ptr<SecretService, GObjectUnref>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// The launcher's own schema, so only its items match (the schema name is stored with each item
// and compared on lookup and removal).
const SecretSchema& credential_schema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "tamsel.Credential";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return schema;
}

CredentialError error_of(CredentialError::Kind kind, GError* raw, std::string_view fallback) {
    ErrorPtr error(raw);
    std::string message(fallback);
    if (error && error->message != nullptr) {
        message += ": ";
        message += error->message;
    }
    return CredentialError{kind, std::move(message)};
}

// D-Bus carries attribute values as UTF-8 strings, and libsecret takes them NUL-terminated: a
// name that is neither could match another credential's entry, so it is refused up front.
bool usable_name(std::string_view name) {
    return name.find('\0') == std::string_view::npos &&
           g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr);
}

// The parts of one operation: the names as C strings, their attribute table and a service
// connection opened for this operation only.
struct Entry {
    std::string service;
    std::string user;
    AttributesPtr attributes;
    ServicePtr connection;
};

std::expected<Entry, CredentialError> open_entry(std::string_view service, std::string_view user) {
    if (!usable_name(service) || !usable_name(user)) {
        return std::unexpected(CredentialError{CredentialError::Kind::Failed,
                                               "credential names must be UTF-8 without NUL"});
    }
    Entry entry{std::string(service), std::string(user), nullptr, nullptr};
    entry.attributes.reset(secret_attributes_build(&credential_schema(), "service",
                                                   entry.service.c_str(), "user",
                                                   entry.user.c_str(), nullptr));
    if (!entry.attributes) {
        return std::unexpected(
            CredentialError{CredentialError::Kind::Failed, "credential attributes refused"});
    }
    // A connection of its own (not libsecret's process-wide one): a service that was not there at
    // the last call, or was replaced since, is found now, with a fresh transfer session.
    GError* error = nullptr;
    entry.connection.reset(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr,
                                                    SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
    if (!entry.connection) {
        return std::unexpected(error_of(CredentialError::Kind::Unavailable, error,
                                        "the Secret Service could not be opened"));
    }
    if (error != nullptr) g_error_free(error);
    return entry;
}

class SecretServiceStore final : public CredentialStore {
public:
    std::expected<std::optional<CredentialSecret>, CredentialError> read(
        std::string_view service, std::string_view user) override {
        auto entry = open_entry(service, user);
        if (!entry) return std::unexpected(std::move(entry.error()));
        GError* error = nullptr;
        ValuePtr value(secret_service_lookup_sync(entry->connection.get(), &credential_schema(),
                                                  entry->attributes.get(), nullptr, &error));
        if (error != nullptr) {
            return std::unexpected(
                error_of(CredentialError::Kind::Failed, error, "the credential lookup failed"));
        }
        // No item and no error: the credential does not exist.
        if (!value) return std::optional<CredentialSecret>();
        gsize length = 0;
        const gchar* data = secret_value_get(value.get(), &length);
        // libsecret keeps the value in its own secure memory and zeroes it on release.
        return std::optional<CredentialSecret>(
            CredentialSecret({reinterpret_cast<const std::uint8_t*>(data), length}));
    }

    std::expected<void, CredentialError> write(std::string_view service, std::string_view user,
                                               std::span<const std::uint8_t> secret) override {
        if (secret.size() > max_credential_secret_bytes) {
            return std::unexpected(CredentialError{CredentialError::Kind::TooLarge,
                                                   "the secret is larger than a credential holds"});
        }
        auto entry = open_entry(service, user);
        if (!entry) return std::unexpected(std::move(entry.error()));
        const std::string label = credential_target_name(service, user);
        // secret_value_new copies into libsecret's secure memory; an empty secret still needs a
        // valid pointer.
        static constexpr gchar empty[] = "";
        const gchar* data = secret.empty() ? empty : reinterpret_cast<const gchar*>(secret.data());
        ValuePtr value(
            secret_value_new(data, static_cast<gssize>(secret.size()), "application/octet-stream"));
        GError* error = nullptr;
        // Items of the same schema and attributes in the collection are replaced, not added to.
        const gboolean stored = secret_service_store_sync(
            entry->connection.get(), &credential_schema(), entry->attributes.get(),
            SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr, &error);
        if (!stored || error != nullptr) {
            return std::unexpected(
                error_of(CredentialError::Kind::Failed, error, "the credential was not stored"));
        }
        return {};
    }

    std::expected<void, CredentialError> remove(std::string_view service,
                                                std::string_view user) override {
        auto entry = open_entry(service, user);
        if (!entry) return std::unexpected(std::move(entry.error()));
        GError* error = nullptr;
        // FALSE without an error means there was nothing to remove, which counts as removed.
        (void)secret_service_clear_sync(entry->connection.get(), &credential_schema(),
                                        entry->attributes.get(), nullptr, &error);
        if (error != nullptr) {
            return std::unexpected(
                error_of(CredentialError::Kind::Failed, error, "the credential was not removed"));
        }
        return {};
    }
};

}  // namespace

CredentialStore& system_credential_store() {
    static SecretServiceStore store;
    return store;
}

}  // namespace tamsel::platform
