/*
 * Turns a ReleaseShape, which holds counts, sizes and a seed, into a complete signed release whose
 * contents depend on the shape alone. The static functions at the top fill in named shapes.
 * build_release plans a path, a body and an address for each file, sorts the plan by path, hashes
 * the bodies, puts the digests into the addresses and signs the manifest last. Seeded bodies are
 * read piece by piece for hashing, so large releases need little memory. The BuiltRelease it
 * returns then derives its own paths and its descriptor from the manifest's id.
 */
#include "devnet/release_builder.hpp"

#include <algorithm>
#include <cstdio>

#include "build_config.hpp"
#include "core/hex.hpp"
#include "core/json_value.hpp"
#include "core/json_writer.hpp"
#include "core/sha256.hpp"
#include "devnet/manifest_signing.hpp"
#include "devnet/stand_in_runtime.hpp"
#include "devnet/stand_in_studio.hpp"
#include "devnet/zip_writer.hpp"
#include "manifest/manifest_rules.hpp"

namespace tamsel::devnet {
namespace {

// One SplitMix64 step. Adding an odd constant, xor-shifting and multiplying by odd numbers can
// each be undone modulo 2^64, so different inputs always give different outputs; file_seed relies
// on that.
std::uint64_t mix(std::uint64_t value) {
    value += 0x9E3779B97F4A7C15ULL;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ULL;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBULL;
    return value ^ (value >> 31);
}

// The kinds of file, so that two kinds never share a content stream.
enum class Kind : std::uint64_t {
    // The numbers go into file_seed, so moving a kind or inserting one in the middle changes the
    // contents and digests of the kinds after it. A new kind belongs at the end.
    OriginMod = 1,
    ModrinthMod,
    CurseforgeMod,
    Config,
    Asset,
    Large,
    Library,
    Native,
    Compact,
};

// The kind sits in the top byte and the index below it, so under one seed no two files share a
// result while indexes stay below 2^56. The release seed is mixed first: XORed in raw, seed 1 with
// index 0 would equal seed 0 with index 1.
std::uint64_t file_seed(std::uint64_t seed, Kind kind, std::size_t index) {
    return mix(mix(seed) ^ (static_cast<std::uint64_t>(kind) << 56) ^ index);
}

// Draws a size from 1 to twice the mean, so a mean of 1024 gives 1 to 2048 bytes and the average
// stays close to the mean. A mean of 0 gives empty files and also keeps the modulo from dividing
// by zero. The XOR keeps the size apart from the plain mix(seed) that identifier spells out.
std::uint64_t varied_size(std::uint64_t seed, std::uint64_t mean) {
    if (mean == 0) return 0;
    return 1 + mix(seed ^ 0x5A5A5A5A5A5A5A5AULL) % (2 * mean);
}

// The format must hold exactly one size_t conversion, such as %zu or %zx. Results longer than 63
// characters are cut to fit the buffer.
std::string numbered(const char* format, std::size_t number) {
    char text[64];
    std::snprintf(text, sizeof text, format, number);
    return text;
}

// 8 ASCII letters or digits, as Modrinth's identifiers are.
std::string identifier(std::uint64_t seed) {
    static constexpr char alphabet[] =
        "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string out;
    std::uint64_t value = mix(seed);
    // Takes base-62 digits, lowest first: a value of 63 would give "11000000". 62^8 is far below
    // 2^64, so the value has enough range for all eight.
    for (int i = 0; i < 8; ++i) {
        out += alphabet[value % 62];
        value /= 62;
    }
    return out;
}

// Reads the body in pieces of at most 1 MiB, so a 256 MiB file costs one small buffer. A 2.5 MiB
// body is read as 1, 1 and 0.5 MiB. An empty body skips the loop and gets the digest of no bytes.
std::expected<std::string, Error> hash_of(const BodySource& body) {
    core::Sha256 hasher;
    // No larger than the body: a release of many small files would otherwise clear a whole
    // buffer for each.
    std::string buffer(static_cast<std::size_t>(std::min<std::uint64_t>(1 << 20, body.size())),
                       '\0');
    for (std::uint64_t offset = 0; offset < body.size();) {
        const auto piece =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), body.size() - offset));
        body.read(offset, std::span<char>(buffer.data(), piece));
        hasher.update(std::string_view(buffer.data(), piece));
        offset += piece;
    }
    const auto digest = hasher.finish();
    if (!digest) return std::unexpected(Error{"SHA-256 unavailable"});
    return core::hex_encode(*digest);
}

