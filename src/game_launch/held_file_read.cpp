/*
 * Reads one regular file into a string under a byte limit, keeping the underlying error of a
 * failed call and reporting excess length as its own kind. The reported size serves only for an
 * early refusal and the first buffer size; the count of bytes read decides the result.
 */
#include "game_launch/held_file_read.hpp"

#include <algorithm>
#include <limits>
#include <span>
#include <utility>

namespace tamsel::game_launch {

std::expected<std::string, platform::ReadLimitedError> read_limited_in(
    const platform::Directory& folder, std::string_view name, std::uint64_t limit) {
    using platform::ReadLimitedError;
    const auto io_failure = [](errors::IoError error) {
        return std::unexpected(ReadLimitedError{ReadLimitedError::Kind::Io, std::move(error)});
    };
    const auto too_large = [] {
        return std::unexpected(ReadLimitedError{ReadLimitedError::Kind::TooLarge, {}});
    };

    auto file = folder.open_regular_file(name, platform::FileAccess::Read);
    if (!file) return io_failure(file.error());
    const auto length = file->size();
    if (!length) return io_failure(length.error());
    if (*length > limit) return too_large();

    // One byte beyond the limit is enough to know the file is too long; the buffer starts at the
    // reported length and grows only if the file does.
    const std::uint64_t wanted =
        limit < std::numeric_limits<std::uint64_t>::max() ? limit + 1 : limit;
    // The spare byte lets a file of the reported length reach the zero read that ends the loop
    // without growing: length 100 under limit 1000 gives 101 bytes.
    std::string content(static_cast<std::size_t>(std::min(wanted, *length + 1)), '\0');
    std::size_t filled = 0;
    for (;;) {
        if (filled == content.size()) {
            if (content.size() >= wanted) break;
            // With limit 100000, a full 101-byte buffer grows to 65536 bytes and then to 100001,
            // where `wanted` caps the doubling.
            const std::uint64_t grown = std::max<std::uint64_t>(content.size() * 2, 65536);
            content.resize(static_cast<std::size_t>(std::min(wanted, grown)));
        }
        const auto got = file->read_some(std::span(
            reinterpret_cast<std::uint8_t*>(content.data()) + filled, content.size() - filled));
        if (!got) return io_failure(got.error());
        if (*got == 0) break;
        filled += *got;
    }
    if (filled > limit) return too_large();
    content.resize(filled);
    return content;
}

}  // namespace tamsel::game_launch
