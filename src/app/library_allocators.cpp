/*
 * Puts OpenSSL and libcurl on the wiping allocator. OpenSSL's hooks carry a source position, so
 * three adapters drop it, while libcurl takes the allocator's functions directly. Installation
 * sets the hooks, starts OpenSSL and then libcurl; the query afterwards combines a flag with the
 * hooks read back from OpenSSL.
 */
#include "app/library_allocators.hpp"

#include <atomic>
#include <cstddef>

#include <curl/curl.h>
#include <openssl/crypto.h>

#include "net/http.hpp"
#include "platform/wiping_allocator.hpp"

namespace tamsel::app {
namespace {

namespace wiping = platform::wiping;

// The TLS library passes the caller's source position along; it is of no use here.
void* tls_allocate(std::size_t size, const char*, int) {
    return wiping::allocate(size);
}
void* tls_reallocate(void* block, std::size_t size, const char*, int) {
    return wiping::reallocate(block, size);
}
void tls_release(void* block, const char*, int) {
    wiping::release(block);
}

std::atomic<bool> http_installed{false};

}  // namespace

// May be called again: OpenSSL refuses new functions once it has allocated, and that refusal
// counts as an error only if the earlier installation is not in place.
std::expected<void, std::string> install_wiping_allocators() {
    // First: the HTTP library's initialisation already allocates through the TLS library.
    if (CRYPTO_set_mem_functions(&tls_allocate, &tls_reallocate, &tls_release) == 0 &&
        !wiping_allocators_installed()) {
        return std::unexpected(
            std::string("the TLS library allocated memory before its allocator could be set"));
    }
    if (!net::start_tls_library()) {
        return std::unexpected(std::string("the TLS library could not be started"));
    }
    // libcurl expects the order malloc, free, realloc, strdup, calloc.
    if (curl_global_init_mem(CURL_GLOBAL_DEFAULT, &wiping::allocate, &wiping::release,
                             &wiping::reallocate, &wiping::duplicate,
                             &wiping::allocate_zeroed) != CURLE_OK) {
        return std::unexpected(std::string("the HTTP library could not be started"));
    }
    // Set last, so a first installation that stops part-way still reports false.
    http_installed.store(true);
    return {};
}

bool wiping_allocators_installed() {
    CRYPTO_malloc_fn allocate = nullptr;
    CRYPTO_realloc_fn reallocate = nullptr;
    CRYPTO_free_fn release = nullptr;
    CRYPTO_get_mem_functions(&allocate, &reallocate, &release);
    return http_installed.load() && allocate == &tls_allocate && reallocate == &tls_reallocate &&
           release == &tls_release;
}

}  // namespace tamsel::app
