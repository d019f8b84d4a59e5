// embed-assets: turns the page's build output into the C++ source of an asset table
// (shell/assets.hpp).
//
//   embed-assets [--function NAME] [--depfile FILE] <dist-folder> <output.cpp>
//
// Every regular file below the folder becomes one entry, keyed "/" + its "/"-separated path and
// compressed with Brotli at its highest quality. Every JavaScript file is hashed into the table's
// global CSP script hashes; every HTML page gets its own list with the hashes of its inline
// scripts and styles. The output depends only on the folder's content: entries are sorted by key
// and nothing about the machine, the time or the folder's location is written. Symbolic links and
// special files are refused rather than followed, so the table holds exactly the build output.
//
// The source defines `const tamsel::shell::AssetTable& tamsel::shell::NAME()` (default
// "embedded_assets"). With --depfile the tool also writes a Make-style dependency file naming every
// file and folder it read, so a build re-runs it when a file changes, appears or disappears.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/ascii.hpp"
#include "core/base64.hpp"
#include "core/sha256.hpp"
#include "core/utf8.hpp"
#include "shell/assets.hpp"

namespace fs = std::filesystem;

namespace {

struct Asset {
    std::string key;
    std::string bytes;
    std::string compressed;
};

struct InlineHash {
    bool style;
    std::string source;
};

struct Page {
    std::string key;
    std::vector<InlineHash> hashes;
};

struct Walk {
    std::vector<Asset> assets;
    std::vector<fs::path> inputs;  // files and folders read, for the dependency file
};

using Failure = std::string;

std::expected<std::string, Failure> read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(path.string() + ": cannot be opened");
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::unexpected(path.string() + ": cannot be read");
    return bytes;
}

std::expected<void, Failure> walk(const fs::path& folder, const std::string& prefix, Walk& out) {
    out.inputs.push_back(folder);
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return std::unexpected(folder.string() + ": " + error.message());
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) return std::unexpected(folder.string() + ": " + error.message());
        const fs::path& path = it->path();
        const std::string name = path.filename().string();
        if (!tamsel::core::is_valid_utf8(name)) {
            return std::unexpected(path.string() + ": the name is not UTF-8");
        }
        const fs::file_status status = fs::symlink_status(path, error);
        if (error) return std::unexpected(path.string() + ": " + error.message());
        const std::string key = prefix + "/" + name;
        if (fs::is_symlink(status)) {
            return std::unexpected(path.string() + ": symbolic links are not embedded");
        }
        if (fs::is_directory(status)) {
            if (auto walked = walk(path, key, out); !walked) return walked;
        } else if (fs::is_regular_file(status)) {
            auto bytes = read_whole(path);
            if (!bytes) return std::unexpected(bytes.error());
            // The shell would refuse to inflate it: fail the build instead of the window.
            if (bytes->size() > tamsel::shell::kMaxAssetBytes) {
                return std::unexpected(path.string() + ": larger than the asset size limit");
            }
            out.assets.push_back({key, std::move(*bytes), {}});
            out.inputs.push_back(path);
        } else {
            return std::unexpected(path.string() + ": not a regular file or folder");
        }
    }
    return {};
}

std::expected<std::string, Failure> compress(const Asset& asset) {
    std::size_t size = BrotliEncoderMaxCompressedSize(asset.bytes.size());
    if (size == 0) return std::unexpected(asset.key + ": too large for Brotli");
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               asset.bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(asset.bytes.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
        return std::unexpected(asset.key + ": Brotli compression failed");
    }
    out.resize(size);
    return out;
}

std::expected<std::string, Failure> hash_source(std::string_view bytes) {
    const auto digest = tamsel::core::sha256(bytes);
    if (!digest) return std::unexpected(std::string("SHA-256 is unavailable"));
    return "'sha256-" + tamsel::core::base64_encode(*digest) + "'";
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           tamsel::core::ascii_iequals(text.substr(text.size() - suffix.size()), suffix);
}

bool is_script(std::string_view key) {
    return ends_with_ignoring_case(key, ".js") || ends_with_ignoring_case(key, ".mjs");
}

bool is_page(std::string_view key) {
    return ends_with_ignoring_case(key, ".html") || ends_with_ignoring_case(key, ".htm");
}

bool is_html_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Whether a start tag's attribute text (between the tag name and ">") names `wanted`.
bool has_attribute(std::string_view attributes, std::string_view wanted) {
    std::size_t i = 0;
    while (i < attributes.size()) {
        while (i < attributes.size() && (is_html_space(attributes[i]) || attributes[i] == '/')) ++i;
        const std::size_t start = i;
        while (i < attributes.size() && !is_html_space(attributes[i]) && attributes[i] != '=' &&
               attributes[i] != '/') {
            ++i;
        }
        if (attributes.substr(start, i - start) == wanted) return true;
        while (i < attributes.size() && is_html_space(attributes[i])) ++i;
        if (i < attributes.size() && attributes[i] == '=') {
            ++i;
            while (i < attributes.size() && is_html_space(attributes[i])) ++i;
            if (i < attributes.size() && (attributes[i] == '"' || attributes[i] == '\'')) {
                const std::size_t close = attributes.find(attributes[i], i + 1);
                i = close == std::string_view::npos ? attributes.size() : close + 1;
            } else {
                while (i < attributes.size() && !is_html_space(attributes[i])) ++i;
            }
        }
    }
    return false;
}

