// Secrets in memory: the sign-in password, access and refresh tokens.
//
// Wiping means: every byte of the buffer's whole capacity overwritten with zeros by a store the
// optimiser may not remove, the length set to zero, and only then the memory released. It cannot
// reach copies made before a secret got here (a std::string that grew by reallocation left its
// old buffers behind), so take a secret into a SecretString as early as possible.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::core {

// Zeros `size` bytes at `data`; never elided.
void secure_zero(void* data, std::size_t size) noexcept;

// Wipes a temporary that held secret bytes (an encoded copy, a raw credential blob): zeros over
// the whole capacity, length 0. The allocation stays with the container, zeroed, until it goes.
void wipe(std::string& text) noexcept;
void wipe(std::u16string& text) noexcept;
void wipe(std::vector<std::uint8_t>& bytes) noexcept;

// Owns one secret text and wipes it on destruction, on replacement and on clear.
// Move-only, not printable (no stream or format output, no comparison); read it through `view`.
class SecretString {
public:
    SecretString() noexcept = default;

    // Takes the text over without copying it where that is possible: a heap buffer is adopted as
    // it is; a short text kept inside the string object itself is copied and that object wiped.
    // Either way `text` is left empty and holds no byte of the secret.
    explicit SecretString(std::string&& text) noexcept;
    // Copies text the caller still owns; the caller wipes its own copy.
    static SecretString copy_of(std::string_view text);

    SecretString(SecretString&& other) noexcept;
    SecretString& operator=(SecretString&& other) noexcept;
    SecretString(const SecretString&) = delete;
    SecretString& operator=(const SecretString&) = delete;
    ~SecretString();

    // Wipes the current secret, then takes `text` over as the constructor does.
    void assign(std::string&& text) noexcept;
    // Wipes the secret; the zeroed buffer is kept for reuse until destruction.
    void clear() noexcept;

    std::string_view view() const noexcept { return value_; }
    std::span<const std::uint8_t> bytes() const noexcept {
        return {reinterpret_cast<const std::uint8_t*>(value_.data()), value_.size()};
    }
    std::size_t size() const noexcept { return value_.size(); }
    bool empty() const noexcept { return value_.empty(); }

    friend std::ostream& operator<<(std::ostream&, const SecretString&) = delete;

private:
    std::string value_;
};

}  // namespace tamsel::core