// Whether `origin` is "https://<apex or a subdomain of it>/".
bool is_stand_in_origin(std::string_view origin) {
    if (!origin.starts_with("https://") || !origin.ends_with('/')) return false;
    const std::string_view host = origin.substr(8, origin.size() - 9);
    // Refuses a port, user name, path, query or fragment, leaving a bare host name to compare.
    if (host.empty() || host.find_first_of(":/?#@") != std::string_view::npos) return false;
    const std::string_view apex = build::apex_domain;
    // The dot is required, so with an apex of a.test the host cdn.a.test passes but data.test does
    // not. The size test comes before the index, which would otherwise wrap for a short host, and
    // it also refuses ".a.test", where nothing stands before the dot.
    return host == apex || (host.size() > apex.size() + 1 && host.ends_with(apex) &&
                            host[host.size() - apex.size() - 1] == '.');
}

}  // namespace

// Having library files is what makes build_release add a launch descriptor, and the native files
// with it.
ReleaseShape ReleaseShape::demo() {
    ReleaseShape shape;
    shape.library_files = 6;
    shape.library_bytes = 96 * 1024;
    shape.native_files = 2;
    shape.studio_archive = true;
    return shape;
}

ReleaseShape ReleaseShape::sized(std::size_t files, std::uint64_t bytes) {
    ReleaseShape shape;
    // Six is the smallest count that splits without going below zero: the runtime, one mod of each
    // source, one config file and one asset.
    files = std::max<std::size_t>(files, 6);
    const std::size_t others = files - 1;  // the runtime archive is one
    const std::size_t mods = std::max<std::size_t>(3, others / 20);
    // The origin takes what the division by three leaves over. For 1000 files, 999 remain beside
    // the runtime: 49 mods split 17, 16 and 16, then 95 config files and 855 assets.
    shape.origin_mods = mods - 2 * (mods / 3);
    shape.modrinth_mods = mods / 3;
    shape.curseforge_mods = mods / 3;
    shape.config_files = std::max<std::size_t>(1, (others - mods) / 10);
    shape.asset_files = others - mods - shape.config_files;
    // Mods are eight times an asset's size on average, as in a real build.
    const std::uint64_t units = 8 * mods + (others - mods);
    // Rounds down, so fewer bytes than units gives a mean of 0 and empty files. For 1000 files and
    // 4,096,000 bytes there are 1342 units, which makes 3052 bytes per small file and 24,416 per
    // mod. These are means for varied_size, so the real total only comes near the request, and the
    // runtime archive comes on top.
    shape.small_file_bytes = bytes / std::max<std::uint64_t>(units, 1);
    shape.mod_bytes = 8 * shape.small_file_bytes;
    return shape;
}

ReleaseShape ReleaseShape::bench() {
    ReleaseShape shape = small_files_bench();
    // Starts from the small files, so the id has to be replaced: manifest paths are built from it,
    // and both shapes would otherwise claim the same ones.
    shape.release_id = "bench-1";
    shape.large_files = 4;
    shape.large_file_bytes = 256ULL << 20;
    return shape;
}

ReleaseShape ReleaseShape::small_files_bench() {
    ReleaseShape shape = sized(1000, 1000ULL * 4096);
    shape.release_id = "bench-small-1";
    return shape;
}

ReleaseShape ReleaseShape::scale_bench(std::uint64_t seed) {
    ReleaseShape shape;
    shape.seed = seed;
    shape.release_id = "bench-scale-" + std::to_string(seed);
    // build_release refuses sequence 0, so seed 0 uses 1. Seeds 0 and 1 therefore share a sequence
    // but not an id.
    shape.sequence = seed == 0 ? 1 : seed;
    shape.origin_mods = shape.modrinth_mods = shape.curseforge_mods = 0;
    shape.config_files = shape.asset_files = 0;
    // Leaves one place under the manifest's file limit for the runtime archive.
    shape.compact_files = manifest::max_manifest_files - 1;
    shape.small_file_bytes = 1024;
    shape.form = manifest::RecordForm::Array;
    return shape;
}

