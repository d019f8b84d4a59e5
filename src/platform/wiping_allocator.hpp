// C allocation functions whose every release zeros the whole block first.
//
// For the libraries that let us choose their allocator (the HTTP and TLS libraries): their
// buffers hold request bodies with a password and decrypted answers with tokens, and their own
// frees would hand those bytes back to the allocator as they are. Each function keeps the
// contract of the C function it stands for, so they can be installed as they are.
#pragma once

#include <cstddef>

namespace tamsel::platform::wiping {

// std::malloc.
void* allocate(std::size_t size) noexcept;
// std::calloc, refusing a product that overflows.
void* allocate_zeroed(std::size_t count, std::size_t size) noexcept;
// std::realloc. A block that must move is copied, then the old one wiped and freed; a size of 0
// releases the block and gives null. On failure the old block is untouched.
void* reallocate(void* block, std::size_t size) noexcept;
// std::free, after zeroing every byte the block holds.
void release(void* block) noexcept;
// strdup.
char* duplicate(const char* text) noexcept;

}  // namespace tamsel::platform::wiping
