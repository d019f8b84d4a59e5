/*
 * Checks the embedded asset table from three sides: looking up and serving its entries, the
 * content policy hashes that go with pages, and the command-line tool that generates such a table.
 * Several tests compare the linked-in fixture table with the folder on disk, so both have to hold
 * the same content. Others build a small table by hand from Brotli streams made by the helpers
 * here, to reach cases the fixture does not have. The tool tests run the real executable through a
 * shell and judge it by its exit status and the file it writes.
 */
#include "shell/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base64.hpp"
#include "core/sha256.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::shell {
// Built from tests/shell/testdata/dist by tamsel_embed_assets.
const AssetTable& fixture_assets();
}  // namespace tamsel::shell

namespace {

namespace fs = std::filesystem;
using tamsel::shell::AssetError;
using tamsel::shell::AssetTable;
using tamsel::shell::CspHash;
using tamsel::shell::CspHashKind;
using tamsel::shell::EmbeddedAsset;
using tamsel::testing::read_file;
using tamsel::testing::TempDir;

// The key starts with "/", so a test that needs the file on disk drops that character first.
// Joining an absolute path to a folder with fs::path would replace the folder instead of extending
// it.
const std::string kScriptKey = "/assets/index-Ab12Cd34.js";

fs::path fixture_dist() {
    return TAMSEL_FIXTURE_DIST;
}

std::string as_string(const std::vector<unsigned char>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Single quotes make the shell take spaces and other special characters literally. The path itself
// must not contain a single quote, which would end the quoting early.
std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// Standard output of a shell command, and whether it exited with 0.
std::pair<std::string, bool> run(const std::string& command) {
    // The pipe carries standard output alone. Commands that are expected to fail redirect their
    // error output themselves, to keep it out of the test log.
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {"", false};
    std::string out;
    char buffer[4096];
    // Reads until fread returns 0, so the command can write all its output before pclose waits for
    // it to end. A short piece is normal, hence the append by count and not by buffer size.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    // pclose returns the wait status, which is 0 just for a normal exit with code 0. A command
    // ended by a signal therefore counts as a failure too.
    return {out, pclose(pipe) == 0};
}

// Builds the expected policy source with its single quotes, because the table stores the source in
// that form. A hash that cannot be made throws from value() and fails the test.
std::string source_for(std::string_view bytes) {
    return "'sha256-" + tamsel::core::base64_encode(tamsel::core::sha256(bytes).value()) + "'";
}

// The buffer starts at the worst-case size for the input. `size` goes in as the room available and
// comes back as the bytes written, so the vector is then cut to the real stream.
std::vector<unsigned char> brotli(std::string_view bytes, int quality = 5) {
    std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(bytes.size()));
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(
        quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
        reinterpret_cast<const std::uint8_t*>(bytes.data()), &size, out.data()));
    out.resize(size);
    return out;
}

// `total` zero bytes as a Brotli stream, fed a piece at a time so the test never holds the input.
std::vector<unsigned char> brotli_zeros(std::size_t total) {
    BrotliEncoderState* encoder = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
    BrotliEncoderSetParameter(encoder, BROTLI_PARAM_QUALITY, 1);
    // One block of 1 MiB is offered again and again, whatever the total.
    const std::vector<std::uint8_t> zeros(std::size_t{1} << 20, 0);
    std::vector<unsigned char> out;
    std::size_t fed = 0;
    for (;;) {
        // Finishing starts one round after the last input was taken. For a total of 1 MiB + 1 the
        // rounds offer 1048576 bytes, then 1 byte, then none with the finish operation.
        const bool last = fed == total;
        std::size_t available_in = last ? 0 : std::min(zeros.size(), total - fed);
        const std::uint8_t* next_in = zeros.data();
        const std::size_t offered = available_in;
        // With no output buffer given, the encoder keeps its output inside, and the loop below
        // takes it from there.
        std::size_t available_out = 0;
        EXPECT_TRUE(BrotliEncoderCompressStream(
            encoder, last ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_PROCESS, &available_in,
            &next_in, &available_out, nullptr, nullptr));
        // The encoder lowers `available_in` by what it consumed. Any rest is offered again in the
        // next round, and starting over at the front of `zeros` does no harm since all its bytes
        // are equal.
        fed += offered - available_in;
        while (BrotliEncoderHasMoreOutput(encoder)) {
            // A size of 0 asks for as much output as is ready in one piece. The piece belongs to
            // the encoder and lasts until its next call, so it is copied at once.
            std::size_t size = 0;
            const std::uint8_t* piece = BrotliEncoderTakeOutput(encoder, &size);
            out.insert(out.end(), piece, piece + size);
        }
        // One finish call need not complete the stream, so the loop repeats it until the encoder
        // reports the end.
        if (last && BrotliEncoderIsFinished(encoder)) break;
    }
    BrotliEncoderDestroyInstance(encoder);
    return out;
}

