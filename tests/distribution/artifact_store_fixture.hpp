// The artifact store's test helpers: digests (the file proofs' own), manifest entries and store
// entries. Shared by the portable suite and the cases made with one system's own calls (linux/).
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <string_view>
#include <utility>

#include "distribution/artifact_store.hpp"
#include "distribution/layout_fixture.hpp"
#include "game_folder/file_proofs_fixture.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::distribution::artifact_store_test {

using game_folder::ManagedLayout;
using game_folder::ProvenFiles;
using game_folder::file_proofs_test::abc_digest;
using game_folder::file_proofs_test::dated_after_change;
using game_folder::file_proofs_test::digest_of;
using layout_test::layout_in;
using manifest::FileCategory;
using manifest::ManifestFile;
using testing::TempDir;
namespace stdfs = std::filesystem;
using Kind = InstallError::Kind;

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
