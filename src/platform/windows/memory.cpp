#include "platform/memory.hpp"

// clang-format off
#include <windows.h>
// clang-format on

#include <malloc.h>

namespace tamsel::platform {

std::optional<std::uint64_t> total_memory_bytes() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!::GlobalMemoryStatusEx(&status) || status.ullTotalPhys == 0) return std::nullopt;
    return status.ullTotalPhys;
}

void secure_zero(void* data, std::size_t size) noexcept {
    if (size != 0) ::SecureZeroMemory(data, size);
}

std::size_t allocated_block_size(void* block) noexcept {
    // The C runtime's heap blocks hold exactly what was asked; _msize says how much that was.
    return block == nullptr ? 0 : ::_msize(block);
}

void return_large_blocks_to_the_system() noexcept {
    // The system's heap already serves large blocks from mappings of their own and releases them
    // when they are freed.
}

}  // namespace tamsel::platform
