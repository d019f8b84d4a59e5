// The shell's fixed description of the launcher: identity, package information, the one window
// "main", the content security policy and the self-updater's feed and key. Everything is built
// into the program; nothing here is read from a file at run time.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/url.hpp"
#include "self_update/semver.hpp"

namespace tamsel::shell {

inline constexpr std::string_view product_name = "Тамсел";
inline constexpr std::string_view main_window_label = "main";

// The page is served from this custom scheme; its origin is what "local content" means to the
// permissions.
inline constexpr std::string_view app_scheme = "tamsel";
inline constexpr std::string_view app_origin = "tamsel://localhost";
inline constexpr std::string_view app_base_url = "tamsel://localhost/";

#if TAMSEL_DEVELOPMENT_SERVER
// Devnet builds only: the page's development server on the loopback address, with live reload.
// The window loads it instead of the embedded page when the launcher starts with this variable
// set to "1" (`./dev run --dev` starts the server and sets it); its origin then counts as the
// app's own. Production builds have no development mode at all.
inline constexpr std::string_view development_server_variable = "TAMSEL_DEV_SERVER";
inline constexpr std::string_view development_origin = "http://127.0.0.1:1420";
// The server's reload socket, which its client opens from the page.
inline constexpr std::string_view development_socket_origin = "ws://127.0.0.1:1420";
#endif

struct PackageInfo {
    std::string name;
    self_update::SemanticVersion version;  // the updater takes only a strictly greater feed version
    std::string authors;
    std::string description;
    std::string package_name;
};

struct WindowSize {
    std::uint32_t width = 0;  // logical pixels
    std::uint32_t height = 0;
    friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

// What the window is made with. What is not listed the window always has: with its frame the
// system's controls can maximize and minimize it, it is opaque with the system's shadow, the screen
// can capture it, files dropped on it go to the page, it has no zoom keys and no extensions, and
// its browsing data lives in the web view's default store.
struct WindowConfig {
    std::string label;
    std::string title;
    std::string page;  // below the app origin
    WindowSize inner_size;
    WindowSize min_inner_size;
    std::optional<WindowSize> max_inner_size;  // none: it can grow without limit
    bool centered = true;                      // no fixed x or y
    bool visible = true;
    bool focused = true;    // takes the focus when shown
    bool focusable = true;  // can take the focus at all
    bool resizable = true;
    bool closable = true;  // the frame offers to close it
    bool maximized = false;
    bool fullscreen = false;
    bool decorations = true;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool skip_taskbar = false;
    bool javascript_enabled = true;
    std::optional<bool> devtools;  // unset: the web view's default for the build
};

struct UpdaterConfig {
    std::vector<std::string> endpoints;
    // Standard base64 of a minisign public-key file (comment line, key line), as the feed's
    // signatures are checked against it.
    std::string pubkey;
};

struct ShellConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;  // exactly one: "main"
    // Where the web build's output sits, relative to the native program's folder, when the
    // asset table is generated.
    std::string frontend_dist;
    // The web build's development server: devnet builds only, and loaded only in development
    // mode. Absent from production builds, which always show the embedded page.
    std::optional<net::Url> development_url;
    std::string content_security_policy;
    UpdaterConfig updater;
    std::vector<std::string> capabilities;  // identifiers of the enabled capabilities
};

enum class ConfigError : std::uint8_t {
    InvalidVersion,         // the built-in version is no semantic version
    InvalidDevelopmentUrl,  // the built-in development address does not parse
};

std::string_view to_string(ConfigError error);

// The configuration and package information of this build (its apex domain, identifier and
// version). Both built-in values parse, so a failure means a broken build.
std::expected<ShellConfig, ConfigError> build_shell_config();
std::expected<PackageInfo, ConfigError> build_package_info();

// The release host that serves the update feed, and the feed's address on it.
std::string_view release_host();
std::string updater_endpoint();

// The policy for pages of this origin: images also from the maker's web site on `apex_domain`
// over HTTPS. It holds no script-src: each HTML response gets its own (compose_page_csp).
std::string content_security_policy(std::string_view apex_domain);

enum class CspError : std::uint8_t {
    InvalidHashSource,  // not "'sha256-…'", "'sha384-…'" or "'sha512-…'" with a base64 value
    InvalidNonce,       // empty or not a base64 value
    ScriptSrcPresent,   // the base policy already has a script-src, which would win over ours
    SourcesAfterNone,   // the base names 'none' in a directive sources are added to, which would
                        // then admit them instead of nothing
};

std::string_view to_string(CspError error);

// The policy sent with one HTML response: the base policy with "<style hashes> 'nonce-<nonce>'"
// added to its style-src (a style-src 'self' with them when it has none), followed by
// "; script-src 'self' <script hashes> 'nonce-<nonce>'". The hashes are whole hash sources,
// quotes included; they and the nonce are checked against the policy grammar, so neither can add
// a directive.
std::expected<std::string, CspError> compose_page_csp(
    std::string_view base_csp, std::span<const std::string_view> script_hashes,
    std::span<const std::string_view> style_hashes, std::string_view nonce);

#if TAMSEL_DEVELOPMENT_SERVER
// The policy the development server sends with the page: the same page policy, with no hashes
// (the server's scripts come from its own origin; the inline ones it writes carry the nonce, as
// do the style elements its client injects), and connect-src also admitting the server's reload
// socket.
std::expected<std::string, CspError> development_page_csp(std::string_view base_csp,
                                                          std::string_view nonce);
#endif

}  // namespace tamsel::shell
