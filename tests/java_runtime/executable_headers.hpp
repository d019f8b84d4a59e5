// The first 64 bytes of executables, for the checks of a runtime's main files: an ELF header of a
// given class, byte order and machine, and a DOS header pointing at its PE header.
#pragma once

#include <array>
#include <cstdint>

namespace tamsel::java_runtime::executable_headers {

inline std::array<std::uint8_t, 64> elf_header(std::uint8_t elf_class, std::uint8_t data,
                                               std::uint16_t machine) {
    std::array<std::uint8_t, 64> header{0x7F, 'E', 'L', 'F', elf_class, data, 1};
    header[18] = static_cast<std::uint8_t>(machine & 0xFF);
    header[19] = static_cast<std::uint8_t>(machine >> 8);
    return header;
}

inline std::array<std::uint8_t, 64> dos_header(std::uint32_t pe_offset) {
    std::array<std::uint8_t, 64> header{'M', 'Z'};
    for (int i = 0; i < 4; ++i) header[60 + i] = static_cast<std::uint8_t>(pe_offset >> (8 * i));
    return header;
}

}  // namespace tamsel::java_runtime::executable_headers
