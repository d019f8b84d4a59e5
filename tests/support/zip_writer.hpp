// The raw ZIP writer of the stand-in network, under the names the suites use.
#pragma once

#include "devnet/zip_writer.hpp"

namespace tamsel::testing {

using devnet::write_zip;
using devnet::zip_bytes;
using devnet::zip_crc32;
using devnet::zip_file_entry;
using devnet::zip_folder_entry;
using devnet::ZipEntry;

}  // namespace tamsel::testing
