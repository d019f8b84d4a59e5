#include "platform/random.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tamsel::platform {

namespace {

// Called when the kernel refuses randomness for good (ENOSYS on an ancient kernel, EFAULT).
// Predictable bytes would become guessable file names and identifiers, so there is no weaker
// fallback: the process stops with a message on standard error.
[[noreturn]] void random_source_failed(int error) {
    static constexpr char prefix[] = "tamsel: the system random source failed: ";
    const char* reason = std::strerror(error);
    // write(2) only: nothing here may allocate or depend on a stream's state.
    (void)!::write(STDERR_FILENO, prefix, sizeof prefix - 1);
    (void)!::write(STDERR_FILENO, reason, std::strlen(reason));
    (void)!::write(STDERR_FILENO, "\n", 1);
    std::abort();
}

}  // namespace

void random_bytes(std::span<std::uint8_t> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        // Flags 0: the urandom pool, blocking only until it has been seeded once after boot.
        const ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            random_source_failed(errno);
        }
        // Large requests and signals may give short reads; keep going until the span is full.
        filled += static_cast<std::size_t>(got);
    }
}

}  // namespace tamsel::platform
