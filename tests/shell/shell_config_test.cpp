/*
 * Pins the values the shell starts with and the text of its content security policy.
 * content_security_policy() builds a base policy from a host name; compose_page_csp() takes that
 * text with script hashes, style hashes and a nonce and returns the policy for a page or a
 * CspError, and development_page_csp() does similar work with an added socket. The later tests
 * read build_shell_config() and build_package_info(), where some expected values depend on whether
 * the build is for devnet. The expected policies are written out in full, so a change in wording
 * or spacing fails.
 */
#include "shell/shell_config.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <string_view>
#include <vector>

#include "build_config.hpp"
#include "core/base64.hpp"
#include "self_update/minisign.hpp"

namespace tamsel::shell {
namespace {

TEST(ShellConfigTest, PolicyIsByteExactForBothNetworks) {
    const std::string devnet = content_security_policy("localhost");
    EXPECT_EQ(devnet,
              "default-src 'self'; connect-src ipc: http://ipc.localhost; img-src 'self' data: "
              "https://localhost; style-src 'self'; font-src 'self'; object-src 'none'; "
              "base-uri 'none'; frame-src 'none'; form-action 'none'");
    // The host is the sole variable part: 206 less the 9 characters of "localhost" leaves the same
    // 197 as for the other host.
    EXPECT_EQ(devnet.size(), 206u);

    const std::string production = content_security_policy("tamsel.dev");
    EXPECT_EQ(production,
              "default-src 'self'; connect-src ipc: http://ipc.localhost; img-src 'self' data: "
              "https://tamsel.dev; style-src 'self'; font-src 'self'; object-src 'none'; "
              "base-uri 'none'; frame-src 'none'; form-action 'none'");
    // 197 fixed characters plus the host: a 15-character host would make the 212 of the
    // original maker's policy; "tamsel.dev" has 10.
    EXPECT_EQ(production.size(), 207u);

    const auto config = build_shell_config();
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->content_security_policy, content_security_policy(build::apex_domain));
}

TEST(ShellConfigTest, PagePolicyAddsScriptAndStyleSources) {
    const std::string base = content_security_policy("tamsel.dev");
    // The base is cut right after the value of style-src, the point where hashes and nonce must be
    // inserted. The assertion below checks that the two pieces still make up the base; otherwise
    // the expected strings would describe a policy that is no longer produced.
    const std::string head =
        "default-src 'self'; connect-src ipc: http://ipc.localhost; img-src "
        "'self' data: https://tamsel.dev; style-src 'self'";
    const std::string tail =
        "; font-src 'self'; object-src 'none'; base-uri 'none'; "
        "frame-src 'none'; form-action 'none'";
    ASSERT_EQ(base, head + tail);
    const std::string_view script = "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='";
    const std::string_view style = "'sha256-Yx0Kh5wUJpxn8ePjsCrO0o+mHW6HxZgzVh0X0LfQ1yE='";

    struct Case {
        const char* name;
        std::string base;
        std::vector<std::string_view> scripts;
        std::vector<std::string_view> styles;
        std::string expected;
    };
    // In each result the style hashes and then the nonce follow the existing style sources, and a
    // new script-src with 'self' ends the policy. In the case with trailing blanks the sources go
    // directly after 'self', so the two blanks stay in front of the added semicolon. Browsers use
    // the first of two directives with one name, so sources added to a later style-src would have
    // no effect.
    const std::vector<Case> cases = {
        {"script and style hashes, each under its own directive",
         base,
         {script, "'sha384-abc_-/+=='"},
         {style},
         head + " " + std::string(style) + " 'nonce-r4nd0m+Nonce/Value=='" + tail +
             "; script-src 'self' " + std::string(script) +
             " 'sha384-abc_-/+==' 'nonce-r4nd0m+Nonce/Value=='"},
        {"no hashes: the nonces alone",
         base,
         {},
         {},
         head + " 'nonce-r4nd0m+Nonce/Value=='" + tail +
             "; script-src 'self' 'nonce-r4nd0m+Nonce/Value=='"},
        {"a style-src last, with blanks around it",
         "default-src 'none';  Style-Src  'self'  ",
         {},
         {style},
         "default-src 'none';  Style-Src  'self' " + std::string(style) +
             " 'nonce-r4nd0m+Nonce/Value=='  ; script-src 'self' 'nonce-r4nd0m+Nonce/Value=='"},
        {"no style-src: one of its own after the base",
         "default-src 'self'",
         {},
         {style},
         "default-src 'self'; style-src 'self' " + std::string(style) +
             " 'nonce-r4nd0m+Nonce/Value=='; script-src 'self' 'nonce-r4nd0m+Nonce/Value=='"},
        {"only the first style-src counts",
         "style-src 'self'; style-src 'none'",
         {},
         {},
         "style-src 'self' 'nonce-r4nd0m+Nonce/Value=='; style-src 'none'; script-src 'self' "
         "'nonce-r4nd0m+Nonce/Value=='"},
        {"style-src-elem is another directive",
         "style-src-elem 'self'",
         {},
         {},
         "style-src-elem 'self'; style-src 'self' 'nonce-r4nd0m+Nonce/Value=='; script-src "
         "'self' 'nonce-r4nd0m+Nonce/Value=='"},
    };
    for (const auto& c : cases) {
        const auto page = compose_page_csp(c.base, c.scripts, c.styles, "r4nd0m+Nonce/Value==");
        ASSERT_TRUE(page.has_value()) << c.name << ": " << to_string(page.error());
        EXPECT_EQ(*page, c.expected) << c.name;
    }
}

// Each part is pasted into the policy text, where a semicolon would start a directive and a blank
// a new source. Checking the form of the parts first keeps a caller's text inside its own source.
TEST(ShellConfigTest, PagePolicyRefusesPartsThatCouldAddDirectives) {
    const std::string base = content_security_policy("localhost");
    struct Case {
        std::vector<std::string_view> scripts;
        std::vector<std::string_view> styles;
        std::string_view nonce;
        CspError error;
    };
    // A nonce needs at least one character before its padding and may not end in three equals
    // signs, so "==" and "abc===" both fail. A hash source must have its quotes, an accepted
    // algorithm and a value; keywords such as 'unsafe-inline' are refused for scripts and styles
    // alike.
    const Case cases[] = {
        {{}, {}, "", CspError::InvalidNonce},
        {{}, {}, "abc'; script-src *", CspError::InvalidNonce},
        {{}, {}, "ab c", CspError::InvalidNonce},
        {{}, {}, "abc===", CspError::InvalidNonce},
        {{}, {}, "==", CspError::InvalidNonce},
        {{"'sha256-abc'; script-src *'"}, {}, "abc", CspError::InvalidHashSource},
        {{"sha256-abc"}, {}, "abc", CspError::InvalidHashSource},
        {{"'sha1-abc'"}, {}, "abc", CspError::InvalidHashSource},
        {{"'sha256-'"}, {}, "abc", CspError::InvalidHashSource},
        {{"'unsafe-inline'"}, {}, "abc", CspError::InvalidHashSource},
        {{"*"}, {}, "abc", CspError::InvalidHashSource},
        {{}, {"'sha256-abc'; style-src *'"}, "abc", CspError::InvalidHashSource},
        {{}, {"'unsafe-inline'"}, "abc", CspError::InvalidHashSource},
        {{}, {"'self'"}, "abc", CspError::InvalidHashSource},
    };
    for (const auto& c : cases) {
        const auto page = compose_page_csp(base, c.scripts, c.styles, c.nonce);
        ASSERT_FALSE(page.has_value()) << c.nonce;
        EXPECT_EQ(page.error(), c.error) << c.nonce;
    }
    // A base that already limits scripts would win over the added directive.
    for (const std::string_view with_script_src :
         {"script-src 'none'", "default-src 'self'; SCRIPT-SRC *",
          "default-src 'self';script-src *"}) {
        // Directive names match without regard to case, and with or without a blank after the
        // semicolon.
        const auto page = compose_page_csp(with_script_src, {}, {}, "abc");
        ASSERT_FALSE(page.has_value()) << with_script_src;
        EXPECT_EQ(page.error(), CspError::ScriptSrcPresent);
    }
    // script-src-elem merely begins with the same letters; a plain prefix comparison would refuse
    // this base.
    EXPECT_TRUE(compose_page_csp("default-src 'self'; script-src-elem 'none'", {}, {}, "abc"));
    // Sources after 'none' would admit them where the base admits nothing.
    for (const std::string_view with_none :
         {"style-src 'none'", "default-src *; style-src 'NONE' "}) {
        // The keyword is recognised in capitals and with a blank behind it, so the refusal does
        // not depend on the base being tidily written.
        const auto page = compose_page_csp(with_none, {}, {}, "abc");
        ASSERT_FALSE(page.has_value()) << with_none;
        EXPECT_EQ(page.error(), CspError::SourcesAfterNone);
    }
}

#if TAMSEL_DEVELOPMENT_SERVER
TEST(ShellConfigTest, DevelopmentServerPolicyIsThePagePolicyWithItsReloadSocket) {
    const std::string base = content_security_policy("localhost");
    const auto policy = development_page_csp(base, "bm9uY2U=");
    ASSERT_TRUE(policy.has_value());
    EXPECT_EQ(*policy,
              "default-src 'self'; connect-src ipc: http://ipc.localhost ws://127.0.0.1:1420; "
              "img-src 'self' data: https://localhost; style-src 'self' 'nonce-bm9uY2U='; "
              "font-src 'self'; object-src 'none'; base-uri 'none'; frame-src 'none'; "
              "form-action 'none'; script-src 'self' 'nonce-bm9uY2U='");
    // Apart from the socket, it is exactly what the shell sends with a page that has no hashes.
    auto page = compose_page_csp(base, {}, {}, "bm9uY2U=");
    ASSERT_TRUE(page.has_value());
    // connect-src stands directly before img-src, so the position of "; img-src" is the end of its
    // value. If that text were no longer found, insert would throw before anything is compared.
    page->insert(page->find("; img-src"), " ws://127.0.0.1:1420");
    EXPECT_EQ(*policy, *page);

    // The development route keeps both refusals: a nonce that leaves its quotes, and a source
    // added behind 'none', here in connect-src instead of style-src.
    EXPECT_EQ(development_page_csp(base, "x'; script-src *"),
              std::unexpected(CspError::InvalidNonce));
    EXPECT_EQ(development_page_csp("default-src 'self'; connect-src 'none'", "bm9uY2U="),
              std::unexpected(CspError::SourcesAfterNone));
}
#endif

TEST(ShellConfigTest, DescribesTheOneMainWindow) {
    const auto config = build_shell_config();
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->product_name, "Тамсел");
    EXPECT_EQ(config->version, "0.5.3");
    EXPECT_EQ(config->identifier, build::application_identifier);
    EXPECT_EQ(config->identifier, build::is_devnet ? "localhost.launcher" : "dev.tamsel.launcher");
    EXPECT_EQ(config->frontend_dist, "../dist");
    // Only devnet builds know the development server, on the loopback address.
    if constexpr (build::is_devnet) {
        ASSERT_TRUE(config->development_url.has_value());
        EXPECT_EQ(config->development_url->href(), "http://127.0.0.1:1420/");
    } else {
        EXPECT_FALSE(config->development_url.has_value());
    }
    EXPECT_EQ(config->capabilities, std::vector<std::string>{"main"});

