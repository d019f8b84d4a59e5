/*
 * Counts heap blocks that still hold a secret, or a piece of one, at the moment they are freed.
 * Every free passes through a hook, the sanitizer's or a replacement `free`, which scans the block
 * while its bytes are still readable. The hook acts only on the thread that called `start()`,
 * until `found()` or the destructor disarms it there.
 */
#include "support/freed_secrets.hpp"

#include <malloc.h>
#include <string.h>

#include <algorithm>
#include <string_view>
#include <utility>

namespace tamsel::testing {
namespace {

thread_local FreedSecrets::Watch* active_watch = nullptr;

void inspect(const void* block, std::size_t size) noexcept {
    FreedSecrets::Watch* watch = active_watch;
    if (watch == nullptr || block == nullptr) return;
    for (const std::string& secret : *watch->secrets) {
        const std::size_t length =
            watch->piece == 0 ? secret.size() : std::min(watch->piece, secret.size());
        // Slides a window over the secret: 32 bytes with a piece of 8 give 25 windows. The first
        // match returns, so a block counts once.
        for (std::size_t at = 0; at + length <= secret.size(); ++at) {
            if (::memmem(block, size, secret.data() + at, length) != nullptr) {
                ++watch->found;
                return;
            }
        }
    }
}

}  // namespace

std::string scattered_secret(std::size_t length, std::size_t salt) {
    static constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        // 13 shares no factor with the 64 letters, so none repeats within 64 characters; salt 1
        // begins "dq3E".
        text += alphabet[(salt * 29 + i * 13) % alphabet.size()];
    }
    return text;
}

FreedSecrets::FreedSecrets(std::vector<std::string> secrets, std::size_t piece)
    : secrets_(std::move(secrets)) {
    // Points at the member, since the parameter has been moved from.
    watch_.secrets = &secrets_;
    watch_.piece = piece;
}

FreedSecrets::~FreedSecrets() {
    // Runs before `secrets_` is destroyed, so freeing its strings never reaches a dying watch.
    if (active_watch == &watch_) active_watch = nullptr;
}

void FreedSecrets::start() {
    active_watch = &watch_;
}

std::size_t FreedSecrets::found() {
    if (active_watch == &watch_) active_watch = nullptr;
    return watch_.found;
}

}  // namespace tamsel::testing

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void*);

namespace {

void on_malloc(const volatile void*, size_t) {}
// Called before the block is released, while its bytes are still readable.
void on_free(const volatile void* block) {
    const void* plain = const_cast<const void*>(block);
    if (tamsel::testing::active_watch != nullptr && plain != nullptr) {
        tamsel::testing::inspect(plain, __sanitizer_get_allocated_size(block));
    }
}
[[maybe_unused]] const int hooks_installed =
    __sanitizer_install_malloc_and_free_hooks(&on_malloc, &on_free);

}  // namespace
#else
extern "C" void __libc_free(void*);

// Every free of the process, the shared libraries' included, comes here first.
extern "C" void free(void* block) noexcept {
    if (tamsel::testing::active_watch != nullptr && block != nullptr) {
        // The usable size can exceed the size requested, so slack bytes are scanned too.
        tamsel::testing::inspect(block, ::malloc_usable_size(block));
    }
    __libc_free(block);
}
#endif