TEST(EmbeddedAssets, RequestPathsResolveWithTheFallBacks) {
    const AssetTable& table = tamsel::shell::fixture_assets();
    const struct {
        std::string_view request;
        std::string_view key;
    } cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"/assets/index-Ab12Cd34.js", "/assets/index-Ab12Cd34.js"},
        {"/assets/index-Ab12Cd34.js/", "/assets/index-Ab12Cd34.js"},  // one trailing "/" dropped
        {"assets/mark.svg", "/assets/mark.svg"},
        {"/about", "/about.html"},        // + ".html"
        {"/guide", "/guide/index.html"},  // + "/index.html"
        {"/guide/", "/guide/index.html"},
        {"/guide//", "/index.html"},  // only one "/" is dropped
        {"/assets/space%20name.txt", "/assets/space name.txt"},
        {"/%61bout", "/about.html"},  // decoded before the fall-backs
        {"/assets%2Flogo.png", "/assets/logo.png"},
        {"/assets/logo.png?v=3", "/assets/logo.png"},
        {"/about.html#top", "/about.html"},
        {"/assets/space name.txt", "/assets/space name.txt"},
        {"/assets/missing.js", "/index.html"},  // unknown paths show the page
        {"/%zz", "/index.html"},
        {"/%00", "/index.html"},
        {"/../index.html", "/index.html"},
        {"/ASSETS/LOGO.PNG", "/index.html"},  // keys are exact
    };
    for (const auto& c : cases) {
        // The fixture has an "/index.html", which is the last fall-back, so even an unknown or
        // malformed request must give an entry here and not null.
        const EmbeddedAsset* asset = tamsel::shell::find_asset(table, c.request);
        ASSERT_NE(asset, nullptr) << c.request;
        EXPECT_EQ(asset->key, c.key) << c.request;
    }
    // lookup_asset is the exact step beneath find_asset: it adds neither ".html" nor a leading
    // "/", though find_asset resolves "/about" in the table above.
    EXPECT_EQ(tamsel::shell::lookup_asset(table, "/about"), nullptr);
    EXPECT_EQ(tamsel::shell::lookup_asset(table, "index.html"), nullptr);
}

// Without an "/index.html" the last fall-back has nothing to give: find_asset answers null, and
// serve_asset turns that into the not_found error.
TEST(EmbeddedAssets, TableWithoutIndexAnswersNotFound) {
    const auto bytes = brotli("body{}");
    const EmbeddedAsset assets[] = {{"/style.css", bytes}};
    const AssetTable table{assets, {}, {}};
    EXPECT_EQ(tamsel::shell::find_asset(table, "/style.css")->key, "/style.css");
    EXPECT_EQ(tamsel::shell::find_asset(table, "/"), nullptr);
    const auto served = tamsel::shell::serve_asset(table, "/other");
    ASSERT_FALSE(served);
    EXPECT_EQ(served.error(), AssetError::not_found);
}

TEST(EmbeddedAssets, ContentTypesByExtension) {
    const struct {
        std::string_view key;
        std::string_view type;
    } cases[] = {
        {"/index.html", "text/html"},
        {"/assets/index-CJ4Yb7pX.css", "text/css"},
        {"/assets/index-BmSqS5Ov.js", "text/javascript"},
        {"/assets/logo.png", "image/png"},
        {"/assets/background.jpg", "image/jpeg"},
        {"/assets/photo.jpeg", "image/jpeg"},
        {"/assets/mark.svg", "image/svg+xml"},
        {"/assets/LOGO.PNG", "image/png"},
        {"/assets/font.woff2", "font/woff2"},
        {"/assets/data.xyz", "application/octet-stream"},
        {"/LICENSE", "application/octet-stream"},
        {"/.htaccess", "application/octet-stream"},          // a dot file has no extension
        {"/assets.png/readme", "application/octet-stream"},  // the folder's dot does not count
        {"/archive.tar.gz", "application/octet-stream"},
        {"/trailing.", "application/octet-stream"},
    };
    // The type follows the text after the last dot of the file name, in any letter case:
    // "LOGO.PNG" is an image although lookups treat keys as case-sensitive, and "archive.tar.gz"
    // is judged by "gz" alone.
    for (const auto& c : cases) EXPECT_EQ(tamsel::shell::mime_type_for(c.key), c.type) << c.key;
}