namespace {

// `count` files of exactly `bytes` each, and the runtime archive.
ReleaseShape large_files_only(std::string release_id, std::size_t count, std::uint64_t bytes) {
    ReleaseShape shape;
    shape.release_id = std::move(release_id);
    shape.origin_mods = shape.modrinth_mods = shape.curseforge_mods = 0;
    shape.config_files = shape.asset_files = 0;
    shape.large_files = count;
    shape.large_file_bytes = bytes;
    return shape;
}

}  // namespace

ReleaseShape ReleaseShape::large_files_bench() {
    return large_files_only("bench-large-1", 4, 256ULL << 20);
}

ReleaseShape ReleaseShape::medium_files_bench() {
    return large_files_only("bench-medium-1", 100, 10ULL << 20);
}

ReleaseShape ReleaseShape::launch_bench() {
    ReleaseShape shape = demo();
    shape.release_id = "launch-bench-1";
    // Replaces the demo's six libraries. The mean works out at 2,621,440 bytes, so a single
    // library can be anything from 1 byte to 5 MiB.
    shape.library_files = 120;
    // varied_size draws 1 to twice the mean: about 300 MiB in all.
    shape.library_bytes = (300ULL << 20) / 120;
    return shape;
}

// Has no host, so descriptor_json can put the apex in front of it. Release bench-1 gives
// /releases/bench-1/manifest.json.
std::string BuiltRelease::manifest_path() const {
    return "/releases/" + manifest.releaseId + "/manifest.json";
}

std::string BuiltRelease::signature_path() const {
    return "/releases/" + manifest.releaseId + "/manifest.sig.json";
}

// The manifest and its signature are addressed on the apex, while artifactOrigin names the origin
// the shape chose for the files.
std::string BuiltRelease::descriptor_json() const {
    const std::string base = "https://" + std::string(build::apex_domain);
    core::JsonObject descriptor = {
        {"schema", "tamsel-release-descriptor/v1"},
        {"channel", manifest::to_string(manifest.channel)},
        {"releaseId", manifest.releaseId},
        {"sequence", manifest.sequence},
        {"manifestUrl", base + manifest_path()},
        {"signatureUrl", base + signature_path()},
        {"artifactOrigin", artifact_origin},
    };
    auto text = core::write_json_compact(core::JsonValue(std::move(descriptor)));
    // An empty string means the JSON could not be written; no error comes with it.
    return text ? std::move(*text) : std::string();
}

// Both lists keep the caller's order, and their entries are the same relative paths the manifest
// uses.
std::string launch_descriptor_json(const std::vector<std::string>& classpath,
                                   const std::vector<std::string>& natives) {
    core::JsonArray classpath_values(classpath.begin(), classpath.end());
    core::JsonArray native_values(natives.begin(), natives.end());
    core::JsonObject descriptor = {
        {"schema", "tamsel-fabric-launch/v1"},
        {"minecraftVersion", "1.21.1"},
        {"fabricLoaderVersion", "0.16.5"},
        {"mainClass", "net.fabricmc.loader.impl.launch.knot.KnotClient"},
        {"assetIndex", "17"},
        {"classpath", std::move(classpath_values)},
        {"natives", std::move(native_values)},
    };
    auto text = core::write_json_compact(core::JsonValue(std::move(descriptor)));
    return text ? std::move(*text) : std::string();
}

