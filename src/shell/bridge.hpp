// The page ↔ shell bridge, without any toolkit: the scripts injected into the page, the wire form
// of a call and its answer, the script that delivers an event, and where one call goes.
//
// Wire form. The injected script posts one JSON text per call, {"cmd": <name>, "args": {...}}
// ("args" may be left out), to the script message handler `bridge_handler_name`, and the shell
// always answers with a JSON text: {"ok": <result>} or {"err": "<text>"}. The script resolves
// the page's promise with the result or rejects it with the plain text (never an Error object).
//
// Routing of one call: the permission check comes first, for every call; then a launcher command
// goes to the dispatcher and a plug-in command to its handler. Plug-in commands and their
// arguments (all objects; "plugin:<plugin>|<command>"):
//
//     plugin:opener|open_url   {url, with?: null}          → null after the system opened it
//     plugin:dialog|open       {options: {directory: true, multiple?: false,
//                                         defaultPath?: string|null, title?: string|null}}
//                                                          → the chosen folder, or null
//     plugin:process|restart   {}                          → answers only when the restart failed
//     plugin:updater|<command> see shell/updater.hpp       → the updater's answer
//     plugin:event|listen      {event, target: "any", handler}
//                                                          → a fresh event id
//
// Each emission of a listened event calls the page's callback `handler` with
// {event, id, payload} through window.__TAMSEL_SHELL__.run.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/dispatcher.hpp"
#include "core/json_value.hpp"
#include "shell/permissions.hpp"

namespace tamsel::shell {

// The name the injected script posts to (window.webkit.messageHandlers.<name>).
inline constexpr std::string_view bridge_handler_name = "tamselBridge";

// Defines the frozen, non-writable, non-configurable window.__TAMSEL_SHELL__ with invoke,
// callback and run. Injected at document start, top frame only, before any page script.
std::string_view bridge_script();

// Takes over primary-button clicks on links with target "_blank" (or with Ctrl or Shift held)
// to http:, https:, mailto: and tel: addresses and hands them to plugin:opener|open_url; a
// refusal is ignored. Injected after bridge_script, also at document start in the top frame.
std::string_view link_opener_script();

struct BridgeMessage {
    std::string cmd;
    core::JsonValue args = core::JsonObject{};
};

// Reads one posted text. Refused, with the text the call is rejected with: anything but JSON,
// a value that is not an object, a missing or non-string "cmd", an "args" that is not an
// object, a repeated or unknown key.
std::expected<BridgeMessage, std::string> parse_bridge_message(std::string_view text);

// {"ok": <value>} or {"err": "<text>"}. A value JSON cannot hold (a NaN, text that is not
// UTF-8) becomes an error answer instead; an error text that is not UTF-8 is sent in its lossy
// form, so every answer is valid JSON.
std::string reply_envelope(const commands::CommandAnswer& answer);

// The payload as JSON text fit to stand inside a script: U+2028 and U+2029 are escaped, so the
// text is valid JavaScript on every engine. Fails when JSON cannot hold the payload.
std::expected<std::string, std::string> event_payload_text(const core::JsonValue& payload);

// window.__TAMSEL_SHELL__.run(<handler>, {"event":<event>,"id":<id>,"payload":<payload_text>}).
// `event` must be a valid event name and `payload_text` come from event_payload_text.
std::string event_delivery_script(std::uint64_t handler, std::string_view event,
                                  std::uint64_t listener_id, std::string_view payload_text);

// Event names: 1 to 128 characters of ASCII letters, digits, "-", "/", ":" and "_".
bool is_valid_event_name(std::string_view name);

// The largest callback or event id a page's number holds exactly (2^53 - 1).
inline constexpr std::uint64_t max_bridge_id = (std::uint64_t{1} << 53) - 1;

struct FolderDialogOptions {
    std::optional<std::string> default_path;
    std::optional<std::string> title;
};

// The arguments of plugin:dialog|open. Only one folder may be chosen: directory must be true and
// multiple, when present, false.
std::expected<FolderDialogOptions, std::string> parse_folder_dialog_args(
    const core::JsonValue& args);

// The answer to a folder dialog: the chosen path, or null when it was cancelled. A path that is
// not valid UTF-8 is refused rather than converted (a lossy path would name another folder).
commands::CommandAnswer folder_dialog_answer(const std::optional<std::string>& chosen);

struct ListenRequest {
    std::string event;
    std::uint64_t handler = 0;
};

// The arguments of plugin:event|listen: {event, target: "any", handler}.
std::expected<ListenRequest, std::string> parse_listen_args(const core::JsonValue& args);

// The texts plug-in calls are refused with.
std::string invalid_message_text(std::string_view reason);

// Answers one call, exactly once, from any thread. The GTK shell posts the answer back to the
// main thread before it touches the web view.
using BridgeReply = std::function<void(commands::CommandAnswer)>;

// What the shell's plug-ins do. Called on the thread that routes the message (the main thread
// in the shell); each answers through its reply, now or later, exactly once.
class PluginHandlers {
public:
    PluginHandlers() = default;
    PluginHandlers(const PluginHandlers&) = delete;
    PluginHandlers& operator=(const PluginHandlers&) = delete;
    virtual ~PluginHandlers() = default;

    // `url` has passed the opener's scope check.
    virtual void open_url(std::string url, BridgeReply reply) = 0;
    virtual void open_folder_dialog(FolderDialogOptions options, BridgeReply reply) = 0;
    virtual void restart(BridgeReply reply) = 0;
    // `command` is the part after "plugin:updater|".
    virtual void updater(std::string command, core::JsonValue args, BridgeReply reply) = 0;
    virtual void listen(ListenRequest request, BridgeReply reply) = 0;
};

// Starts a launcher command; false when `call` names none (it is then left untouched), as
// commands::invoke_handler does.
using LauncherDispatch = std::function<bool(commands::CommandCall&&)>;

// Who is calling: the calling window's label and the address its web view shows now.
struct BridgeCaller {
    std::string_view window_label;
    std::string_view page_uri;
};

// Checks the call against the permissions of its window and the page's current origin, then
// hands it to the dispatcher or a plug-in. A refused call, a plug-in call with ill-formed
// arguments and a name nobody handles are answered here through `reply`.
void route_bridge_message(const PermissionAuthority& authority, const BridgeCaller& caller,
                          BridgeMessage message, PluginHandlers& plugins,
                          const LauncherDispatch& dispatch, BridgeReply reply);

}  // namespace tamsel::shell
