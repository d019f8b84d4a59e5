#include "core/secret.hpp"

#include <utility>

#include "platform/memory.hpp"

namespace tamsel::core {

namespace {

// resize() up to the capacity never reallocates and makes the whole buffer addressable as
// elements, so the zeroing below covers every byte the container owns.
template <class Container>
void wipe_container(Container& c) noexcept {
    c.resize(c.capacity());
    secure_zero(c.data(), c.size() * sizeof(typename Container::value_type));
    c.clear();
}

}  // namespace

void secure_zero(void* data, std::size_t size) noexcept {
    platform::secure_zero(data, size);
}

void wipe(std::string& text) noexcept {
    wipe_container(text);
}
void wipe(std::u16string& text) noexcept {
    wipe_container(text);
}
void wipe(std::vector<std::uint8_t>& bytes) noexcept {
    wipe_container(bytes);
}

SecretString::SecretString(std::string&& text) noexcept : value_(std::move(text)) {
    wipe(text);
}

SecretString SecretString::copy_of(std::string_view text) {
    return SecretString(std::string(text));
}

// A short secret lives inside the string object, so a move copies it: the source is wiped too.
SecretString::SecretString(SecretString&& other) noexcept : value_(std::move(other.value_)) {
    wipe(other.value_);
}

SecretString& SecretString::operator=(SecretString&& other) noexcept {
    if (this != &other) {
        wipe(value_);
        value_ = std::move(other.value_);
        wipe(other.value_);
    }
    return *this;
}

SecretString::~SecretString() {
    wipe(value_);
}

void SecretString::assign(std::string&& text) noexcept {
    // Zeroed before the move-assignment below may release the old buffer.
    wipe(value_);
    value_ = std::move(text);
    wipe(text);
}

void SecretString::clear() noexcept {
    wipe(value_);
}

}  // namespace tamsel::core