std::string stand_in_java_runtime_zip() {
    const std::string top(stand_in_runtime_top_folder);
    std::string notice = "The stand-in network's test runtime.\n";
    // The top folder's name ends in a slash, which is cut for its own entry because folder entries
    // are named without one here. Mode 0100755 marks a regular file with execute permission for
    // everyone, which the java program needs in order to run once unpacked.
    return zip_bytes({
        zip_folder_entry(top.substr(0, top.size() - 1)),
        zip_folder_entry(top + "bin"),
        zip_file_entry(top + "bin/java", std::string(stand_in_java_program()), 0100755),
        zip_folder_entry(top + "lib"),
        zip_folder_entry(top + "lib/server"),
        zip_file_entry(top + "lib/server/libjvm.so", std::string(stand_in_jvm_library()), 0100755),
        zip_folder_entry(top + "legal"),
        zip_file_entry(top + "legal/NOTICE", std::move(notice)),
        zip_file_entry(top + "release", std::string(stand_in_runtime_release)),
    });
}

// Fails on a bad id, sequence or origin before any body is made, and later if hashing or writing
// the manifest fails. No partial release is returned.
std::expected<BuiltRelease, Error> build_release(const ReleaseShape& shape) {
    if (!manifest::is_valid_release_id(shape.release_id)) {
        return std::unexpected(Error{"not a release id: " + shape.release_id});
    }
    if (shape.sequence == 0) return std::unexpected(Error{"a release's sequence is never 0"});
    if (!is_stand_in_origin(shape.artifact_origin)) {
        return std::unexpected(Error{"the artifact origin must be https://<" +
                                     std::string(build::apex_domain) + " or a subdomain>/, not " +
                                     shape.artifact_origin});
    }
    struct Planned {
        std::string path;
        std::shared_ptr<const BodySource> body;
        // The address with "{sha256}" standing for the digest.
        std::string url;
        manifest::FileCategory category = manifest::FileCategory::Client;
    };
    std::vector<Planned> planned;
    // The digest is unknown until the body has been hashed, so the address carries a placeholder
    // that the last loop fills in.
    const std::string content_addressed = shape.artifact_origin + "sha256/{sha256}";
    // Calls name exactly once per index, in rising order; the library and native names below
    // depend on that, because they also record themselves in a list.
    const auto add = [&](Kind kind, std::size_t count, std::uint64_t mean, auto name, auto url) {
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint64_t seed = file_seed(shape.seed, kind, i);
            planned.push_back(
                {name(i), seeded_body(seed, varied_size(seed, mean)), url(i, seed), {}});
        }
    };
    const auto origin_url = [&](std::size_t, std::uint64_t) { return content_addressed; };
    add(
        Kind::OriginMod, shape.origin_mods, shape.mod_bytes,
        [](std::size_t i) { return numbered("mods/origin-mod-%04zu.jar", i); }, origin_url);
    // These addresses hold no placeholder. The two identifiers come from neighbouring seeds, so
    // they differ from each other yet stay the same from build to build.
    add(
        Kind::ModrinthMod, shape.modrinth_mods, shape.mod_bytes,
        [](std::size_t i) { return numbered("mods/modrinth-mod-%04zu.jar", i); },
        [](std::size_t i, std::uint64_t seed) {
            return std::string(manifest::modrinth_cdn_origin) + "data/" + identifier(seed) +
                   "/versions/" + identifier(seed + 1) + "/" +
                   numbered("modrinth-mod-%04zu.jar", i);
        });
    add(
        Kind::CurseforgeMod, shape.curseforge_mods, shape.mod_bytes,
        [](std::size_t i) { return numbered("mods/curseforge-mod-%04zu.jar", i); },
        [](std::size_t i, std::uint64_t) {
            // Splits the index into a group and a padded remainder: 1234 gives files/1001/234/ and
            // 7 gives files/1000/007/.
            return std::string(manifest::curseforge_cdn_origin) + "files/" +
                   std::to_string(1000 + i / 1000) + "/" + numbered("%03zu", i % 1000) + "/" +
                   numbered("curseforge-mod-%04zu.jar", i);
        });
    add(
        Kind::Config, shape.config_files, shape.small_file_bytes,
        [](std::size_t i) { return numbered("config/demo-%04zu.toml", i); }, origin_url);
    add(
        Kind::Asset, shape.asset_files, shape.small_file_bytes,
        [](std::size_t i) {
            // Spreads the assets over at most 256 folders. Index 300 becomes
            // assets/objects/2c/asset-000300.bin.
            return numbered("assets/objects/%02zx/", i % 256) + numbered("asset-%06zu.bin", i);
        },
        origin_url);
    add(
        Kind::Compact, shape.compact_files, shape.small_file_bytes,
        [](std::size_t i) { return numbered("a/%02zx/", i % 256) + numbered("%06zu", i); },
        [](std::size_t i, std::uint64_t) {
            return std::string(manifest::curseforge_cdn_origin) + "files/" +
                   std::to_string(1000 + i / 1000) + "/" + numbered("%03zu", i % 1000) + "/a";
        });
    // Bypasses add, which would vary the size: large files have exactly large_file_bytes.
    for (std::size_t i = 0; i < shape.large_files; ++i) {
        planned.push_back(
            {numbered("assets/packs/large-%02zu.bin", i),
             seeded_body(file_seed(shape.seed, Kind::Large, i), shape.large_file_bytes),
             content_addressed,
             {}});
    }
    // The one file that sized and scale_bench leave room for in their counts.
    if (shape.java_runtime) {
        planned.push_back({std::string(java_runtime_path), bytes_body(stand_in_java_runtime_zip()),
                           content_addressed, manifest::FileCategory::Java});
    }
    if (shape.studio_archive) {
        planned.push_back({std::string(studio_archive_path),
                           bytes_body(stand_in_studio_archive()),
                           content_addressed,
                           {}});
    }
    // Without library files the native count is ignored and no descriptor is written.
    if (shape.library_files > 0) {
        std::vector<std::string> classpath;
        std::vector<std::string> natives;
        add(
            Kind::Library, shape.library_files, shape.library_bytes,
            [&](std::size_t i) {
                // emplace_back returns the stored name, and the lambda returns a copy of it, so
                // the class path and the planned file cannot disagree.
                return classpath.emplace_back(numbered("libraries/demo-library-%04zu.jar", i));
            },
            origin_url);
        add(
            Kind::Native, shape.native_files, shape.small_file_bytes,
            [&](std::size_t i) {
                return natives.emplace_back(numbered("natives/libdemo-native-%02zu.so", i));
            },
            origin_url);
        // Must follow both add calls, which fill the two lists. The descriptor is itself a file of
        // the release, hashed and listed like the others.
        planned.push_back({std::string(launch_descriptor_path),
                           bytes_body(launch_descriptor_json(classpath, natives)),
                           content_addressed,
                           {}});
    }
    // Every path is lower-case, so their byte order is the manifest's order.
    std::sort(planned.begin(), planned.end(),
              [](const Planned& a, const Planned& b) { return a.path < b.path; });

    BuiltRelease release;
    release.artifact_origin = shape.artifact_origin;
    release.manifest = manifest_header(shape.release_id, shape.sequence);
    release.manifest.channel = shape.channel;
    for (auto& file : planned) {
        // Generates and reads the whole body, so build time grows with the release's bytes: the
        // bench-large shape hashes 1 GiB here.
        auto digest = hash_of(*file.body);
        if (!digest) return std::unexpected(digest.error());
        std::string url = file.url;
        if (const auto at = url.find("{sha256}"); at != std::string::npos) {
            // 8 is the length of "{sha256}". The digest is copied in here, before it is moved into
            // the entry below.
            url.replace(at, 8, *digest);
        }
        manifest::ManifestFile entry{
            .path = std::move(file.path),
            .size = file.body->size(),
            .sha256 = std::move(*digest),
            .url = std::move(url),
            .category = file.category,
            .executable = false,
        };
        release.total_bytes += entry.size;
        // Copied first, then moved into files, so both lists hold the same entries at the same
        // indexes.
        release.manifest.files.push_back(entry);
        release.files.push_back({std::move(entry), std::move(file.body)});
    }
    // Runs once every entry is in place. The stored bytes come from this call, so a later change
    // to release.manifest would not reach them or the envelope.
    auto documents = sign_manifest(release.manifest, ManifestSigner(), shape.form);
    if (documents.manifest.empty()) return std::unexpected(Error{"cannot write the manifest"});
    release.manifest_bytes = std::move(documents.manifest);
    release.envelope_bytes = std::move(documents.envelope);
    return release;
}

}  // namespace tamsel::devnet
