/*
 * Answers a request path with an inflated file body, its content type and, for HTML, the hash
 * sources its policy needs. serve_asset drives the path: find_asset turns the request into a table
 * entry, decompress_asset inflates that entry under a byte cap, and the type and hashes are then
 * taken from the entry's own key, not from the request. Lookups are binary searches, so they rest
 * on the table being sorted by key. No state is kept between calls, and the key and hash views in
 * a result point into the table's data, which must outlive them.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>

#include "core/ascii.hpp"

namespace tamsel::shell {
namespace {

constexpr std::string_view kIndexKey = "/index.html";

// Gives -1 for a character that is no hexadecimal digit; percent_decode tests for it before
// combining two digits.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%XX" becomes its byte; a "%" without two hexadecimal digits stays as it is, as browsers do.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The bound leaves room for both digits: in "%41" i is 0 and 2 < 3 holds, so 4 * 16 + 1
        // gives 'A', while a final "%4" is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// The extension of the last path segment, without its dot; empty when it has none.
std::string_view extension_of(std::string_view key) {
    const std::size_t slash = key.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    // A dot in first place starts a hidden name, not an extension: ".config" has none, while
    // "app.min.js" gives "js".
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

struct MimeEntry {
    std::string_view extension;
    std::string_view type;
};

constexpr MimeEntry kMimeTypes[] = {
    {"html", "text/html"},        {"htm", "text/html"},       {"css", "text/css"},
    {"js", "text/javascript"},    {"mjs", "text/javascript"}, {"json", "application/json"},
    {"png", "image/png"},         {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},         {"webp", "image/webp"},     {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},      {"woff", "font/woff"},      {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},          {"otf", "font/otf"},        {"txt", "text/plain"},
    {"wasm", "application/wasm"},
};

// Lets a unique_ptr free the decoder on every way out of decompress_asset, exceptions included.
struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

}  // namespace

std::string_view to_string(AssetError error) {
    switch (error) {
        case AssetError::not_found:
            return "the asset table holds no index.html";
        case AssetError::corrupt:
            return "the embedded asset is not a valid Brotli stream";
        case AssetError::too_large:
            return "the embedded asset inflates past the size limit";
        case AssetError::no_memory:
            return "out of memory while inflating an embedded asset";
    }
    return "unknown asset error";
}

const EmbeddedAsset* lookup_asset(const AssetTable& table, std::string_view key) {
    // The search lands on the first key not less than the wanted one, so a missing key gives a
    // neighbour or the end and equality must still be tested.
    const auto it = std::ranges::lower_bound(table.assets, key, {}, &EmbeddedAsset::key);
    return it != table.assets.end() && it->key == key ? &*it : nullptr;
}

const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view request_path) {
    // The scheme handler passes a URL's path; anything from a "?" or "#" on is not part of it.
    request_path = request_path.substr(0, request_path.find_first_of("?#"));
    if (request_path.ends_with('/')) request_path.remove_suffix(1);
    // Decoding comes after the query cut and the slash removal, so an encoded "%3F" or a final
    // "%2F" stays part of the name.
    std::string name = percent_decode(request_path);
    if (name.empty()) {
        name = "index.html";
    } else if (name.front() == '/') {
        name.erase(0, 1);
    }
    // For "/help/" the name is "help", and the keys tried are "/help", "/help.html" and
    // "/help/index.html", in that order.
    const std::string key = "/" + name;
    for (const std::string& candidate : {key, key + ".html", key + "/index.html"}) {
        if (const EmbeddedAsset* asset = lookup_asset(table, candidate)) return asset;
    }
    return lookup_asset(table, kIndexKey);
}

std::string_view mime_type_for(std::string_view key) {
    const std::string_view extension = extension_of(key);
    for (const MimeEntry& entry : kMimeTypes) {
        if (core::ascii_iequals(extension, entry.extension)) return entry.type;
    }
    return "application/octet-stream";
}

bool is_html(std::string_view key) {
    return mime_type_for(key) == "text/html";
}

std::vector<CspHash> csp_hashes_for(const AssetTable& table, std::string_view key) {
    std::vector<CspHash> hashes(table.global_hashes.begin(), table.global_hashes.end());
    const auto page = std::ranges::lower_bound(table.pages, key, {}, &PageCspHashes::key);
    // A key without a page entry is no error; it gets the global hashes alone.
    if (page != table.pages.end() && page->key == key) {
        hashes.insert(hashes.end(), page->hashes.begin(), page->hashes.end());
    }
    return hashes;
}

std::expected<std::vector<unsigned char>, AssetError> decompress_asset(
    std::span<const unsigned char> compressed, std::size_t max_bytes) {
    const std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) return std::unexpected(AssetError::no_memory);

    try {
        std::vector<unsigned char> out;
        const std::uint8_t* next_in = compressed.data();
        std::size_t available_in = compressed.size();
        for (;;) {
            // No output buffer of ours: the decoder keeps at most its window, and we take what it
            // produced piece by piece, so the cap is checked before anything is appended.
            std::size_t available_out = 0;
            const BrotliDecoderResult result = BrotliDecoderDecompressStream(
                decoder.get(), &available_in, &next_in, &available_out, nullptr, nullptr);
            // Output is drained before the result is judged, because a decoder that reports
            // success may still hold bytes. A stream that passes the cap is therefore too_large
            // even when it also ends badly.
            while (BrotliDecoderHasMoreOutput(decoder.get())) {
                std::size_t size = 0;
                const std::uint8_t* piece = BrotliDecoderTakeOutput(decoder.get(), &size);
                // out.size() never exceeds max_bytes, so the subtraction cannot wrap. With a cap
                // of 10 and 8 bytes held, a piece of 3 is refused and a piece of 2 just fits.
                if (size > max_bytes - out.size()) return std::unexpected(AssetError::too_large);
                out.insert(out.end(), piece, piece + size);
            }
            switch (result) {
                case BROTLI_DECODER_RESULT_SUCCESS:
                    if (available_in != 0) return std::unexpected(AssetError::corrupt);
                    return out;
                case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                    // Expected here, as the decoder was offered no output room; the drain above
                    // lets it go on.
                    continue;
                case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // all input given: truncated
                case BROTLI_DECODER_RESULT_ERROR:
                    return std::unexpected(AssetError::corrupt);
            }
            return std::unexpected(AssetError::corrupt);
        }
    } catch (const std::bad_alloc&) {
        return std::unexpected(AssetError::no_memory);
    }
}

std::expected<ServedAsset, AssetError> serve_asset(const AssetTable& table,
                                                   std::string_view request_path,
                                                   std::size_t max_bytes) {
    const EmbeddedAsset* asset = find_asset(table, request_path);
    if (asset == nullptr) return std::unexpected(AssetError::not_found);
    auto body = decompress_asset(asset->compressed, max_bytes);
    if (!body) return std::unexpected(body.error());
    try {
        // The key found decides, not the one asked for: an unknown "/logo.png" that falls back to
        // "/index.html" is served as text/html with that page's hashes.
        ServedAsset served{asset->key, mime_type_for(asset->key), std::move(*body), {}};
        if (is_html(asset->key)) served.csp_hashes = csp_hashes_for(table, asset->key);
        return served;
    } catch (const std::bad_alloc&) {
        return std::unexpected(AssetError::no_memory);
    }
}

}  // namespace tamsel::shell
