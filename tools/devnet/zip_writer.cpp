/*
 * Builds a ZIP archive in memory from a list of entries. For each entry the loop in zip_bytes
 * appends a local header and the data to one buffer and the matching central directory record to a
 * second, which is joined on after the last entry and closed by the end record. Recorded CRCs,
 * sizes and counts come from the caller's overrides where given and are not checked against the
 * data.
 */
#include "devnet/zip_writer.hpp"

#include <zlib.h>

#include <fstream>
#include <stdexcept>

namespace tamsel::devnet {

namespace {

// Low byte first, as ZIP stores numbers: 0x0314 goes out as 14 03. Bits above the lowest 16 are
// dropped.
void put16(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

void put32(std::string& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

std::string raw_deflate(const std::string& data) {
    z_stream stream{};
    // Negative window bits make zlib leave out its own header and trailer, since ZIP expects a
    // bare deflate stream.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    // The bound is asked for after initialisation, so it fits these settings and one Z_FINISH call
    // can complete the stream.
    std::string out(deflateBound(&stream, data.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    // The length must be read and the stream released before the check below, which may throw.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) throw std::runtime_error("deflate failed");
    return out;
}

}  // namespace

ZipEntry zip_file_entry(std::string name, std::string data, std::uint32_t mode) {
    ZipEntry entry;
    entry.name = std::move(name);
    entry.data = std::move(data);
    // The default mode 0100644 is 0x81A4, giving attributes 0x81A40000.
    entry.external_attributes = mode << 16;
    return entry;
}

ZipEntry zip_folder_entry(std::string name) {
    ZipEntry entry;
    entry.name = std::move(name) + "/";
    // Unix directory mode 040755 in the upper half and the MS-DOS directory bit in the lower give
    // 0x41ED0010.
    entry.external_attributes = (040755u << 16) | 0x10;
    return entry;
}

std::uint32_t zip_crc32(const std::string& data) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string zip_bytes(const std::vector<ZipEntry>& entries,
                      std::optional<std::uint16_t> entry_count) {
    std::string out;
    std::string directory;
    for (const auto& entry : entries) {
        // Taken before anything is appended, so it points at this entry's local header.
        const auto offset = static_cast<std::uint32_t>(out.size());
        const std::string stored = entry.method == 8 ? raw_deflate(entry.data) : entry.data;
        // The CRC covers the uncompressed content, even for a deflated entry.
        const std::uint32_t crc = entry.crc.value_or(zip_crc32(entry.data));
        const std::uint32_t size =
            entry.size.value_or(static_cast<std::uint32_t>(entry.data.size()));
        const std::uint32_t compressed =
            entry.compressed_size.value_or(static_cast<std::uint32_t>(stored.size()));
        const auto name_size = static_cast<std::uint32_t>(entry.name.size());
        // A fixed time (1980-01-01 00:00) keeps archives byte-identical between runs.
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, entry.flags);
        put16(out, entry.method);
        put16(out, 0);
        // Month 1 shifted left by 5, plus day 1, is 0x21; the year bits count from 1980 and stay
        // 0.
        put16(out, 0x21);
        put32(out, crc);
        put32(out, compressed);
        put32(out, size);
        put16(out, name_size);
        put16(out, 0);
        out += entry.name;
        out += stored;

        put32(directory, 0x02014b50);
        put16(directory, entry.version_made_by);
        put16(directory, 20);
        put16(directory, entry.flags);
        put16(directory, entry.method);
        put16(directory, 0);
        put16(directory, 0x21);
        put32(directory, crc);
        put32(directory, compressed);
        put32(directory, size);
        put16(directory, name_size);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, entry.external_attributes);
        put32(directory, offset);
        directory += entry.name;
    }
    // Must be read before the directory is appended, while the buffer's size is still where the
    // directory starts.
    const auto directory_offset = static_cast<std::uint32_t>(out.size());
    out += directory;
    // An override changes only the two count fields; the directory still holds a record for every
    // entry.
    const std::uint16_t count = entry_count.value_or(static_cast<std::uint16_t>(entries.size()));
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, count);
    put16(out, count);
    put32(out, static_cast<std::uint32_t>(directory.size()));
    put32(out, directory_offset);
    put16(out, 0);
    return out;
}

void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries,
               std::optional<std::uint16_t> entry_count) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << zip_bytes(entries, entry_count);
    if (!file) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace tamsel::devnet
