// The artifact store's test helpers: digests, manifest entries and store entries. Shared by the
// portable suite and the cases made with one system's own calls (linux/).
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <string_view>
#include <utility>

#include "core/sha256.hpp"
#include "distribution/artifact_store.hpp"
#include "distribution/layout_fixture.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::distribution::artifact_store_test {

using layout_test::layout_in;
using manifest::FileCategory;
using manifest::ManifestFile;
using testing::TempDir;
namespace stdfs = std::filesystem;
using Kind = InstallError::Kind;

// FIPS 180-2's first example.
inline constexpr std::string_view abc_digest =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

inline std::string digest_of(std::string_view content) {
    return core::sha256_hex(content).value();
}

inline ManifestFile file_for(std::string path, std::string_view content,
                             FileCategory category = FileCategory::Client) {
    return ManifestFile{std::move(path),           content.size(), digest_of(content),
                        "https://origin.example/", category,       false};
}

inline void put_in_store(const ManagedLayout& layout, std::string_view name,
                         std::string_view content) {
    std::ofstream out(layout.artifacts_dir / name, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    ASSERT_TRUE(out.flush());
}

}  // namespace tamsel::distribution::artifact_store_test
