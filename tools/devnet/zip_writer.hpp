// Raw ZIP archives, byte by byte: any name bytes, method, flags, attributes and CRC, and recorded
// sizes or entry counts that need not be true, so a reader's refusals and limits can be reached at
// their boundaries without large files. The stand-in network builds its runtime archive with it
// too.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tamsel::devnet {

struct ZipEntry {
    // The name exactly as stored (no encoding flag is set unless `flags` says so).
    std::string name;
    // The entry's content before compression.
    std::string data;
    // 0 stores the data, 8 deflates it; any other number is recorded with the data stored as it
    // is.
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    // Made by Unix (3) with version 2.0, so the upper half of the attributes is a Unix mode.
    std::uint16_t version_made_by = 0x0314;
    std::uint32_t external_attributes = 0100644u << 16;
    // What the headers record instead of the true values.
    std::optional<std::uint32_t> crc;
    std::optional<std::uint32_t> size;
    std::optional<std::uint32_t> compressed_size;
};

// A regular file and a folder ("name/") with Unix modes.
ZipEntry zip_file_entry(std::string name, std::string data, std::uint32_t mode = 0100644);
ZipEntry zip_folder_entry(std::string name);

// The CRC-32 that ZIP records for `data`.
std::uint32_t zip_crc32(const std::string& data);

// Local headers with the data, the central directory and its end record. `entry_count` replaces
// the count the end record states.
std::string zip_bytes(const std::vector<ZipEntry>& entries,
                      std::optional<std::uint16_t> entry_count = std::nullopt);

// zip_bytes written to a file (replacing it); throws when it cannot be written (for fixtures).
void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries,
               std::optional<std::uint16_t> entry_count = std::nullopt);

}  // namespace tamsel::devnet
