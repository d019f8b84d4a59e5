// Demo releases of the game build for the stand-in network, of any shape, from a seed: the files'
// contents are a deterministic stream of the seed (body_source.hpp), hashed once here and made
// again on the fly whenever a file is served, so a large release costs neither disk nor memory.
// The manifest is canonical JSON signed with the stand-in manifest key (manifest_signing.hpp).
//
// A release holds, sorted as the manifest requires: mods on the artifact origin (content
// addressed), on the Modrinth CDN and on the CurseForge media CDN (their path forms), config
// files, assets, optional large files, the stand-in Java runtime archive "java/runtime.zip", and
// in the demo shapes the game's launch files and the stand-in Note Block Studio archive
// "tools/noteblockstudio.zip".
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "devnet/body_source.hpp"
#include "devnet/error.hpp"
#include "manifest/client_manifest.hpp"

namespace tamsel::devnet {

// Where a release's documents and content-addressed files lie by default: the API origin.
inline constexpr std::string_view default_artifact_origin = "https://localhost/";

struct ReleaseShape {
    std::uint64_t seed = 1;
    std::string release_id = "demo-1";
    std::uint64_t sequence = 1;
    manifest::ReleaseChannel channel = manifest::ReleaseChannel::Beta;
    // "https://<host>/": the descriptor's artifactOrigin and the origin of content-addressed
    // files; the host must be the apex domain or one of its subdomains.
    std::string artifact_origin = std::string(default_artifact_origin);
    std::size_t origin_mods = 6;
    std::size_t modrinth_mods = 4;
    std::size_t curseforge_mods = 4;
    std::size_t config_files = 20;
    std::size_t asset_files = 260;
    // Sizes vary from 1 byte to twice these means; mods take `mod_bytes`, config and assets
    // `small_file_bytes`.
    std::uint64_t mod_bytes = 64 * 1024;
    std::uint64_t small_file_bytes = 8 * 1024;
    std::size_t large_files = 0;
    std::uint64_t large_file_bytes = 0;  // each, exactly
    bool java_runtime = true;
    // The stand-in Note Block Studio archive (stand_in_studio.hpp) as a client file.
    bool studio_archive = false;
    // The game's own files: "tamsel-launch.json" naming `library_files` class-path files
    // ("libraries/...", `library_bytes` on average) and `native_files` native libraries
    // ("natives/..."). None of the three when `library_files` is 0.
    std::size_t library_files = 0;
    std::uint64_t library_bytes = 0;
    std::size_t native_files = 0;
    // Files of `small_file_bytes` on average at the CurseForge media CDN's path form, the
    // shortest address a manifest entry can carry ("a/<xx>/<nnnnnn>", in no folder of the game).
    std::size_t compact_files = 0;
    // The form the manifest and its entries are written in: the array form leaves out every
    // member name, so the largest releases stay within the manifest's size limit.
    manifest::RecordForm form = manifest::RecordForm::Object;

    // The default demo release: about 300 files, a few megabytes, with a launch descriptor and
    // the studio archive.
    static ReleaseShape demo();
    // `files` files (at least 6, the runtime archive among them) of about `bytes` in all.
    static ReleaseShape sized(std::size_t files, std::uint64_t bytes);
    // The benchmark's release: 1,000 small files and 4 large ones of 256 MiB.
    static ReleaseShape bench();
    // Its two halves, each a release of its own: the 1,000 small files (about 4 MB in all), and
    // 4 files of 256 MiB. Both carry the runtime archive besides.
    static ReleaseShape small_files_bench();
    static ReleaseShape large_files_bench();
    // 100 files of 10 MiB and the runtime archive: the release a throttled server serves in the
    // installation benchmark.
    static ReleaseShape medium_files_bench();
    // The launch benchmark's release: the demo release with a class path of 120 files, 300 MiB.
    static ReleaseShape launch_bench();
    // The installation benchmark's scale release: 199,999 small files and the runtime archive,
    // the most entries a manifest may hold, in the array form (about 30 MB of manifest, under the
    // 32 MiB limit). Its id and sequence follow the seed, so a release of another seed is an
    // update of this one to a launcher that installed it.
    static ReleaseShape scale_bench(std::uint64_t seed = 1);
};

struct ReleaseFile {
    manifest::ManifestFile entry;
    std::shared_ptr<const BodySource> body;
};

struct BuiltRelease {
    manifest::ClientManifest manifest;
    // The documents as served.
    std::string manifest_bytes;
    std::string envelope_bytes;
    std::string artifact_origin;
    // In manifest order.
    std::vector<ReleaseFile> files;
    std::uint64_t total_bytes = 0;

    // "/releases/<id>/manifest.json" and "/releases/<id>/manifest.sig.json" on the apex domain.
    std::string manifest_path() const;
    std::string signature_path() const;
    // The release descriptor for this release (compact JSON).
    std::string descriptor_json() const;
};

// The path of the stand-in runtime archive in every release that has one.
inline constexpr std::string_view java_runtime_path = "java/runtime.zip";
// The path of the stand-in Note Block Studio archive in every release that has one.
inline constexpr std::string_view studio_archive_path = "tools/noteblockstudio.zip";
// The path of the launch descriptor in every release that has one.
inline constexpr std::string_view launch_descriptor_path = "tamsel-launch.json";

// The launch descriptor naming these class-path and native files (compact JSON, keys in the
// descriptor's order).
std::string launch_descriptor_json(const std::vector<std::string>& classpath,
                                   const std::vector<std::string>& natives);

// The stand-in runtime's archive, stored entries below one top folder: "bin/java" and
// "lib/server/libjvm.so" (the stand-in programs, executable), "legal" with a notice, and the
// release file of the pinned build. A devnet launcher installs and proves it like the real one.
std::string stand_in_java_runtime_zip();

// Fails when the shape cannot make a valid release (a bad release id, origin or sequence).
std::expected<BuiltRelease, Error> build_release(const ReleaseShape& shape);

}  // namespace tamsel::devnet
