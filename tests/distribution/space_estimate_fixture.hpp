// The space estimate's test helpers: a game directory's layout, manifests of given contents and a
// release of three files. Shared by the portable suite and the cases made with one system's own
// calls (linux/).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/sha256.hpp"
#include "distribution/layout_fixture.hpp"
#include "distribution/space_estimate.hpp"
#include "support/held_root.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::distribution::space_estimate_test {

using game_folder::ManagedLayout;

using manifest::ClientManifest;
using manifest::FileCategory;
using manifest::ManifestFile;
using testing::TempDir;
namespace stdfs = std::filesystem;
using Kind = InstallError::Kind;

// 256 * 1024 * 1024 bytes. Every estimate starts from it: a manifest without files needs exactly
// this much.
inline constexpr std::uint64_t reserve = 268435456;

using layout_test::layout_in;

// Size and hash both come from the content, so they agree; tests that need a huge size overwrite
// it afterwards. The values are positional and must follow the field order of ManifestFile.
inline ManifestFile file_for(std::string path, std::string_view content,
                             FileCategory category = FileCategory::Client) {
    return ManifestFile{
        std::move(path),           content.size(), core::sha256_hex(content).value(),
        "https://origin.example/", category,       false};
}

inline ClientManifest manifest_of(std::vector<ManifestFile> files) {
    ClientManifest manifest;
    manifest.schema = "tamsel-client-manifest/v1";
    manifest.releaseId = "r1";
    manifest.sequence = 1;
    manifest.files = std::move(files);
    return manifest;
}

// A release of two client files (10 and 20 bytes) and the Java archive (30 bytes).
struct Release {
    // The three contents must stay declared before the manifest, whose initialiser reads them for
    // sizes and hashes.
    std::string config = "0123456789";
    std::string mod = std::string(20, 'm');
    std::string java = std::string(30, 'j');
    ClientManifest manifest = manifest_of({
        file_for("config/options.json", config),
        file_for("java/runtime.zip", java, FileCategory::Java),
        file_for("mods/a.jar", mod),
    });

    // Each entry is named by the hash of its content, the Java archive included.
    void fill_store(const TempDir& dir) const {
        for (const auto* content : {&config, &mod, &java}) {
            dir.write("game/.tamsel/artifacts/" + core::sha256_hex(*content).value(), *content);
        }
    }
    // Leaves out the Java archive, which is downloaded to the store but never copied to a client
    // path.
    void install(const TempDir& dir) const {
        dir.write("game/config/options.json", config);
        dir.write("game/mods/a.jar", mod);
    }
};

inline std::uint64_t estimate(const ManagedLayout& layout, const ClientManifest& manifest) {
    const auto required = required_install_space(testing::held_root(layout.root), layout, manifest);
    EXPECT_TRUE(required) << required.error().to_string();
    // The 0 after a failure cannot pass for a real estimate, as those are never below the reserve.
    return required.value_or(0);
}

inline Kind failure_of(const ManagedLayout& layout, const ClientManifest& manifest) {
    const auto required = required_install_space(testing::held_root(layout.root), layout, manifest);
    EXPECT_FALSE(required);
    // An unexpected success has no error to read, so it yields a kind that the callers do not
    // expect.
    return required ? Kind::InvalidState : required.error().kind();
}

}  // namespace tamsel::distribution::space_estimate_test