TEST(EmbeddedAssets, EveryFixtureFileRoundTrips) {
    const AssetTable& table = tamsel::shell::fixture_assets();
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(fixture_dist())) {
        if (!entry.is_regular_file()) continue;
        ++files;
        // Rebuilds the key from the path relative to the folder, with "/" in front, which is the
        // form the table uses.
        const std::string key = "/" + entry.path().lexically_relative(fixture_dist()).string();
        const EmbeddedAsset* asset = tamsel::shell::lookup_asset(table, key);
        ASSERT_NE(asset, nullptr) << key;
        const auto bytes = tamsel::shell::decompress_asset(asset->compressed);
        ASSERT_TRUE(bytes) << key;
        EXPECT_EQ(as_string(*bytes), read_file(entry.path())) << key;
    }
    // Each file was found above, so equal counts mean that the table holds nothing beyond the
    // folder.
    EXPECT_EQ(table.assets.size(), files);
    // Strictly rising keys show both that the table is sorted and that no key occurs twice.
    for (std::size_t i = 1; i < table.assets.size(); ++i) {
        EXPECT_LT(table.assets[i - 1].key, table.assets[i].key);
    }
}

TEST(EmbeddedAssets, ServedAssetsCarryTypeAndPolicyHashes) {
    const AssetTable& table = tamsel::shell::fixture_assets();
    const auto page = tamsel::shell::serve_asset(table, "/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->key, "/index.html");
    EXPECT_EQ(page->mime_type, "text/html");
    EXPECT_EQ(as_string(page->body), read_file(fixture_dist() / "index.html"));
    // The index page has no inline code of its own, so the one hash it carries is the table's
    // global one.
    ASSERT_EQ(page->csp_hashes.size(), 1u);
    EXPECT_EQ(page->csp_hashes[0].source, table.global_hashes[0].source);

    const auto script = tamsel::shell::serve_asset(table, kScriptKey);
    ASSERT_TRUE(script);
    EXPECT_EQ(script->mime_type, "text/javascript");
    // Hashes go with pages: the script is answered with an empty list even though the global hash
    // is its own.
    EXPECT_TRUE(script->csp_hashes.empty());
}

TEST(EmbeddedAssets, ScriptHashMatchesOpenssl) {
    const AssetTable& table = tamsel::shell::fixture_assets();
    // Computes the digest independently of the project's own SHA-256 and Base64 code. The -w0
    // option keeps the text free of line breaks, so it can be placed between the quotes as it is.
    const auto [digest, ok] = run("openssl dgst -sha256 -binary " +
                                  quoted(fixture_dist() / kScriptKey.substr(1)) + " | base64 -w0");
    ASSERT_TRUE(ok);
    ASSERT_EQ(table.global_hashes.size(), 1u);  // the one script; no other file type is hashed
    EXPECT_EQ(table.global_hashes[0].kind, CspHashKind::script);
    EXPECT_EQ(table.global_hashes[0].source, "'sha256-" + digest + "'");
    // Two quotes, the 7 characters of "sha256-" and the 44 Base64 characters of a 32-byte digest
    // make 53.
    EXPECT_EQ(table.global_hashes[0].source.size(), 53u);
}

TEST(EmbeddedAssets, PagesAddTheirInlineHashesAfterTheGlobalOnes) {
    const AssetTable& table = tamsel::shell::fixture_assets();
    const std::string global(table.global_hashes[0].source);
    // Turns the hashes into pairs of kind and text that compare by value, keeping their order,
    // which the expectations below depend on.
    const auto sources = [&](std::string_view key) {
        std::vector<std::pair<CspHashKind, std::string>> out;
        for (const CspHash& hash : tamsel::shell::csp_hashes_for(table, key)) {
            out.emplace_back(hash.kind, std::string(hash.source));
        }
        return out;
    };
    using Expected = std::vector<std::pair<CspHashKind, std::string>>;
    EXPECT_EQ(sources("/index.html"), (Expected{{CspHashKind::script, global}}));
    EXPECT_EQ(sources("/about.html"), (Expected{{CspHashKind::script, global}}));
    // The commented-out script and the one with "src" are not inline code.
    EXPECT_EQ(sources("/guide/index.html"),
              (Expected{{CspHashKind::script, global},
                        {CspHashKind::style, source_for("p { color: red; }")},
                        {CspHashKind::script, source_for("console.log(\"guide\");")}}));
}

// The size limit is inclusive: 1000 bytes inflate under a limit of 1000 and are too_large under
// 999. Damage is reported separately as corrupt, whether the stream is cut short, followed by an
// extra byte, meaningless or empty.
TEST(EmbeddedAssets, InflationIsCappedAndDamageIsAnError) {
    const std::string text(1000, 'a');
    const auto compressed = brotli(text);
    EXPECT_EQ(tamsel::shell::decompress_asset(compressed, 1000).value().size(), 1000u);
    EXPECT_EQ(tamsel::shell::decompress_asset(compressed, 999).error(), AssetError::too_large);

    const std::vector<unsigned char> truncated(compressed.begin(), compressed.end() - 1);
    auto trailing = compressed;
    trailing.push_back(0);
    const std::vector<unsigned char> garbage = {0xff, 0xff, 0xff, 0xff, 0x00, 0x01};
    for (const auto& damaged : {truncated, trailing, garbage, std::vector<unsigned char>{}}) {
        const auto result = tamsel::shell::decompress_asset(damaged);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), AssetError::corrupt);
    }
}

