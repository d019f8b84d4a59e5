/*
 * Builds the launcher's fixed configuration from build constants and composes the content security
 * policies its pages are sent with. `content_security_policy` writes the base text, and
 * `compose_page_csp` later adds one response's hashes and nonce to it; the development variant
 * starts from that result and admits the reload socket as well. The composing steps edit policy
 * text in place, relying on `find_directive` to locate where a directive ends. Hashes and nonce
 * are checked before any text is changed, and a failure returns an error instead of a partly built
 * policy.
 */
#include "shell/shell_config.hpp"

#include <algorithm>
#include <optional>

#include "build_config.hpp"
#include "core/ascii.hpp"

namespace tamsel::shell {
namespace {

// Joined straight onto the host name by `updater_endpoint`, so it must begin with "/".
constexpr std::string_view updater_path = "/launcher-updates/stable/latest.json";

#if TAMSEL_DEVELOPMENT_SERVER
constexpr std::string_view development_address = "http://127.0.0.1:1420/";
// Ties the address the window loads to the origin the permissions count as local. Changing the
// port in only one of them stops the build.
static_assert(development_address.starts_with(development_origin));
#endif

// Takes both the "+" "/" and the "-" "_" alphabets. "=" is left out, so it can stand only where
// `is_base64_value` strips it.
bool is_base64_value_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '-' || c == '_';
}

// The policy grammar's base64-value: 1*( ALPHA / DIGIT / "+" / "/" / "-" / "_" ) *2"=".
bool is_base64_value(std::string_view text) {
    // Strips at most two "=" from the end. "ab==" leaves "ab" and passes; "a===" leaves "a=",
    // which fails on the remaining "="; "==" leaves nothing and fails too.
    std::size_t padding = 0;
    while (padding < text.size() && padding < 2 && text[text.size() - 1 - padding] == '=') {
        ++padding;
    }
    const std::string_view body = text.substr(0, text.size() - padding);
    return !body.empty() && std::ranges::all_of(body, is_base64_value_char);
}

bool is_hash_source(std::string_view text) {
    // The size test also covers a lone quote, which is both front and back and would make the
    // `size() - 2` below wrap around.
    if (text.size() < 2 || text.front() != '\'' || text.back() != '\'') return false;
    text = text.substr(1, text.size() - 2);
    for (const std::string_view algorithm : {"sha256-", "sha384-", "sha512-"}) {
        if (text.starts_with(algorithm)) return is_base64_value(text.substr(algorithm.size()));
    }
    return false;
}

bool is_policy_space(char c) {
    return c == ' ' || c == '\t';
}

// Where one directive of a policy sits: its name and sources, without the blanks around them.
struct DirectiveSpan {
    std::size_t end = 0;       // just after its last source (or its name)
    std::string_view sources;  // what follows the name
};

// The first directive called `name` (names are case-insensitive and start the policy or follow a
// ";"); the browser ignores any later one of the same name.
std::optional<DirectiveSpan> find_directive(std::string_view policy, std::string_view name) {
    // For "default-src 'self'; style-src 'self'" the first part ends at the ";" at 18. The next
    // starts at 19, is trimmed to 20, and ends at 36, the `end` returned for "style-src".
    std::size_t start = 0;
    while (start <= policy.size()) {
        // When no ";" is left, `find` gives npos and the minimum turns it into the end of the
        // policy; `start` then steps past the size and the loop ends.
        const auto stop = std::min(policy.find(';', start), policy.size());
        std::size_t first = start;
        while (first < stop && is_policy_space(policy[first])) ++first;
        std::size_t last = stop;
        while (last > first && is_policy_space(policy[last - 1])) --last;
        const std::string_view directive = policy.substr(first, last - first);
        // A directive without sources has no blank to find, so the whole of it is the name and
        // `sources` comes out empty.
        const std::string_view directive_name = directive.substr(0, directive.find_first_of(" \t"));
        if (core::ascii_iequals(directive_name, name)) {
            return DirectiveSpan{.end = last, .sources = directive.substr(directive_name.size())};
        }
        start = stop + 1;
    }
    return std::nullopt;
}

bool names_none(std::string_view sources) {
    std::size_t at = 0;
    while (at < sources.size()) {
        while (at < sources.size() && is_policy_space(sources[at])) ++at;
        const auto next = std::min(sources.find_first_of(" \t", at), sources.size());
        // Whole words are compared, in any letter case, and 'none' counts wherever it stands in
        // the list. Trailing blanks leave an empty last word, which does not match.
        if (core::ascii_iequals(sources.substr(at, next - at), "'none'")) return true;
        at = next;
    }
    return false;
}

// Adds `sources` (each led by a blank) to the directive `name` of `policy`, or, when the policy has
// none, appends the directive with `fallback` before them.
std::expected<void, CspError> add_sources(std::string& policy, std::string_view name,
                                          std::string_view fallback, std::string_view sources) {
    if (const auto directive = find_directive(policy, name)) {
        // Has to come before the insert: `sources` is a view into `policy` and is no longer valid
        // once the text changes.
        if (names_none(directive->sources)) return std::unexpected(CspError::SourcesAfterNone);
        // Inserting at the trimmed end keeps the new sources inside the directive, ahead of its
        // ";". The leading blank separates them from the last source.
        policy.insert(directive->end, sources);
    } else {
        policy += "; ";
        policy += name;
        // A directive of its own replaces default-src for that kind of load, so whatever should
        // still be admitted has to be given as the fallback.
        if (!fallback.empty()) {
            policy += ' ';
            policy += fallback;
        }
        policy += sources;
    }
    return {};
}

// The hashes as policy text, each led by a blank; nothing when one is no hash source.
std::optional<std::string> hash_sources_text(std::span<const std::string_view> hashes) {
    // An empty list gives an empty text, which is a valid result and differs from the absent one
    // that reports a bad hash.
    std::string text;
    for (const auto& hash : hashes) {
        if (!is_hash_source(hash)) return std::nullopt;
        text += ' ';
        text += hash;
    }
    return text;
}

WindowConfig main_window() {
    WindowConfig window;
    // Must be the label the capability lists, because grants match window labels exactly; under
    // another label the page's commands would be refused.
    window.label = std::string(main_window_label);
    window.title = std::string(product_name);
    window.page = "index.html";
    window.inner_size = {1120, 720};
    window.min_inner_size = {860, 600};
    return window;  // every other setting is the member's default
}

}  // namespace

