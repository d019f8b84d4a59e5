/*
 * Checks the installer's error type from three sides: the text and number of each kind, the
 * payload that some kinds carry, and how values move, compare and clone. A table pairs a maker for
 * each kind with its expected text, and a row's position doubles as the kind's number, so one loop
 * checks both. The cases after it cover what a fixed row cannot show: appending to a sink, bounds
 * on the retry delay, unescaped values, and payload access by kind.
 */
#include "distribution/install_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string_view>
#include <type_traits>

#include "platform/os_error.hpp"

namespace tamsel::distribution {
namespace {

using namespace std::chrono_literals;
using platform::IoErrorKind;

// A duplicate has to be asked for through clone(), so an accidental copy does not compile. The
// move must not throw, which lets a container such as std::vector move its elements when it grows.
static_assert(!std::is_copy_constructible_v<InstallError>);
static_assert(!std::is_copy_assignable_v<InstallError>);
static_assert(std::is_nothrow_move_constructible_v<InstallError>);

// Holds a maker, not a finished error, so no error is built during static initialisation. Makers
// that need arguments are wrapped in lambdas without captures, since only those convert to a plain
// function pointer.
struct Row {
    InstallError (*make)();
    std::string_view text;
};

// Every case in declaration order with its own text.
const Row rows[] = {
    {InstallError::unsafe_root, "managed installation root is unsafe"},
    {InstallError::reparse_point,
     "managed filesystem contains a reparse point or unsupported node"},
    {InstallError::not_in_manifest, "path is not present in the verified manifest"},
    {InstallError::size_mismatch, "artifact size does not match the verified manifest"},
    {InstallError::digest_mismatch, "artifact digest does not match the verified manifest"},
    {InstallError::artifact_missing, "verified artifact is not available in the local store"},
    {InstallError::already_running, "another installation operation is already running"},
    {InstallError::cancelled, "download was cancelled"},
    {InstallError::insecure_url, "artifact URL must use HTTPS"},
    {InstallError::unexpected_response, "artifact server returned an unexpected response"},
    {[] { return InstallError::server_unavailable(503, 7s); },
     "artifact server is temporarily unavailable (HTTP 503)"},
    {InstallError::route_timeout, "artifact route attempt timed out"},
    {InstallError::download_failed, "artifact download failed"},
    {[] { return InstallError::transport("client/mods/a.jar", "cdn.example.net", "http-502"); },
     "artifact transport failed (path=client/mods/a.jar, host=cdn.example.net, reason=http-502)"},
    {InstallError::worker_failed, "artifact download worker failed"},
    {InstallError::disk_space_unknown, "free disk space could not be determined"},
    {InstallError::insufficient_disk_space,
     "not enough free disk space for a recoverable installation"},
    {InstallError::rollback_failed, "installation rollback failed; recovery journal was preserved"},
    {InstallError::invalid_state, "managed state is invalid"},
    {[] { return InstallError::io(platform::os_error(EACCES)); },
     "managed filesystem operation failed"},
};
// A kind without a row stops the build here. A row in the wrong place still compiles and is caught
// by the loop below, which compares index and kind.
static_assert(std::size(rows) == InstallError::kind_count);

TEST(InstallError, TellsItsTextInDeclarationOrder) {
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        InstallError error = rows[i].make();
        // The tenth row counted from zero is server_unavailable, so its kind must have the value
        // 10; two swapped rows fail here even if their texts are right.
        EXPECT_EQ(static_cast<std::size_t>(error.kind()), i);
        EXPECT_EQ(error.to_string(), rows[i].text) << "case " << i;
    }
}

TEST(InstallError, FmtAppendsToTheSink) {
    std::string sink = "prefix: ";
    InstallError::cancelled().fmt(sink);
    EXPECT_EQ(sink, "prefix: download was cancelled");
}

TEST(InstallError, ServerUnavailableShowsTheStatusWhateverTheRetryDelay) {
    for (const auto& error :
         {InstallError::server_unavailable(503), InstallError::server_unavailable(503, 12s)}) {
        EXPECT_EQ(error.to_string(), "artifact server is temporarily unavailable (HTTP 503)");
    }
    // Both ends of the unsigned 16-bit range are printed as they are, without a check that the
    // number is a real HTTP status.
    EXPECT_EQ(InstallError::server_unavailable(0).to_string(),
              "artifact server is temporarily unavailable (HTTP 0)");
    EXPECT_EQ(InstallError::server_unavailable(65535).to_string(),
              "artifact server is temporarily unavailable (HTTP 65535)");
}

TEST(InstallError, RetryDelayIsKeptWithinItsBounds) {
    const auto delay = [](std::optional<std::chrono::seconds> given) {
        // The info pointer leads into a temporary error, so the delay is copied out before the
        // full expression ends and the temporary dies.
        return InstallError::server_unavailable(503, given).server_unavailable_info()->retry_after;
    };
    // A missing delay stays missing and is not turned into zero. Given values are held between 0
    // and 30 seconds: 120 becomes 30, and -7 becomes 0.
    EXPECT_EQ(delay(std::nullopt), std::nullopt);
    EXPECT_EQ(delay(0s), 0s);
    EXPECT_EQ(delay(30s), 30s);
    EXPECT_EQ(delay(120s), 30s);
    EXPECT_EQ(delay(-7s), 0s);
}

TEST(InstallError, TransportShowsItsValuesExactlyAsHeld) {
    EXPECT_EQ(InstallError::transport("", "", "").to_string(),
              "artifact transport failed (path=, host=, reason=)");
    // No quoting or escaping in the display text.
    EXPECT_EQ(InstallError::transport("a \"b\"", "h\\x", "r)\n").to_string(),
              "artifact transport failed (path=a \"b\", host=h\\x, reason=r)\n)");
}

TEST(InstallError, IoHidesTheHeldFailureInItsText) {
    const IoError raised = IoError::raised(IoErrorKind::InvalidInput, "path is a directory");
    const InstallError error = InstallError::io(raised);
    EXPECT_EQ(error.to_string(), "managed filesystem operation failed");
    // The text gives nothing away, so the held error is the way to learn what failed, and it must
    // equal the one passed in.
    ASSERT_NE(error.io_error(), nullptr);
    EXPECT_EQ(*error.io_error(), raised);
}

TEST(InstallError, PayloadAccessorsAnswerOnlyForTheirCase) {
    const InstallError transport = InstallError::transport("p", "h", "r");
    ASSERT_NE(transport.transport_info(), nullptr);
    EXPECT_EQ(*transport.transport_info(), (InstallError::TransportInfo{"p", "h", "r"}));
    EXPECT_EQ(transport.io_error(), nullptr);
    EXPECT_EQ(transport.server_unavailable_info(), nullptr);
    EXPECT_EQ(InstallError::invalid_state().transport_info(), nullptr);
}

TEST(InstallError, CloneIsEqualAndIndependent) {
    InstallError original = InstallError::transport("path", "host", "reason");
    const InstallError copy = original.clone();
    EXPECT_EQ(copy, original);
    InstallError moved = std::move(original);
    EXPECT_EQ(moved, copy);
    // Equality covers the payload as well as the kind: these two differ in the reason alone.
    EXPECT_NE(copy, InstallError::transport("path", "host", "other"));
    EXPECT_NE(InstallError::size_mismatch(), InstallError::digest_mismatch());
}

}  // namespace
}  // namespace tamsel::distribution
