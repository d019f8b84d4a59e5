// A credential store in memory for unit tests: the same contract as the system's store, with the
// stored bytes open to inspection and failures that a test injects per operation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/credential_store.hpp"

namespace tamsel::testing {

class MemoryCredentialStore final : public platform::CredentialStore {
public:
    enum class Operation : std::uint8_t { Read, Write, Remove };

    // The next call of `operation` answers `error` and leaves the entries as they were. Injected
    // failures queue up: each is used by one call, in the order they were given.
    void fail_next(Operation operation,
                   platform::CredentialError error = {platform::CredentialError::Kind::Failed,
                                                      "injected failure"});
    // The next call of `operation` throws (an abnormal end) before touching anything.
    void throw_next(Operation operation);

    // The bytes stored for (service, user), if any.
    std::optional<std::vector<std::uint8_t>> entry(std::string_view service,
                                                   std::string_view user) const;
    // Stores bytes as they are (odd lengths, oversized secrets), bypassing write's checks.
    void put(std::string_view service, std::string_view user, std::vector<std::uint8_t> bytes);
    std::size_t entry_count() const;
    // How many calls of `operation` were made, failed ones included.
    std::size_t calls(Operation operation) const;

    std::expected<std::optional<platform::CredentialSecret>, platform::CredentialError> read(
        std::string_view service, std::string_view user) override;
    std::expected<void, platform::CredentialError> write(
        std::string_view service, std::string_view user,
        std::span<const std::uint8_t> secret) override;
    std::expected<void, platform::CredentialError> remove(std::string_view service,
                                                          std::string_view user) override;

private:
    struct Throw {};
    using Injected = std::variant<platform::CredentialError, Throw>;
    using Key = std::pair<std::string, std::string>;

    // Counts the call and hands out its injected outcome, if one is queued.
    std::optional<platform::CredentialError> begin(Operation operation);

    mutable std::mutex mutex_;
    std::map<Key, std::vector<std::uint8_t>> entries_;
    std::deque<Injected> injected_[3];
    std::size_t calls_[3] = {};
};

}  // namespace tamsel::testing