std::string_view to_string(ConfigError error) {
    switch (error) {
        case ConfigError::InvalidVersion:
            return "the built-in launcher version is not a semantic version";
        case ConfigError::InvalidDevelopmentUrl:
            return "the built-in development address is not a URL";
    }
    // Reached only by a value outside the enumeration. With no default case, a compiler that
    // checks switches can point out an enumerator added without a text.
    return "invalid shell configuration";
}

std::string_view to_string(CspError error) {
    switch (error) {
        case CspError::InvalidHashSource:
            return "not a hash source";
        case CspError::InvalidNonce:
            return "not a nonce value";
        case CspError::ScriptSrcPresent:
            return "the base policy already has a script-src";
        case CspError::SourcesAfterNone:
            return "the base policy admits nothing where sources would be added";
    }
    return "invalid policy part";
}

std::string_view release_host() {
    return build::release_host;
}

std::string updater_endpoint() {
    return "https://" + std::string(release_host()) + std::string(updater_path);
}

std::string content_security_policy(std::string_view apex_domain) {
    std::string policy;
    // The text ends without a ";", because later directives are appended with "; " in front.
    // `apex_domain` goes in unchecked, so it must be a bare host name.
    policy += "default-src 'self'; ";
    policy += "connect-src ipc: http://ipc.localhost; ";
    policy += "img-src 'self' data: https://";
    policy += apex_domain;
    policy += "; style-src 'self'; font-src 'self'; object-src 'none'; base-uri 'none'; ";
    policy += "frame-src 'none'; form-action 'none'";
    return policy;
}

