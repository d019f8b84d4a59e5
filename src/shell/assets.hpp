// The page's files, built into the program: an immutable table of Brotli-compressed files keyed by
// their path below the application's own origin ("/index.html", "/assets/index-<hash>.js"), and
// the Content-Security-Policy hash sources recorded for them when the table was built.
//
// The table is written at build time by the embed-assets tool (tools/embed_assets); the CMake
// function `tamsel_embed_assets` compiles it into a small library that defines one accessor
// function. Everything here is plain views over constant data, so a generated table is
// constant-initialised and can be read from any thread at any time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

namespace tamsel::shell {

struct EmbeddedAsset {
    std::string_view key;                       // "/" then the file's path in the build output
    std::span<const unsigned char> compressed;  // Brotli; the uncompressed length is not stored
};

enum class CspHashKind { script, style };

struct CspHash {
    CspHashKind kind;
    std::string_view source;  // "'sha256-<standard base64 of the digest>'"
};

// The inline scripts and styles of one HTML page.
struct PageCspHashes {
    std::string_view key;  // the page's asset key
    std::span<const CspHash> hashes;
};

// Invariant (the tool guarantees it): `assets` and `pages` are sorted by key, byte by byte, with
// no key twice.
struct AssetTable {
    std::span<const EmbeddedAsset> assets;
    std::span<const CspHash> global_hashes;  // every script file of the build output
    std::span<const PageCspHashes> pages;    // one entry per HTML file, possibly with no hashes
};

// The launcher's own table, built from ui/dist. It is defined by the library that
// `tamsel_embed_assets` generates with its default function name.
const AssetTable& embedded_assets();

// A decompressed asset may be at most this large: a damaged or hostile table cannot make the
// shell allocate without bound.
inline constexpr std::size_t kMaxAssetBytes = std::size_t{64} << 20;

enum class AssetError {
    not_found,  // not even "/index.html" is in the table
    corrupt,    // not a complete, valid Brotli stream (or bytes after its end)
    too_large,  // inflates past the cap
    no_memory,  // the decoder could not be created
};

std::string_view to_string(AssetError error);

// Exact lookup of a key.
const EmbeddedAsset* lookup_asset(const AssetTable& table, std::string_view key);

// The asset that answers a request for `request_path` (the path of a URL on the application's
// origin; a query or fragment is ignored): one trailing "/" removed, percent-decoded; empty means
// "index.html"; then the path itself, the path + ".html", the path + "/index.html", and finally
// "/index.html", so the root and every unknown path show the page. Null only when the table has
// no "/index.html".
const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view request_path);

// The content type a file is served with, chosen by the extension of its key (case-insensitive);
// "application/octet-stream" for one the shell does not know.
std::string_view mime_type_for(std::string_view key);

bool is_html(std::string_view key);

// The hash sources the policy of a page adds: the global hashes, then the page's own.
std::vector<CspHash> csp_hashes_for(const AssetTable& table, std::string_view key);

// Inflates a stored asset in full, refusing anything that would exceed `max_bytes`.
std::expected<std::vector<unsigned char>, AssetError> decompress_asset(
    std::span<const unsigned char> compressed, std::size_t max_bytes = kMaxAssetBytes);

// Everything the custom-scheme handler needs to answer one request.
struct ServedAsset {
    std::string_view key;  // the asset actually served (after the fall-backs)
    std::string_view mime_type;
    std::vector<unsigned char> body;
    std::vector<CspHash> csp_hashes;  // for HTML only; empty otherwise
};

std::expected<ServedAsset, AssetError> serve_asset(const AssetTable& table,
                                                   std::string_view request_path,
                                                   std::size_t max_bytes = kMaxAssetBytes);

}  // namespace tamsel::shell
