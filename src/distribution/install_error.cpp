/*
 * Builds the installer's errors that carry data and turns an error into its display text. Each
 * factory here sets the kind together with its matching payload type, and fmt relies on that
 * pairing: it picks a text by the kind's number, then completes it according to the payload held.
 * The text table, the enum's order and kind_count must therefore change together.
 */
#include "distribution/install_error.hpp"

#include <algorithm>
#include <array>
#include <charconv>

namespace tamsel::distribution {

namespace {

// The fixed texts, indexed by Kind. The two cases with data build theirs around a prefix.
constexpr std::array<std::string_view, InstallError::kind_count> fixed_texts{
    "managed installation root is unsafe",
    "managed filesystem contains a reparse point or unsupported node",
    "path is not present in the verified manifest",
    "artifact size does not match the verified manifest",
    "artifact digest does not match the verified manifest",
    "verified artifact is not available in the local store",
    "another installation operation is already running",
    "download was cancelled",
    "artifact URL must use HTTPS",
    "artifact server returned an unexpected response",
    "artifact server is temporarily unavailable (HTTP ",
    "artifact route attempt timed out",
    "artifact download failed",
    "artifact transport failed (path=",
    "artifact download worker failed",
    "free disk space could not be determined",
    "not enough free disk space for a recoverable installation",
    "installation rollback failed; recovery journal was preserved",
    "managed state is invalid",
    "managed filesystem operation failed",
};

// Io must stay the last kind (19 + 1 = 20), so a kind inserted before it without raising
// kind_count stops the build. The order of the texts is not compared: a new kind needs its text at
// its own position in the table.
static_assert(static_cast<std::size_t>(InstallError::Kind::Io) + 1 == InstallError::kind_count);

}  // namespace

InstallError InstallError::server_unavailable(std::uint16_t status,
                                              std::optional<std::chrono::seconds> retry_after) {
    // An absent delay stays absent; otherwise 120 s becomes 30 s and -5 s becomes 0 s.
    if (retry_after) {
        *retry_after = std::clamp(*retry_after, std::chrono::seconds::zero(), max_retry_after);
    }
    return InstallError(Kind::ServerUnavailable, std::in_place_type<ServerUnavailableInfo>, status,
                        retry_after);
}

InstallError InstallError::transport(std::string path, std::string host, std::string reason) {
    return InstallError(Kind::Transport, std::in_place_type<TransportInfo>, std::move(path),
                        std::move(host), std::move(reason));
}

InstallError InstallError::io(IoError error) {
    return InstallError(Kind::Io, std::in_place_type<IoError>, std::move(error));
}

InstallError InstallError::clone() const {
    // The public copy constructor is deleted, so CloneTag selects the private one that copies kind
    // and payload.
    return InstallError(*this, CloneTag{});
}

void InstallError::fmt(std::string& sink) const {
    const auto index = static_cast<std::size_t>(kind_);
    if (index >= fixed_texts.size()) {
        // Only a cast can produce such a kind; say something rather than read out of bounds.
        sink += "installation failed";
        return;
    }
    sink += fixed_texts[index];
    if (const auto* unavailable = server_unavailable_info()) {
        // A 16-bit status has at most five digits (65535), so the buffer cannot run short and only
        // the end pointer is needed; 503 completes the text as "(HTTP 503)".
        std::array<char, 8> digits{};
        const auto end =
            std::to_chars(digits.data(), digits.data() + digits.size(), unavailable->status).ptr;
        sink.append(digits.data(), end);
        sink += ')';
    } else if (const auto* transport = transport_info()) {
        sink += transport->path;
        sink += ", host=";
        sink += transport->host;
        sink += ", reason=";
        sink += transport->reason;
        sink += ')';
    }
}

std::string InstallError::to_string() const {
    std::string text;
    fmt(text);
    return text;
}

}  // namespace tamsel::distribution
