// The page's command permissions: which window, on which content, may call which command.
//
// The launcher's own set holds an allow and a deny permission per launcher command; the one
// capability "main" grants window "main", on the app origin only, every launcher command and the
// plug-in commands the page uses. The shell asks `check_command` before any call reaches
// a plug-in or the launcher's dispatcher; everything not granted is refused there.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_value.hpp"

namespace tamsel::shell {

// The name the launcher's own permission set is registered under.
inline constexpr std::string_view app_permission_set_name = "__app-acl__";

// The two links the link opener may open: the authors' pages in the title bar.
inline constexpr std::string_view author_link_velmora = "https://t.me/velmora";
inline constexpr std::string_view author_link_quillet = "https://t.me/quillet";

// The launcher's commands, sorted by name.
std::span<const std::string_view> app_command_names();

struct AppPermission {
    std::string identifier;    // "allow-launch-game", "deny-launch-game"
    std::string_view command;  // its one allowed or denied command
    bool allow = true;
};

// "allow-" or "deny-", then the command name with every "_" turned into "-".
std::string app_permission_identifier(bool allow, std::string_view command);

// The launcher's set: two permissions per command, allow then deny, in name order. None has
// a scope or a platform restriction, and none applies unless a capability names it.
std::span<const AppPermission> app_permissions();

// A plug-in command's name: "plugin:<plugin>|<command>".
struct PluginCommand {
    std::string_view plugin;
    std::string_view command;
    friend bool operator==(const PluginCommand&, const PluginCommand&) = default;
};
// Absent for a name without the "plugin:" prefix, or with an empty part or no "|".
std::optional<PluginCommand> parse_plugin_command(std::string_view name);

enum class ContentKind : std::uint8_t { Local, Remote };

struct CommandGrant {
    std::string permission;            // the permission that grants it, "<set>:<name>" for plug-ins
    std::vector<std::string> windows;  // window labels, matched exactly
    ContentKind content = ContentKind::Local;
    std::optional<std::uint32_t> scope;  // a key of PermissionAuthority::scopes()
};

struct UrlScope {
    std::vector<std::string> allow;  // exact URLs, no wildcards
    std::vector<std::string> deny;
};

struct Capability {
    std::string identifier;
    std::vector<std::string> windows;
    bool local = true;                     // the app's own pages only, never a remote URL
    std::vector<std::string> permissions;  // what it grants, by permission identifier
};

// The one capability, "main".
const Capability& main_capability();

// The scope number of the link opener's grant.
inline constexpr std::uint32_t opener_scope_id = 1;

// What a permitted call carries on to its handler.
struct CommandPermit {
    const CommandGrant* grant = nullptr;  // owned by the authority
    const UrlScope* scope = nullptr;      // the grant's scope, if any
};

// The grants resolved from the capability. Built once; read-only afterwards, so it may be read
// from any thread.
class PermissionAuthority {
public:
    using GrantMap = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

    // Sorted by command name.
    const GrantMap& allowed() const { return allowed_; }
    const GrantMap& denied() const { return denied_; }
    const std::map<std::uint32_t, UrlScope>& scopes() const { return scopes_; }

    // Whether pages of `origin` (a serialised origin, page_origin) are the app's own, local
    // content: the app origin and, in development mode only, the development server's.
    bool is_local_origin(std::string_view origin) const;

    // Whether the page in window `window_label`, whose web view currently shows a page of
    // `origin` (its serialised origin, page_origin), may call `command_name` with `args`.
    // Refusals are the texts the page's call is rejected with.
    std::expected<CommandPermit, std::string> check_command(std::string_view window_label,
                                                            std::string_view origin,
                                                            std::string_view command_name,
                                                            const core::JsonValue& args) const;

private:
    friend PermissionAuthority build_permission_authority();
    PermissionAuthority() = default;

    GrantMap allowed_;
    GrantMap denied_;
    std::map<std::uint32_t, UrlScope> scopes_;
    std::vector<std::string> local_origins_;

#if TAMSEL_DEVELOPMENT_SERVER
    friend PermissionAuthority build_development_permission_authority();
#endif
};

PermissionAuthority build_permission_authority();

#if TAMSEL_DEVELOPMENT_SERVER
// Development mode (devnet builds): the same grants, with the development server's origin counted
// as local content beside the app origin, so the page it serves is granted exactly what the
// embedded page is.
PermissionAuthority build_development_permission_authority();
#endif

// The serialised origin of a page address: "tamsel://localhost" for the app's pages,
// "https://host[:port]" for http(s) addresses, "null" for anything else.
std::string page_origin(std::string_view uri);

// Whether `url` is one of the scope's allowed links. The text must parse and be already in its
// serialised form, byte for byte, and equal an allowed entry: another case, a trailing slash,
// a query, credentials or http all fail. A denied entry always wins.
bool url_in_scope(const UrlScope& scope, std::string_view url);

// A command name as refusals show it: whole up to this many bytes, else that prefix (cut between
// characters) and "…". A page may send any name; a refusal never hands it back in bulk.
inline constexpr std::size_t max_shown_command_name_bytes = 64;
std::string shown_command_name(std::string_view name);

// "Command <name> not allowed by ACL", the name as shown_command_name gives it: the refusal of
// anything not granted.
std::string not_allowed_text(std::string_view command_name);
// The link opener's refusal of a URL outside its scope.
std::string url_not_allowed_text();

}  // namespace tamsel::shell