std::expected<std::string, CspError> compose_page_csp(
    std::string_view base_csp, std::span<const std::string_view> script_hashes,
    std::span<const std::string_view> style_hashes, std::string_view nonce) {
    // The script-src is appended at the end, and browsers obey the first directive of a name, so
    // an earlier one would leave the hashes and nonce without effect.
    if (find_directive(base_csp, "script-src")) return std::unexpected(CspError::ScriptSrcPresent);
    if (!is_base64_value(nonce)) return std::unexpected(CspError::InvalidNonce);
    const auto scripts = hash_sources_text(script_hashes);
    const auto styles = hash_sources_text(style_hashes);
    if (!scripts || !styles) return std::unexpected(CspError::InvalidHashSource);
    const std::string nonce_source = " 'nonce-" + std::string(nonce) + "'";

    std::string policy(base_csp);
    // With a base of "style-src 'self'", the hash 'sha256-AAA=' and the nonce "abc", the directive
    // becomes "style-src 'self' 'sha256-AAA=' 'nonce-abc'".
    if (auto added = add_sources(policy, "style-src", "'self'", *styles + nonce_source); !added) {
        return std::unexpected(added.error());
    }
    policy += "; script-src 'self'";
    policy += *scripts;
    policy += nonce_source;
    return policy;
}

#if TAMSEL_DEVELOPMENT_SERVER
std::expected<std::string, CspError> development_page_csp(std::string_view base_csp,
                                                          std::string_view nonce) {
    auto policy = compose_page_csp(base_csp, {}, {}, nonce);
    if (!policy) return policy;
    const std::string socket = " " + std::string(development_socket_origin);
    // The page policy is already complete here, so only connect-src changes. A base whose
    // connect-src is 'none' fails with SourcesAfterNone.
    if (auto added = add_sources(*policy, "connect-src", "", socket); !added) {
        return std::unexpected(added.error());
    }
    return policy;
}
#endif

std::expected<PackageInfo, ConfigError> build_package_info() {
    auto version = self_update::parse_semantic_version(build::launcher_version);
    if (!version) return std::unexpected(ConfigError::InvalidVersion);
    return PackageInfo{
        .name = std::string(product_name),
        .version = std::move(*version),
        .authors = "Tamsel",
        .description = "Independent Tamsel Minecraft launcher",
        .package_name = "tamsel-launcher",
    };
}

std::expected<ShellConfig, ConfigError> build_shell_config() {
    // Only checks the version; the configuration keeps its text, while `build_package_info` keeps
    // the parsed form. Both read the same constant, so a bad one fails both.
    if (!self_update::parse_semantic_version(build::launcher_version)) {
        return std::unexpected(ConfigError::InvalidVersion);
    }
    // Stays empty unless the development server is compiled in.
    std::optional<net::Url> development_url;
#if TAMSEL_DEVELOPMENT_SERVER
    auto parsed = net::parse_url(development_address);
    if (!parsed) return std::unexpected(ConfigError::InvalidDevelopmentUrl);
    development_url = std::move(*parsed);
#endif
    return ShellConfig{
        .product_name = std::string(product_name),
        .version = std::string(build::launcher_version),
        .identifier = std::string(build::application_identifier),
        .windows = {main_window()},
        .frontend_dist = "../dist",
        .development_url = std::move(development_url),
        .content_security_policy = content_security_policy(build::apex_domain),
        .updater =
            {
                .endpoints = {updater_endpoint()},
                .pubkey = std::string(build::update_pubkey),
            },
        .capabilities = {"main"},
    };
}

}  // namespace tamsel::shell