    ASSERT_EQ(config->windows.size(), 1u);
    const WindowConfig& window = config->windows.front();
    EXPECT_EQ(window.label, "main");
    EXPECT_EQ(window.title, "Тамсел");
    EXPECT_EQ(window.page, "index.html");
    EXPECT_EQ(window.inner_size, (WindowSize{1120, 720}));
    EXPECT_EQ(window.min_inner_size, (WindowSize{860, 600}));
    EXPECT_FALSE(window.max_inner_size.has_value());
    // Flags are grouped by the value they must have: one false in the && groups or one true in the
    // || group fails, without saying which flag it was.
    EXPECT_TRUE(window.centered && window.visible && window.focused && window.focusable);
    EXPECT_TRUE(window.resizable && window.closable && window.decorations &&
                window.javascript_enabled);
    EXPECT_FALSE(window.maximized || window.fullscreen || window.always_on_top ||
                 window.always_on_bottom || window.visible_on_all_workspaces ||
                 window.skip_taskbar);
    EXPECT_FALSE(window.devtools.has_value());
}

// The version text is parsed and printed again; matching the build constant shows that nothing is
// lost on the way. The literal here and the one in DescribesTheOneMainWindow must both follow a
// new version.
TEST(ShellConfigTest, PackageVersionIsTheParsedBuildVersion) {
    const auto package = build_package_info();
    ASSERT_TRUE(package.has_value());
    EXPECT_EQ(package->name, "Тамсел");
    EXPECT_EQ(package->version.to_string(), "0.5.3");
    EXPECT_EQ(package->version.to_string(), build::launcher_version);
    EXPECT_EQ(package->authors, "Tamsel");
    EXPECT_EQ(package->description, "Independent Tamsel Minecraft launcher");
    EXPECT_EQ(package->package_name, "tamsel-launcher");
}

