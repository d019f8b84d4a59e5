/*
 * Turns two lists of command names, the dispatcher's and the plug-in table here, into a capability
 * and an authority, then decides against that authority whether a call from the page may run. A
 * page address first goes through `page_origin`; `check_command` classes the result as local or
 * remote, looks for a matching denial, then for a matching grant, and last resolves the grant's
 * scope. The link opener also has its URL argument compared with that scope. The sorted names, the
 * permission set and the capability are built on first use and kept for the whole run, while an
 * authority is a value its caller owns.
 */
#include "shell/permissions.hpp"

#include <algorithm>
#include <array>

#include "commands/dispatcher.hpp"
#include "net/url.hpp"
#include "shell/shell_config.hpp"

namespace tamsel::shell {
namespace {

// The plug-in commands the page uses, each with the plug-in permission that grants it. The
// updater's four are its whole default set; stopping a listener, exiting the process, every
// window operation and every other dialog or opener operation are left out on purpose.
struct PluginGrant {
    std::string_view command;
    std::string_view permission;
    std::optional<std::uint32_t> scope;
};
// An entry feeds both the capability's permission list and the authority's allowed map. Only the
// opener's has a scope number, which must be a key that `build_permission_authority` fills in.
constexpr std::array<PluginGrant, 8> plugin_grants = {{
    {"plugin:dialog|open", "dialog:allow-open", std::nullopt},
    {"plugin:event|listen", "core:event:allow-listen", std::nullopt},
    {"plugin:opener|open_url", "opener:allow-open-url", opener_scope_id},
    {"plugin:process|restart", "process:allow-restart", std::nullopt},
    {"plugin:updater|check", "updater:default", std::nullopt},
    {"plugin:updater|download", "updater:default", std::nullopt},
    {"plugin:updater|download_and_install", "updater:default", std::nullopt},
    {"plugin:updater|install", "updater:default", std::nullopt},
}};

// Must stay spelled as in the table above, since `check_command` compares with it to decide
// whether the call's URL has to be examined.
constexpr std::string_view opener_open_url = "plugin:opener|open_url";

// The `command` of an entry is a view, not a copy, so the dispatcher's name text has to last as
// long as this list, which `app_permissions` keeps until the program ends.
std::vector<AppPermission> make_app_permissions() {
    std::vector<AppPermission> permissions;
    permissions.reserve(app_command_names().size() * 2);
    for (const auto command : app_command_names()) {
        permissions.push_back({app_permission_identifier(true, command), command, true});
        permissions.push_back({app_permission_identifier(false, command), command, false});
    }
    return permissions;
}

Capability make_main_capability() {
    Capability capability{
        .identifier = "main",
        .windows = {std::string(main_window_label)},
        .local = true,
        .permissions = {},
    };
    for (const auto command : app_command_names()) {
        capability.permissions.push_back(app_permission_identifier(true, command));
    }
    for (const auto& grant : plugin_grants) {
        // Several commands can share one permission, and it is listed once: the four updater
        // entries all name "updater:default", so the eight grants add five identifiers.
        if (std::ranges::find(capability.permissions, grant.permission) ==
            capability.permissions.end()) {
            capability.permissions.emplace_back(grant.permission);
        }
    }
    return capability;
}

// The opener's arguments: exactly one "url" string, and no program to open it with, which would
// reach beyond "open this link with the system's handler".
std::optional<std::string_view> opener_url_argument(const core::JsonValue& args) {
    if (!args.is_object()) return std::nullopt;
    const core::JsonValue* url = nullptr;
    // The scan runs through all members instead of stopping at the first "url", because a second
    // "url" or a non-null "with" further on must still refuse the call. A "with" of null counts as
    // not given.
    for (const auto& member : args.as_object()) {
        if (member.key == "url") {
            if (url != nullptr) return std::nullopt;  // a repeated key is ambiguous
            url = &member.value;
        } else if (member.key == "with" && !member.value.is_null()) {
            return std::nullopt;
        }
    }
    if (url == nullptr || !url->is_string()) return std::nullopt;
    return std::string_view(url->as_string());
}

// Both the content kind and the window label must match; a grant with no windows matches nothing.
bool grant_matches(const CommandGrant& grant, std::string_view window_label, ContentKind content) {
    return grant.content == content &&
           std::ranges::find(grant.windows, window_label) != grant.windows.end();
}

}  // namespace

std::span<const std::string_view> app_command_names() {
    // The dispatcher's table is the one list of launcher commands; the permissions want it sorted.
    static const std::vector<std::string_view> names = [] {
        const auto table = commands::launcher_command_names();
        // Sorting works on a copy, so the dispatcher's table keeps its own order.
        std::vector<std::string_view> sorted(table.begin(), table.end());
        std::ranges::sort(sorted);
        return sorted;
    }();
    return names;
}

std::string app_permission_identifier(bool allow, std::string_view command) {
    std::string identifier = allow ? "allow-" : "deny-";
    // For example, true with "launch_game" gives "allow-launch-game". Two commands that differ
    // only in "_" against "-" would get the same identifier.
    for (const char c : command) identifier += c == '_' ? '-' : c;
    return identifier;
}

std::span<const AppPermission> app_permissions() {
    static const std::vector<AppPermission> permissions = make_app_permissions();
    return permissions;
}

std::optional<PluginCommand> parse_plugin_command(std::string_view name) {
    constexpr std::string_view prefix = "plugin:";
    if (!name.starts_with(prefix)) return std::nullopt;
    name.remove_prefix(prefix.size());
    const auto bar = name.find('|');
    // With "plugin:dialog|open" the rest is "dialog|open" and the bar is at 6, giving "dialog" and
    // "open". Only the first bar splits, so a later one stays in the command part. Both parts are
    // views into the caller's text.
    if (bar == std::string_view::npos || bar == 0 || bar + 1 == name.size()) return std::nullopt;
    return PluginCommand{name.substr(0, bar), name.substr(bar + 1)};
}

const Capability& main_capability() {
    static const Capability capability = make_main_capability();
    return capability;
}

PermissionAuthority build_permission_authority() {
    PermissionAuthority authority;
    const Capability& capability = main_capability();
    const auto content = capability.local ? ContentKind::Local : ContentKind::Remote;
    // The grants come from the same two tables the capability's permissions are made from, not
    // from those permission strings. A string added to the capability alone would therefore grant
    // nothing here.
    for (const auto command : app_command_names()) {
        authority.allowed_[std::string(command)].push_back({
            .permission = app_permission_identifier(true, command),
            .windows = capability.windows,
            .content = content,
            .scope = std::nullopt,
        });
    }
    for (const auto& grant : plugin_grants) {
        authority.allowed_[std::string(grant.command)].push_back({
            .permission = std::string(grant.permission),
            .windows = capability.windows,
            .content = content,
            .scope = grant.scope,
        });
    }
    // Stored under the number the opener's grant carries; without this entry `check_command` would
    // refuse every link.
    authority.scopes_[opener_scope_id] = UrlScope{
        .allow = {std::string(author_link_velmora), std::string(author_link_quillet)},
        .deny = {},
    };
    authority.local_origins_ = {std::string(app_origin)};
    return authority;
}

#if TAMSEL_DEVELOPMENT_SERVER
PermissionAuthority build_development_permission_authority() {
    PermissionAuthority authority = build_permission_authority();
    // The grants stay as they are: they ask for local content, so listing one more local origin is
    // enough to open them to its pages.
    authority.local_origins_.emplace_back(development_origin);
    return authority;
}
#endif

bool PermissionAuthority::is_local_origin(std::string_view origin) const {
    return std::ranges::find(local_origins_, origin) != local_origins_.end();
}

std::expected<CommandPermit, std::string> PermissionAuthority::check_command(
    std::string_view window_label, std::string_view origin, std::string_view command_name,
    const core::JsonValue& args) const {
    // Any origin not listed as local, "null" included, counts as remote. The grants built above
    // are for local content, so such a page matches none of them.
    const auto content = is_local_origin(origin) ? ContentKind::Local : ContentKind::Remote;

    // Denials are looked at first, so a matching one wins over any grant for the same command,
    // window and content.
    if (const auto denied = denied_.find(command_name); denied != denied_.end()) {
        for (const auto& grant : denied->second) {
            if (grant_matches(grant, window_label, content)) {
                return std::unexpected(not_allowed_text(command_name));
            }
        }
    }
    const auto allowed = allowed_.find(command_name);
    if (allowed == allowed_.end()) return std::unexpected(not_allowed_text(command_name));
    const auto grant = std::ranges::find_if(allowed->second, [&](const CommandGrant& candidate) {
        return grant_matches(candidate, window_label, content);
    });
    // An unknown command, a wrong window and wrong content all get the same text, so the page
    // can't tell from it which one failed.
    if (grant == allowed->second.end()) return std::unexpected(not_allowed_text(command_name));

    // The permit points into this authority's maps, so it must not be used after the authority is
    // gone.
    CommandPermit permit{.grant = &*grant, .scope = nullptr};
    if (grant->scope) {
        const auto scope = scopes_.find(*grant->scope);
        // A grant whose scope is missing allows nothing rather than everything.
        if (scope == scopes_.end()) return std::unexpected(not_allowed_text(command_name));
        permit.scope = &scope->second;
    }
    if (command_name == opener_open_url) {
        const auto url = opener_url_argument(args);
        // The opener needs a scope even when its grant names none: a missing scope, malformed
        // arguments and a link outside the scope all end in the same refusal.
        if (permit.scope == nullptr || !url || !url_in_scope(*permit.scope, *url)) {
            return std::unexpected(url_not_allowed_text());
        }
    }
    return permit;
}

std::string page_origin(std::string_view uri) {
    // The app's pages: the custom scheme on host "localhost", no port or credentials.
    const std::string_view app = app_base_url;
    // The prefix ends in "/", so a host that merely begins with "localhost", or one followed by a
    // port, does not pass as the app. The bare origin without the slash is accepted by the second
    // test.
    if (uri.starts_with(app) || uri == app_origin) return std::string(app_origin);
    const auto url = net::parse_url(uri);
    if (!url || (url->scheme() != net::Scheme::Http && url->scheme() != net::Scheme::Https)) {
        return "null";
    }
    return url->origin().serialize();
}

bool url_in_scope(const UrlScope& scope, std::string_view url) {
    const auto parsed = net::parse_url(url);
    if (!parsed) return false;
    const std::string href = parsed->href();
    // Comparing with the parser's own output refuses any text it had to normalise. What passes is
    // the exact string that the lists below are searched for.
    if (href != url) return false;
    if (std::ranges::find(scope.deny, href) != scope.deny.end()) return false;
    return std::ranges::find(scope.allow, href) != scope.allow.end();
}

std::string shown_command_name(std::string_view name) {
    if (name.size() <= max_shown_command_name_bytes) return std::string(name);
    // Step back over continuation bytes, so the cut falls between characters.
    std::size_t end = max_shown_command_name_bytes;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    // If a three-byte character starts at byte 63, the cut moves from 64 back to 63 and the whole
    // character is dropped. The prefix is at most 64 bytes, and the ellipsis adds three in UTF-8.
    return std::string(name.substr(0, end)) + "\u2026";
}

std::string not_allowed_text(std::string_view command_name) {
    return "Command " + shown_command_name(command_name) + " not allowed by ACL";
}

std::string url_not_allowed_text() {
    return "URL not allowed by the link opener's scope";
}

}  // namespace tamsel::shell