// The hashes of a page's inline <script> (those without "src") and <style> elements: the
// element's exact text, which is what a browser hashes. Comments are skipped.
std::expected<std::vector<InlineHash>, Failure> inline_hashes(std::string_view html) {
    const std::string lower = tamsel::core::ascii_lowered(html);
    std::vector<InlineHash> hashes;
    std::size_t at = 0;
    while ((at = lower.find('<', at)) != std::string::npos) {
        if (lower.compare(at, 4, "<!--") == 0) {
            const std::size_t end = lower.find("-->", at + 4);
            if (end == std::string::npos) break;
            at = end + 3;
            continue;
        }
        std::string_view name;
        for (std::string_view candidate : {"script", "style"}) {
            if (lower.compare(at + 1, candidate.size(), candidate) == 0) name = candidate;
        }
        const std::size_t after = at + 1 + name.size();
        if (name.empty() || after >= lower.size() ||
            !(is_html_space(lower[after]) || lower[after] == '>' || lower[after] == '/')) {
            ++at;
            continue;
        }
        std::size_t tag_end = after;
        char quote = 0;
        for (; tag_end < lower.size(); ++tag_end) {
            const char c = lower[tag_end];
            if (quote != 0) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                break;
            }
        }
        if (tag_end >= lower.size()) break;
        const std::string close = "</" + std::string(name);
        const std::size_t content_end = lower.find(close, tag_end + 1);
        if (content_end == std::string::npos) break;
        const bool style = name == "style";
        const std::string_view attributes = std::string_view(lower).substr(after, tag_end - after);
        const std::string_view content = html.substr(tag_end + 1, content_end - tag_end - 1);
        if ((style || !has_attribute(attributes, "src")) && !content.empty()) {
            auto source = hash_source(content);
            if (!source) return std::unexpected(source.error());
            hashes.push_back({style, std::move(*source)});
        }
        at = content_end + close.size();
    }
    return hashes;
}

// A C++ string literal of arbitrary bytes: printable ASCII as itself, everything else (and the
// characters with a meaning inside literals, "?" included to stay clear of trigraph warnings) as
// a three-digit octal escape, which can never swallow the character after it.
void append_literal(std::string& out, std::string_view bytes) {
    out += '"';
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\' && c != '?') {
            out += c;
        } else {
            out += '\\';
            out += static_cast<char>('0' + (byte >> 6));
            out += static_cast<char>('0' + ((byte >> 3) & 7));
            out += static_cast<char>('0' + (byte & 7));
        }
    }
    out += '"';
}

// Data as adjacent literals of bounded length, one a line: cheap for the compiler at any size.
void append_data(std::string& out, std::string_view bytes) {
    constexpr std::size_t kBytesPerLine = 64;
    if (bytes.empty()) {
        out += "    \"\"";
        return;
    }
    for (std::size_t i = 0; i < bytes.size(); i += kBytesPerLine) {
        if (i != 0) out += '\n';
        out += "    ";
        append_literal(out, bytes.substr(i, kBytesPerLine));
    }
}

std::string generate(const std::vector<Asset>& assets, const std::vector<std::string>& global,
                     const std::vector<Page>& pages, std::string_view function) {
    std::string out;
    out += "// Generated by embed-assets from the page's build output. Do not edit.\n";
    out += "#include \"shell/assets.hpp\"\n\n";
    out += "namespace {\n\nusing namespace tamsel::shell;\n\n";
    for (std::size_t i = 0; i < assets.size(); ++i) {
        // The key as a comment, unless a byte could end the comment or continue it ("\\").
        const bool plain = std::ranges::all_of(assets[i].key, [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte >= 0x20 && byte != 0x7f && c != '\\';
        });
        if (plain) out += "// " + assets[i].key + "\n";
        out += "constexpr unsigned char asset_" + std::to_string(i) + "[] =\n";
        append_data(out, assets[i].compressed);
        out += ";\n\n";
    }
    out += "constexpr EmbeddedAsset assets[] = {\n";
    for (std::size_t i = 0; i < assets.size(); ++i) {
        const std::string name = "asset_" + std::to_string(i);
        out += "    {";
        append_literal(out, assets[i].key);
        out += ", {" + name + ", sizeof " + name + " - 1}},\n";
    }
    out += "};\n\n";
    if (!global.empty()) {
        out += "constexpr CspHash global_hashes[] = {\n";
        for (const std::string& source : global) {
            out += "    {CspHashKind::script, \"" + source + "\"},\n";
        }
        out += "};\n\n";
    }
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (pages[i].hashes.empty()) continue;
        out += "constexpr CspHash page_" + std::to_string(i) + "_hashes[] = {\n";
        for (const InlineHash& hash : pages[i].hashes) {
            out += std::string("    {CspHashKind::") + (hash.style ? "style" : "script") + ", \"" +
                   hash.source + "\"},\n";
        }
        out += "};\n\n";
    }
    if (!pages.empty()) {
        out += "constexpr PageCspHashes pages[] = {\n";
        for (std::size_t i = 0; i < pages.size(); ++i) {
            out += "    {";
            append_literal(out, pages[i].key);
            out += pages[i].hashes.empty() ? ", {}},\n"
                                           : ", page_" + std::to_string(i) + "_hashes},\n";
        }
        out += "};\n\n";
    }
    out += std::string("constexpr AssetTable table{assets, ") +
           (global.empty() ? "{}" : "global_hashes") + ", " + (pages.empty() ? "{}" : "pages") +
           "};\n\n";
    out += "}  // namespace\n\nnamespace tamsel::shell {\n\n";
    out += "const AssetTable& " + std::string(function) + "() { return table; }\n\n";
    out += "}  // namespace tamsel::shell\n";
    return out;
}

