// The HTTP and TLS libraries allocate through the wiping allocator, so their buffers (a request
// body with the password, a decrypted answer with tokens) are zeroed before they are freed.
//
// Must run before either library is first used: the TLS library takes new functions only before
// its first allocation, the HTTP library only at its global initialisation (later calls to it
// change nothing). Start-up does it first of all; a test program that checks freed memory does it
// before its first test.
#pragma once

#include <expected>
#include <string>

namespace tamsel::app {

// Installs the functions in both libraries and starts both (the TLS library as
// net::start_tls_library does). The text says which library refused (it had been used already).
std::expected<void, std::string> install_wiping_allocators();

// Whether both libraries allocate through the wiping allocator now.
bool wiping_allocators_installed();

}  // namespace tamsel::app
