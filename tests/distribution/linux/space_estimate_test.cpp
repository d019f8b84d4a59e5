// The space estimate against links and FIFOs at a client path, made with Linux's own calls.
#include "distribution/space_estimate.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/sha256.hpp"
#include "support/bounded_wait.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::distribution {
namespace {

using manifest::ClientManifest;
using manifest::FileCategory;
using manifest::ManifestFile;
using testing::TempDir;
namespace stdfs = std::filesystem;
using Kind = InstallError::Kind;

constexpr std::uint64_t reserve = 268435456;

ManagedLayout layout_in(const TempDir& dir) {
    auto layout = prepare_managed_layout(dir / "game");
    EXPECT_TRUE(layout) << layout.error().to_string();
    return layout ? std::move(*layout) : ManagedLayout{};
}

ManifestFile file_for(std::string path, std::string_view content,
                      FileCategory category = FileCategory::Client) {
    return ManifestFile{
        std::move(path),           content.size(), core::sha256_hex(content).value(),
        "https://origin.example/", category,       false};
}

ClientManifest manifest_of(std::vector<ManifestFile> files) {
    ClientManifest manifest;
    manifest.schema = "tamsel-client-manifest/v1";
    manifest.releaseId = "r1";
    manifest.sequence = 1;
    manifest.files = std::move(files);
    return manifest;
}

// A release of two client files (10 and 20 bytes) and the Java archive (30 bytes).
struct Release {
    std::string config = "0123456789";
    std::string mod = std::string(20, 'm');
    std::string java = std::string(30, 'j');
    ClientManifest manifest = manifest_of({
        file_for("config/options.json", config),
        file_for("java/runtime.zip", java, FileCategory::Java),
        file_for("mods/a.jar", mod),
    });

    void fill_store(const TempDir& dir) const {
        for (const auto* content : {&config, &mod, &java}) {
            dir.write("game/.tamsel/artifacts/" + core::sha256_hex(*content).value(), *content);
        }
    }
    void install(const TempDir& dir) const {
        dir.write("game/config/options.json", config);
        dir.write("game/mods/a.jar", mod);
    }
};

std::uint64_t estimate(const ManagedLayout& layout, const ClientManifest& manifest) {
    const auto required = required_install_space(layout, manifest);
    EXPECT_TRUE(required) << required.error().to_string();
    return required.value_or(0);
}

Kind failure_of(const ManagedLayout& layout, const ClientManifest& manifest) {
    const auto required = required_install_space(layout, manifest);
    EXPECT_FALSE(required);
    return required ? Kind::InvalidState : required.error().kind();
}

TEST(RequiredInstallSpace, ALinkOrFifoAtAClientPathIsRefusedBeforeAnyDownload) {
    struct Case {
        const char* name;
        void (*make)(const TempDir&, const stdfs::path&);
    };
    const Case cases[] = {
        {"link to a file",
         [](const TempDir& dir, const stdfs::path& at) {
             const auto target = dir.write("outside", "0123456789");
             ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0);
         }},
        {"link to a folder",
         [](const TempDir& dir, const stdfs::path& at) {
             stdfs::create_directory(dir / "outside");
             ASSERT_EQ(::symlink((dir / "outside").c_str(), at.c_str()), 0);
         }},
        {"fifo",
         [](const TempDir&, const stdfs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
    };
    const Release release;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto layout = layout_in(dir);
        stdfs::create_directories(dir / "game/config");
        c.make(dir, dir / "game/config/options.json");
        testing::run_bounded(
            [&] { EXPECT_EQ(failure_of(layout, release.manifest), Kind::ReparsePoint); }, c.name);
    }

    // A dangling link cannot be examined: it adds nothing, like an absent file.
    TempDir dir;
    const auto layout = layout_in(dir);
    stdfs::create_directories(dir / "game/config");
    ASSERT_EQ(::symlink((dir / "gone").c_str(), (dir / "game/config/options.json").c_str()), 0);
    EXPECT_EQ(estimate(layout, release.manifest), reserve + 60 + 30);
}

}  // namespace
}  // namespace tamsel::distribution
