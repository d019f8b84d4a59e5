// The machine's memory: how much there is, and the means to leave no secret behind in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tamsel::platform {

// Total physical memory in bytes, asked afresh on every call; nullopt when the system does not
// report it (or reports 0).
std::optional<std::uint64_t> total_memory_bytes();

// Zeros `size` bytes at `data` with stores the optimiser may not remove.
void secure_zero(void* data, std::size_t size) noexcept;

// The bytes a block from the C allocator (std::malloc, std::calloc, std::realloc) may hold: at
// least the size asked for, and every byte a later free hands back. 0 for a null block.
std::size_t allocated_block_size(void* block) noexcept;

// Has the C allocator hand large freed blocks back to the system at once instead of keeping them
// for later use: an installation of a large release reads and writes documents of tens of MiB one
// after another, and a kept block of each would stay part of the process for its whole life. Done
// once at start, before any thread starts.
void return_large_blocks_to_the_system() noexcept;

}  // namespace tamsel::platform
