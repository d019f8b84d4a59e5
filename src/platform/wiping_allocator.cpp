#include "platform/wiping_allocator.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/memory.hpp"

namespace tamsel::platform::wiping {

void* allocate(std::size_t size) noexcept {
    return std::malloc(size);
}

void* allocate_zeroed(std::size_t count, std::size_t size) noexcept {
    // Checked here, as the C contract has it: a sanitizer's calloc ends the process instead.
    if (count != 0 && size > SIZE_MAX / count) return nullptr;
    return std::calloc(count, size);
}

void* reallocate(void* block, std::size_t size) noexcept {
    if (block == nullptr) return allocate(size);
    if (size == 0) {
        release(block);
        return nullptr;
    }
    const std::size_t held = allocated_block_size(block);
    // A block that already holds `size` bytes stays where it is: nothing is left behind, and the
    // final release wipes all of it.
    if (size <= held) return block;
    // Never std::realloc: it may move the bytes and free the old block unwiped.
    void* moved = std::malloc(size);
    if (moved == nullptr) return nullptr;
    std::memcpy(moved, block, held);
    release(block);
    return moved;
}

void release(void* block) noexcept {
    if (block == nullptr) return;
    secure_zero(block, allocated_block_size(block));
    std::free(block);
}

char* duplicate(const char* text) noexcept {
    const std::size_t size = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(allocate(size));
    if (copy != nullptr) std::memcpy(copy, text, size);
    return copy;
}

}  // namespace tamsel::platform::wiping