TEST(ShellConfigTest, UpdaterTakesOneHttpsFeedAndAMinisignKey) {
    const auto config = build_shell_config();
    ASSERT_TRUE(config.has_value());
    ASSERT_EQ(config->updater.endpoints.size(), 1u);
    const std::string& endpoint = config->updater.endpoints.front();
    EXPECT_EQ(endpoint,
              "https://" + std::string(release_host()) + "/launcher-updates/stable/latest.json");
    const auto url = net::parse_url(endpoint);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->href(), endpoint);  // already in its serialised form
    EXPECT_EQ(url->scheme(), net::Scheme::Https);

    const std::string& pubkey = config->updater.pubkey;
    // The key is a whole minisign key file in base64: 152 / 4 * 3 = 114 bytes with no padding.
    // These are a 56-character comment line, a newline, 56 characters of key and a final newline.
    EXPECT_EQ(pubkey.size(), 152u);
    const auto file = core::base64_decode(pubkey);
    ASSERT_TRUE(file.has_value());
    const std::string text(file->begin(), file->end());
    ASSERT_EQ(text.size(), 114u);
    EXPECT_EQ(text.find('\n'), 56u);
    EXPECT_EQ(text.back(), '\n');
    const auto key = self_update::parse_minisign_public_key_base64(pubkey);
    ASSERT_TRUE(key.has_value());
    // The comment line ends in the key's own id: 40 characters of fixed text plus 16 hex digits
    // make 56. Comparing it with the id parsed from the key catches a comment that belongs to
    // another key.
    EXPECT_EQ(text.substr(0, 56),
              "untrusted comment: minisign public key: " + self_update::key_id_hex(key->key_id));

    if constexpr (build::is_devnet) {
        // The stand-in network signs its feed with the key pair of this seed.
        ASSERT_GE(sodium_init(), 0);
        const std::string_view seed = "tamsel devnet launcher update k1";
        // crypto_sign_seed_keypair takes a bare pointer and reads exactly crypto_sign_SEEDBYTES
        // bytes, so a shorter text would be read past its end and a longer one cut off.
        ASSERT_EQ(seed.size(), crypto_sign_SEEDBYTES);
        unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
        unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
        crypto_sign_seed_keypair(public_key, secret_key,
                                 reinterpret_cast<const unsigned char*>(seed.data()));
        EXPECT_TRUE(std::equal(key->key.begin(), key->key.end(), public_key));
    }
}

}  // namespace
}  // namespace tamsel::shell