TEST(EmbeddedAssets, HandMadeEntryInflatingPastTheLimitIsRefused) {
    // One byte over the limit is the smallest size that must be refused.
    const auto bomb = brotli_zeros(tamsel::shell::kMaxAssetBytes + 1);
    // Confirms the premise of the test: the entry is small as stored, so the refusal has to come
    // from its inflated size.
    ASSERT_LT(bomb.size(), 100'000u);
    const EmbeddedAsset assets[] = {{"/index.html", bomb}};
    const AssetTable table{assets, {}, {}};
    // No limit is passed here, so this also shows that serve_asset applies kMaxAssetBytes by
    // itself.
    const auto served = tamsel::shell::serve_asset(table, "/");
    ASSERT_FALSE(served);
    EXPECT_EQ(served.error(), AssetError::too_large);
}

fs::path tool() {
    return TAMSEL_EMBED_ASSETS_TOOL;
}

TEST(EmbedAssetsTool, OutputDependsOnlyOnTheFolderContent) {
    TempDir temp;
    // The same files under another path reveal any folder name or listing order that finds its way
    // into the output.
    fs::copy(fixture_dist(), temp / "copy", fs::copy_options::recursive);
    // The function name becomes part of the generated source, so it is the same for the three runs
    // that are compared.
    const std::string command = quoted(tool()) + " --function fixture_assets ";
    ASSERT_TRUE(run(command + quoted(fixture_dist()) + " " + quoted(temp / "a.cpp")).second);
    ASSERT_TRUE(run(command + quoted(fixture_dist()) + " " + quoted(temp / "b.cpp")).second);
    ASSERT_TRUE(run(command + quoted(temp / "copy") + " " + quoted(temp / "c.cpp")).second);
    const std::string first = read_file(temp / "a.cpp");
    EXPECT_EQ(first, read_file(temp / "b.cpp"));
    EXPECT_EQ(first, read_file(temp / "c.cpp"));
    EXPECT_NE(first.find("const AssetTable& fixture_assets()"), std::string::npos);
}

TEST(EmbedAssetsTool, RefusesWhatIsNotPlainBuildOutput) {
    TempDir temp;
    // Creates a folder that already has its index page, so the entry added to it afterwards is the
    // one reason left for a refusal.
    const auto make = [&](std::string_view name) {
        const fs::path dist = temp / name;
        temp.write(std::string(name) + "/index.html", "<!doctype html>");
        return dist;
    };
    // The link points to a good regular file in the same folder, so it is refused for being a link
    // and not for what it leads to.
    fs::create_symlink("index.html", make("symlink") / "alias.html");
    // This link leads to the parent folder, which contains the link again. A tool that followed it
    // would walk in circles.
    fs::create_directory_symlink("..", make("folder-link") / "up");
    // Opening a pipe that has no writer would block, so the tool has to refuse it by its type
    // before reading.
    ASSERT_EQ(mkfifo((make("fifo") / "pipe").c_str(), 0600), 0);
    temp.write("no-index/app.js", "1");
    temp.write("plain-file", "x");

    for (std::string_view name :
         {"symlink", "folder-link", "fifo", "no-index", "plain-file", "missing"}) {
        const fs::path output = temp / (std::string(name) + ".cpp");
        EXPECT_FALSE(
            run(quoted(tool()) + " " + quoted(temp / name) + " " + quoted(output) + " 2>/dev/null")
                .second)
            << name;
        // A refusal must not leave an output file behind, which a later build step could take for
        // a finished one.
        EXPECT_FALSE(fs::exists(output)) << name;
    }
    // The folder is the good fixture, so the hyphens in the function name are what causes the
    // refusal.
    EXPECT_FALSE(run(quoted(tool()) + " --function 'not-an-identifier' " + quoted(fixture_dist()) +
                     " " + quoted(temp / "x.cpp") + " 2>/dev/null")
                     .second);
}

}  // namespace
