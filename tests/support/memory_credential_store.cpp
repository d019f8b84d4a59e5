/*
 * Keeps secrets in a map under (service, user), with the mutex held through each public method.
 * read, write and remove first go through begin, which counts the call and takes the oldest
 * injected outcome for that operation, so an injected failure or throw comes before the entries
 * are touched. put and entry reach the map directly and leave the counts and queues alone.
 */
#include "support/memory_credential_store.hpp"

#include <stdexcept>

#include "core/secret.hpp"

namespace tamsel::testing {

using platform::CredentialError;

namespace {

// The enumerator's value is the index into injected_ and calls_: Read 0, Write 1, Remove 2. Both
// arrays have three places, so a further operation needs them enlarged.
std::size_t index_of(MemoryCredentialStore::Operation operation) {
    return static_cast<std::size_t>(operation);
}

}  // namespace

void MemoryCredentialStore::fail_next(Operation operation, CredentialError error) {
    std::lock_guard lock(mutex_);
    injected_[index_of(operation)].emplace_back(std::move(error));
}

void MemoryCredentialStore::throw_next(Operation operation) {
    std::lock_guard lock(mutex_);
    injected_[index_of(operation)].emplace_back(Throw{});
}

std::optional<std::vector<std::uint8_t>> MemoryCredentialStore::entry(std::string_view service,
                                                                      std::string_view user) const {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(Key(service, user));
    if (found == entries_.end()) return std::nullopt;
    return found->second;
}

void MemoryCredentialStore::put(std::string_view service, std::string_view user,
                                std::vector<std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    auto& slot = entries_[Key(service, user)];
    // The old bytes are wiped first because the move assignment may release their block as it is.
    // For a new key the slot was just created empty.
    core::wipe(slot);
    slot = std::move(bytes);
}

std::size_t MemoryCredentialStore::entry_count() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::size_t MemoryCredentialStore::calls(Operation operation) const {
    std::lock_guard lock(mutex_);
    return calls_[index_of(operation)];
}

// Called with the mutex held.
std::optional<CredentialError> MemoryCredentialStore::begin(Operation operation) {
    const std::size_t i = index_of(operation);
    ++calls_[i];
    if (injected_[i].empty()) return std::nullopt;
    Injected next = std::move(injected_[i].front());
    // The outcome leaves the queue before it is thrown or returned, so the following call does not
    // meet it again.
    injected_[i].pop_front();
    if (std::holds_alternative<Throw>(next)) {
        throw std::runtime_error("injected fault in the credential store");
    }
    return std::get<CredentialError>(std::move(next));
}

std::expected<std::optional<platform::CredentialSecret>, CredentialError>
MemoryCredentialStore::read(std::string_view service, std::string_view user) {
    std::lock_guard lock(mutex_);
    if (auto failure = begin(Operation::Read)) return std::unexpected(std::move(*failure));
    const auto found = entries_.find(Key(service, user));
    // An absent entry is a success holding an empty optional; the error side is kept for failures.
    if (found == entries_.end()) return std::optional<platform::CredentialSecret>();
    return std::optional<platform::CredentialSecret>(platform::CredentialSecret(found->second));
}

std::expected<void, CredentialError> MemoryCredentialStore::write(
    std::string_view service, std::string_view user, std::span<const std::uint8_t> secret) {
    std::lock_guard lock(mutex_);
    if (auto failure = begin(Operation::Write)) return std::unexpected(std::move(*failure));
    // Checked before the slot is looked up, so a refused write neither creates an entry nor
    // changes the old one. A secret of exactly the maximum size is accepted.
    if (secret.size() > platform::max_credential_secret_bytes) {
        return std::unexpected(
            CredentialError{CredentialError::Kind::TooLarge, "secret larger than a credential"});
    }
    auto& slot = entries_[Key(service, user)];
    // Wiped before assign, which may move to a larger block and free the old one, or leave a
    // longer secret's tail behind a shorter one.
    core::wipe(slot);
    slot.assign(secret.begin(), secret.end());
    return {};
}

std::expected<void, CredentialError> MemoryCredentialStore::remove(std::string_view service,
                                                                   std::string_view user) {
    std::lock_guard lock(mutex_);
    if (auto failure = begin(Operation::Remove)) return std::unexpected(std::move(*failure));
    const auto found = entries_.find(Key(service, user));
    // Removing what is not there succeeds too, so a repeated remove gives no error.
    if (found != entries_.end()) {
        core::wipe(found->second);
        entries_.erase(found);
    }
    return {};
}

}  // namespace tamsel::testing
