// Manifest verification benchmark: the launcher's one gate for a release's documents
// (manifest::verify_client_manifest, which distribution's fetch_current_release calls) against a
// plain parse of the same bytes by the JSON library alone, on signed manifests made in memory as
// the stand-in network makes them.
//
//   20,000 entries   a release of the release builder (ReleaseShape::sized), in the object form
//                    it serves;
//   200,000 entries  the most files a manifest may list. Entries like the builder's (about 270
//                    bytes each) would make a manifest of 50 MB, far beyond the 32 MiB a manifest
//                    may have, so this one is as small as the rules let it be: the array form,
//                    and short paths on the CurseForge CDN's address form (about 156 bytes an
//                    entry, 30 MiB in all).
//
// Each side runs `repeats` times, the two interleaved, and the best time of each counts. Target:
// verification <= 3 x json::parse. A ratio over its target is reported, not failed.
//
// Memory: the largest heap each side holds while it runs (every operator new of the program is
// counted, by the bytes asked for), above what was held before it started, and what the verified
// manifest keeps once it is returned; reported an entry and against json::parse's own tree, with
// no target (the installation's peak memory an entry is bench/install's scale shape).
//
// usage: manifest-verification-bench [REPEATS]   (default 5)
// With TAMSEL_BENCH_RESULTS set, one JSON line per measurement is appended to that file.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "devnet/manifest_signing.hpp"
#include "devnet/release_builder.hpp"
#include "manifest/manifest_rules.hpp"
#include "manifest/manifest_verifier.hpp"
#include "net/url.hpp"

// The heap in use, counted at every operator new and delete of the program: each block carries its
// size in a header of its own, kept at the alignment new promises.
namespace heap {

constexpr std::size_t header = alignof(std::max_align_t);
std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};

void* allocate(std::size_t size) {
    void* block = std::malloc(size + header);
    if (block == nullptr) throw std::bad_alloc();
    *static_cast<std::size_t*>(block) = size;
    const std::size_t now = live.fetch_add(size, std::memory_order_relaxed) + size;
    std::size_t seen = peak.load(std::memory_order_relaxed);
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
    return static_cast<char*>(block) + header;
}

void release(void* pointer) noexcept {
    if (pointer == nullptr) return;
    void* block = static_cast<char*>(pointer) - header;
    live.fetch_sub(*static_cast<std::size_t*>(block), std::memory_order_relaxed);
    std::free(block);
}

// The heap's largest size while `run` ran, above what was in use when it started, and what it
// left in use at its end (above the same start).
struct Use {
    std::size_t peak = 0;
    std::size_t kept = 0;
};

Use use_of(const std::function<void()>& run) {
    const std::size_t before = live.load();
    peak.store(before);
    run();
    return Use{peak.load() - before, live.load() - before};
}

}  // namespace heap

void* operator new(std::size_t size) {
    return heap::allocate(size);
}
void* operator new[](std::size_t size) {
    return heap::allocate(size);
}
void operator delete(void* pointer) noexcept {
    heap::release(pointer);
}
void operator delete[](void* pointer) noexcept {
    heap::release(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
    heap::release(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
    heap::release(pointer);
}

namespace {

using namespace tamsel;
using Clock = std::chrono::steady_clock;

constexpr double target = 3.0;

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "manifest-verification-bench: %s\n", message.c_str());
    std::exit(1);
}

devnet::SignedManifest builder_release(std::size_t files) {
    // Files of a few dozen bytes: their contents do not reach the manifest, only their digests.
    auto release = devnet::build_release(devnet::ReleaseShape::sized(files, files * 64));
    if (!release) fail(release.error().message);
    if (release->manifest.files.size() != files) fail("the builder made another number of files");
    return {std::move(release->manifest_bytes), std::move(release->envelope_bytes)};
}

devnet::SignedManifest compact_release(std::size_t files) {
    auto manifest = devnet::manifest_header("bench-manifest-1");
    manifest.files.reserve(files);
    for (std::size_t i = 0; i < files; ++i) {
        char path[32];
        std::snprintf(path, sizeof path, "m/%06zu", i);
        // A digest-like value of the entry's number; the verifier checks its form, not a file.
        char digest[65];
        for (int part = 0; part < 4; ++part) {
            std::snprintf(digest + 16 * part, 17, "%016llx",
                          static_cast<unsigned long long>((i + 1) * 0x9E3779B97F4A7C15ULL *
                                                          static_cast<unsigned>(part + 1)));
        }
        manifest.files.push_back({
            .path = path,
            .size = 10'000 + i % 90'000,
            .sha256 = digest,
            .url = std::string(manifest::curseforge_cdn_origin) + "files/1000/" +
                   std::to_string(100 + i % 900) + "/a.jar",
            .category = manifest::FileCategory::Client,
            .executable = false,
        });
    }
    auto signed_manifest =
        devnet::sign_manifest(manifest, devnet::ManifestSigner(), manifest::RecordForm::Array);
    if (signed_manifest.manifest.empty()) fail("cannot write the compact manifest");
    return signed_manifest;
}

// A SAX handler that takes every event and keeps nothing: the parser's own cost alone.
struct NullHandler : nlohmann::json_sax<nlohmann::json> {
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }
};

double seconds_of(const std::function<void()>& run) {
    const auto started = Clock::now();
    run();
    return std::chrono::duration<double>(Clock::now() - started).count();
}

