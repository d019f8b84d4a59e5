// The file primitives that need nothing of the system beyond the platform's own (linux/fs.cpp,
// windows/fs.cpp).
#include "platform/fs.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tamsel::platform {

std::uint64_t milliseconds_since_epoch(FileTime time) noexcept {
    // This must come before the cast below, which would turn a negative count into a huge unsigned
    // one and give the largest value instead of 0.
    if (time.seconds < 0) return 0;
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    const auto seconds = static_cast<std::uint64_t>(time.seconds);
    const std::uint64_t part = time.nanoseconds / 1'000'000;
    // Dividing the room left after `part` tests the bound without computing a product that could
    // wrap. For 1 s and 999,999,999 ns, `part` is 999 and the result 1999.
    if (seconds > (most - part) / 1000) return most;
    return seconds * 1000 + part;
}

bool regular_file_check(const std::filesystem::path& path) {
    const auto attributes = own_attributes(path);
    // A failed lookup converts to false, so the attributes are read only when there are some.
    return attributes && attributes->is_regular();
}

bool directory_check(const std::filesystem::path& path) {
    const auto attributes = own_attributes(path);
    return attributes && attributes->is_directory();
}

std::expected<std::vector<DirectoryEntry>, IoError> Directory::entries() const {
    auto listed = listed_entries();
    if (!listed) return std::unexpected(std::move(listed.error()));
    std::vector<DirectoryEntry> result;
    result.reserve(listed->size());
    for (auto& entry : *listed) {
        // One unreadable entry discards those already gathered, so a caller never takes a partial
        // listing for a whole one.
        if (!entry) return std::unexpected(std::move(entry.error()));
        result.push_back(std::move(*entry));
    }
    return result;
}

std::expected<std::string, IoError> File::read_all() {
    std::string content;
    // `content.size()` is the room available and `filled` the bytes really read; the two differ
    // until the final resize.
    std::size_t filled = 0;
    // The length is only a hint (it may change while reading); one spare byte lets the end of the
    // file show without another allocation.
    if (const auto length = size(); length && *length < std::numeric_limits<std::size_t>::max()) {
        content.resize(static_cast<std::size_t>(*length) + 1);
    }
    for (;;) {
        // This also covers an unknown length, where the buffer starts empty and doubling would
        // leave it at 0. The span passed on is thus never empty, and a read of 0 can only mean the
        // end.
        if (filled == content.size())
            content.resize(std::max<std::size_t>(content.size() * 2, 65536));
        const auto got = read_some(std::span(
            reinterpret_cast<std::uint8_t*>(content.data()) + filled, content.size() - filled));
        if (!got) return std::unexpected(got.error());
        if (*got == 0) break;
        filled += *got;
    }
    content.resize(filled);
    return content;
}

std::expected<void, IoError> File::write_all(std::string_view bytes) {
    return write_all(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::expected<std::string, ReadLimitedError> read_open_file_limited(File& file,
                                                                    std::uint64_t limit) {
    const auto io_failure = [](IoError error) {
        return std::unexpected(ReadLimitedError{ReadLimitedError::Kind::Io, std::move(error)});
    };
    const auto too_large = [] {
        return std::unexpected(ReadLimitedError{ReadLimitedError::Kind::TooLarge, {}});
    };

    const auto length = file.size();
    if (!length) return io_failure(length.error());
    // Refuses a file already known to be too long before any buffer is allocated.
    if (*length > limit) return too_large();

    // One byte beyond the limit is enough to know the file is too long.
    const std::uint64_t wanted =
        limit < std::numeric_limits<std::uint64_t>::max() ? limit + 1 : limit;
    // With a limit of 100 and a length of 10, `wanted` is 101 and the buffer starts at 11 bytes,
    // the last one there to meet the end of the file.
    std::string content(static_cast<std::size_t>(std::min(wanted, *length + 1)), '\0');
    std::size_t filled = 0;
    for (;;) {
        if (filled == content.size()) {
            if (content.size() >= wanted) break;
            const std::uint64_t grown = std::max<std::uint64_t>(content.size() * 2, 65536);
            // Growth is capped at `wanted`: in that example a full 11-byte buffer grows to 101,
            // not 65536.
            content.resize(static_cast<std::size_t>(std::min(wanted, grown)));
        }
        const auto got = file.read_some(std::span(
            reinterpret_cast<std::uint8_t*>(content.data()) + filled, content.size() - filled));
        if (!got) return io_failure(got.error());
        if (*got == 0) break;
        filled += *got;
    }
    // Only the extra byte can make this true: 100 bytes under a limit of 100 pass, 101 do not.
    if (filled > limit) return too_large();
    content.resize(filled);
    return content;
}

namespace {

// Takes the outcome of an open, so both callers below hand theirs over unchecked; the file, held
// by value, is closed once the read is over.
std::expected<std::string, ReadLimitedError> read_opened_limited(std::expected<File, IoError> file,
                                                                 std::uint64_t limit) {
    if (!file) return std::unexpected(ReadLimitedError{ReadLimitedError::Kind::Io, file.error()});
    return read_open_file_limited(*file, limit);
}

}  // namespace

std::expected<std::string, ReadLimitedError> read_file_limited(const std::filesystem::path& path,
                                                               std::uint64_t limit) {
    return read_opened_limited(open_regular_file(path, FileAccess::Read), limit);
}

std::expected<std::string, ReadLimitedError> read_file_limited_in(const Directory& folder,
                                                                  std::string_view name,
                                                                  std::uint64_t limit) {
    return read_opened_limited(folder.open_regular_file(name, FileAccess::Read), limit);
}

}  // namespace tamsel::platform
