// The page ↔ shell bridge, without any toolkit: the scripts injected into the page, the wire form
// of a call and its answer, the script that delivers an event, and where one call goes.
//
// Wire form. The injected script posts one JSON text per call, {"secret": <this page load's
// secret>, "cmd": <name>, "args": {...}}, to the script message handler `bridge_handler_name`,
// and the shell always answers with a JSON text: {"ok": <result>} or {"err": "<text>"}. The
// script resolves the page's promise with the result or rejects it with the plain text (never
// an Error object).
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
//     plugin:updater|<command> see self_update/updater.hpp → the updater's answer
//     plugin:event|listen      {event, target: "any", handler}
//                                                          → a fresh event id
//
// Each emission of a listened event calls the page's callback `handler` with
// {event, id, payload} through window.__TAMSEL_SHELL__.run.
#pragma once

#include <cstddef>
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

// The bridge's own refusals and failures. The text a page's call is rejected with is to_string().
struct BridgeError {
    enum class Kind {
        // The message itself: "invalid bridge message: <detail>".
        InvalidMessage,
        // A plug-in call's arguments: `detail` is the shell's whole "invalid args" text.
        InvalidArguments,
        // An answer or event the page cannot be given (a path that is not UTF-8, a payload JSON
        // cannot hold): `detail` says which.
        Unanswerable,
    };

    Kind kind = Kind::InvalidMessage;
    std::string detail;

    std::string to_string() const;
    friend bool operator==(const BridgeError&, const BridgeError&) = default;
};

// The secrets of the page loads a window's bridge answers. Each load's injected bridge gets a
// fresh secret (32 random bytes as 64 lower-case hex digits) and sends it with every message; a
// message without it (posted by a frame, or by anything but that bridge) is refused before
// anything runs. Main thread only.
class BridgeSecrets {
public:
    BridgeSecrets();

    // The secret the bridge of the next document is given.
    const std::string& current() const { return pending_ ? *pending_ : committed_; }

    // A load begins: a fresh secret for the document it makes. The secret of the page showing is
    // still accepted until that document exists, since the old page may post until then (and
    // goes on if the load fails). A load started before the last one made its document replaces
    // only that load's secret.
    void renew();
    // The new document exists: only its secret is accepted.
    void settle();

    // Compared in constant time, so the time taken tells nothing of how much of a guess is right.
    bool accepts(std::string_view sent) const;

private:
    // The secret of the document showing.
    std::string committed_;
    // The secret of the load under way, until its document exists.
    std::optional<std::string> pending_;
};

// Defines the frozen, non-writable, non-configurable window.__TAMSEL_SHELL__ with invoke,
// callback and run, holding `secret` in its closure. Injected at document start, top frame only,
// before any page script.
std::string bridge_script(std::string_view secret);

// Takes over primary-button clicks on links with target "_blank" (or with Ctrl or Shift held)
// to http:, https:, mailto: and tel: addresses and hands them to plugin:opener|open_url; a
// refusal is ignored. Injected after bridge_script, also at document start in the top frame.
std::string_view link_opener_script();

// The largest message the bridge reads. The largest real one, a skin upload, stays under 45,000
// bytes; anything longer is refused before it is parsed.
inline constexpr std::size_t max_bridge_message_bytes = std::size_t{1} << 20;

// Refuses a message longer than that. `length` may also be a string's length in UTF-16 code
// units, which is never more than its length in UTF-8 bytes: the shell checks that before it
// copies the text out of the script engine.
std::expected<void, BridgeError> check_bridge_message_length(std::size_t length);

struct BridgeMessage {
    std::string cmd;
    core::JsonValue args = core::JsonObject{};
};

// Reads one posted text, {"secret": <string>, "cmd": <string>, "args": <object>}, in this order:
// at most max_bridge_message_bytes long; one JSON object, read by the command layer's reader (so
// a repeated key keeps its last value, at every depth); a secret that `secrets` accepts; then the
// envelope's record rules (no unknown key, each member of its type). Every refusal is an
// InvalidMessage that echoes nothing of the text.
std::expected<BridgeMessage, BridgeError> parse_bridge_message(std::string_view text,
                                                               const BridgeSecrets& secrets);

// {"ok": <value>} or {"err": "<text>"}. A value JSON cannot hold (a NaN, text that is not
// UTF-8) becomes an error answer instead; an error text that is not UTF-8 is sent in its lossy
// form, so every answer is valid JSON.
std::string reply_envelope(const commands::CommandAnswer& answer);

// The payload as JSON text fit to stand inside a script: U+2028 and U+2029 are escaped, so the
// text is valid JavaScript on every engine. Fails (Unanswerable) when JSON cannot hold it.
std::expected<std::string, BridgeError> event_payload_text(const core::JsonValue& payload);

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

// The arguments of plugin:dialog|open, {options: {directory, multiple?, defaultPath?, title?}},
// by the record rules (an optional member may also be null). Only one folder may be chosen:
// directory must be true and multiple, when given, false.
std::expected<FolderDialogOptions, BridgeError> parse_folder_dialog_args(core::JsonValue args);

// The answer to a folder dialog: the chosen path, or null when it was cancelled. A path that is
// not valid UTF-8 is refused rather than converted (a lossy path would name another folder).
commands::CommandAnswer folder_dialog_answer(const std::optional<std::string>& chosen);

struct ListenRequest {
    std::string event;
    std::uint64_t handler = 0;
};

// The arguments of plugin:event|listen, {event, target: "any", handler}, by the record rules.
std::expected<ListenRequest, BridgeError> parse_listen_args(core::JsonValue args);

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