// With no target given, the line is reported without one.
void record(const std::string& name, double ratio, const std::string& detail,
            std::optional<double> line_target = target) {
    const char* path = std::getenv("TAMSEL_BENCH_RESULTS");
    if (path == nullptr || *path == '\0') return;
    FILE* out = std::fopen(path, "a");
    if (out == nullptr) fail(std::string("cannot append to ") + path);
    const nlohmann::json line = {{"name", name},
                                 {"ratio", ratio},
                                 {"target", line_target ? nlohmann::json(*line_target) : nullptr},
                                 {"detail", detail}};
    std::fprintf(out, "%s\n", line.dump().c_str());
    std::fclose(out);
}

void measure(const std::string& name, const std::string& form,
             const devnet::SignedManifest& documents, int repeats) {
    const std::string label = name + " (" + form + ")";
    const auto origin = net::parse_url(devnet::default_artifact_origin);
    if (!origin) fail("the artifact origin does not parse");
    const auto origins = manifest::allowed_artifact_origins(*origin);
    const auto keys = devnet::ManifestSigner().trusted_keys();
    const std::string& bytes = documents.manifest;

    double verify_best = 1e9;
    double parse_best = 1e9;
    double sax_best = 1e9;
    std::size_t entries = 0;
    for (int round = 0; round < repeats; ++round) {
        verify_best = std::min(verify_best, seconds_of([&] {
                                   auto verified = manifest::verify_client_manifest(
                                       bytes, documents.envelope, keys, origins, 1);
                                   if (!verified) {
                                       fail(label + ": verification failed: " +
                                            std::string(manifest::to_string(verified.error())));
                                   }
                                   entries = verified->files.size();
                               }));
        parse_best = std::min(parse_best, seconds_of([&] {
                                  const auto tree = nlohmann::json::parse(bytes);
                                  if (tree.is_null()) fail(label + ": nothing parsed");
                              }));
        sax_best = std::min(sax_best, seconds_of([&] {
                                NullHandler handler;
                                if (!nlohmann::json::sax_parse(bytes, &handler)) {
                                    fail(label + ": the SAX parse failed");
                                }
                            }));
    }
    const double ratio = verify_best / parse_best;
    std::printf("%s: %zu entries, %.1f MiB\n", label.c_str(), entries,
                static_cast<double>(bytes.size()) / (1 << 20));
    std::printf("  verify_client_manifest   %8.3f s\n", verify_best);
    std::printf("  json::parse              %8.3f s\n", parse_best);
    std::printf("  for reference: SAX parse with a do-nothing handler %.3f s (%.2fx of it)\n",
                sax_best, verify_best / sax_best);
    std::printf("  verification / json::parse %6.2fx  (target <= %.0fx: %s)\n", ratio, target,
                ratio <= target ? "within target" : "OVER TARGET");
    std::fflush(stdout);
    char detail[160];
    std::snprintf(detail, sizeof detail, "%.3f s against %.3f s (SAX alone %.3f s)", verify_best,
                  parse_best, sax_best);
    record("manifest verification, " + name, ratio, detail);

    // Memory, outside the timed runs: the verified manifest is kept until the figure is read.
    std::optional<manifest::ClientManifest> kept;
    const auto verifying = heap::use_of([&] {
        auto verified =
            manifest::verify_client_manifest(bytes, documents.envelope, keys, origins, 1);
        if (!verified) fail(label + ": verification failed");
        kept = std::move(*verified);
    });
    kept.reset();
    const auto parsing = heap::use_of([&] {
        const auto tree = nlohmann::json::parse(bytes);
        if (tree.is_null()) fail(label + ": nothing parsed");
    });
    const auto per_entry = [entries](std::size_t bytes_used) {
        return static_cast<double>(bytes_used) /
               static_cast<double>(std::max<std::size_t>(entries, 1));
    };
    const double memory_ratio = static_cast<double>(verifying.peak) /
                                static_cast<double>(std::max<std::size_t>(parsing.peak, 1));
    std::printf(
        "  peak heap: verify_client_manifest %.0f bytes an entry (its manifest keeps %.0f), "
        "json::parse %.0f (%.2fx of it); the document's own %.0f bytes an entry not "
        "counted\n",
        per_entry(verifying.peak), per_entry(verifying.kept), per_entry(parsing.peak), memory_ratio,
        per_entry(bytes.size()));
    std::fflush(stdout);
    std::snprintf(detail, sizeof detail,
                  "%.0f bytes an entry at the peak, %.0f kept, against json::parse's %.0f",
                  per_entry(verifying.peak), per_entry(verifying.kept), per_entry(parsing.peak));
    record("manifest verification peak heap, " + name + " / json::parse's", memory_ratio, detail,
           std::nullopt);
}

}  // namespace

int main(int argc, char** argv) {
    int repeats = 5;
    if (argc > 1) {
        repeats = std::atoi(argv[1]);
        if (repeats < 1) fail("REPEATS is a whole number of at least 1");
    }
    std::printf("best of %d, the two sides interleaved\n", repeats);
    measure("20,000 entries", "the release builder's, object form", builder_release(20'000),
            repeats);
    measure("200,000 entries", "compact, array form", compact_release(manifest::max_manifest_files),
            repeats);
    return 0;
}
