#include "platform/random.hpp"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace tamsel::platform {

namespace {

// The system's generator refused (it never should). Predictable bytes would become guessable
// file names and identifiers, so there is no weaker fallback: the process stops with a message on
// standard error.
[[noreturn]] void random_source_failed(NTSTATUS status) {
    char message[96];
    const int length = std::snprintf(message, sizeof message,
                                     "tamsel: the system random source failed: status 0x%08lX\n",
                                     static_cast<unsigned long>(status));
    DWORD written = 0;
    (void)::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), message,
                      static_cast<DWORD>(std::max(length, 0)), &written, nullptr);
    std::abort();
}

}  // namespace

void random_bytes(std::span<std::uint8_t> out) {
    // One call takes at most a ULONG's worth.
    constexpr std::size_t largest = ULONG{1} << 30;
    while (!out.empty()) {
        const std::size_t now = std::min(out.size(), largest);
        const NTSTATUS status = ::BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(now),
                                                  BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (!BCRYPT_SUCCESS(status)) random_source_failed(status);
        out = out.subspan(now);
    }
}

}  // namespace tamsel::platform