// Make-style escaping for a dependency file as Ninja and Make read it.
std::string depfile_path(const fs::path& path) {
    std::string out;
    for (const char c : path.string()) {
        if (c == ' ' || c == '#' || c == '\\') out += '\\';
        if (c == '$') out += '$';
        out += c;
    }
    return out;
}

// Writes next to the target and renames over it, so an interrupted run never leaves a half file
// that looks up to date.
std::expected<void, Failure> write_file(const fs::path& path, std::string_view content) {
    fs::path temporary = path;
    temporary += ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file.write(content.data(), static_cast<std::streamsize>(content.size()));
        file.close();
        if (!file) return std::unexpected(temporary.string() + ": cannot be written");
    }
    std::error_code error;
    fs::rename(temporary, path, error);
    if (error) return std::unexpected(path.string() + ": " + error.message());
    return {};
}

bool is_identifier(std::string_view name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
    return std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    });
}

struct Options {
    std::string function = "embedded_assets";
    fs::path depfile;
    fs::path dist;
    fs::path output;
};

std::expected<Options, Failure> parse_arguments(int argc, char** argv) {
    Options options;
    std::vector<std::string_view> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if ((argument == "--function" || argument == "--depfile") && i + 1 < argc) {
            if (argument == "--function") {
                options.function = argv[++i];
            } else {
                options.depfile = argv[++i];
            }
        } else if (argument.starts_with("--")) {
            return std::unexpected("unknown option " + std::string(argument));
        } else {
            positional.push_back(argument);
        }
    }
    if (positional.size() != 2) {
        return std::unexpected(std::string(
            "usage: embed-assets [--function NAME] [--depfile FILE] <dist-folder> <output.cpp>"));
    }
    if (!is_identifier(options.function)) {
        return std::unexpected("not a C++ identifier: " + options.function);
    }
    options.dist = positional[0];
    options.output = positional[1];
    return options;
}

std::expected<void, Failure> run(const Options& options) {
    std::error_code error;
    if (!fs::is_directory(options.dist, error)) {
        return std::unexpected(options.dist.string() + ": not a folder");
    }
    Walk walked;
    if (auto done = walk(options.dist, "", walked); !done) return done;
    std::ranges::sort(walked.assets, {}, &Asset::key);
    if (!std::ranges::binary_search(
            walked.assets, std::string_view("/index.html"), {},
            [](const Asset& asset) { return std::string_view(asset.key); })) {
        // Every unknown path falls back to it: a table without it could answer nothing.
        return std::unexpected(options.dist.string() + ": has no index.html");
    }

    std::vector<std::string> global;
    std::vector<Page> pages;
    for (Asset& asset : walked.assets) {
        auto compressed = compress(asset);
        if (!compressed) return std::unexpected(compressed.error());
        asset.compressed = std::move(*compressed);
        if (is_script(asset.key)) {
            auto source = hash_source(asset.bytes);
            if (!source) return std::unexpected(source.error());
            if (std::ranges::find(global, *source) == global.end()) {
                global.push_back(std::move(*source));
            }
        } else if (is_page(asset.key)) {
            auto hashes = inline_hashes(asset.bytes);
            if (!hashes) return std::unexpected(hashes.error());
            pages.push_back({asset.key, std::move(*hashes)});
        }
    }

    if (auto written =
            write_file(options.output, generate(walked.assets, global, pages, options.function));
        !written) {
        return written;
    }
    if (!options.depfile.empty()) {
        std::string deps = depfile_path(options.output) + ":";
        std::ranges::sort(walked.inputs);
        for (const fs::path& input : walked.inputs) deps += " \\\n  " + depfile_path(input);
        deps += "\n";
        if (auto written = write_file(options.depfile, deps); !written) return written;
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    try {
        auto options = parse_arguments(argc, argv);
        if (!options) {
            std::cerr << "embed-assets: " << options.error() << "\n";
            return 2;
        }
        if (auto done = run(*options); !done) {
            std::cerr << "embed-assets: " << done.error() << "\n";
            return 1;
        }
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "embed-assets: " << error.what() << "\n";
        return 1;
    }
}
