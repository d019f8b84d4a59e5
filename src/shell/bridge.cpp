/*
 * Carries calls from the page's script to native handlers and turns answers and events into text
 * for the page. An incoming message passes the length limit, the JSON parse and the secret check
 * in parse_bridge_message before route_bridge_message asks the permission authority and hands it
 * to the launcher dispatch or a plugin handler. BridgeSecrets holds the state this rests on: a
 * committed secret and, between renew and settle, a pending one. In the other direction
 * reply_envelope wraps a command's answer, while event_payload_text and event_delivery_script
 * together build the script that runs a listener.
 */
#include "shell/bridge.hpp"

#include <array>
#include <cstdint>
#include <utility>

#include <sodium.h>

#include "commands/arguments.hpp"
#include "core/hex.hpp"
#include "core/json_record.hpp"
#include "core/json_writer.hpp"
#include "core/utf8.hpp"
#include "platform/random.hpp"

namespace tamsel::shell {

// The scripts' text, compiled in from src/shell/scripts at build time.
namespace injected {
std::string_view bridge_script_source();
std::string_view link_opener_script_source();
}  // namespace injected

namespace {

// Where the bridge script takes its page load's secret.
constexpr std::string_view secret_marker = "@PAGE_SECRET@";

// The whole message as the page sends it. The secret ends here: parse_bridge_message passes on
// just the command and its arguments.
struct BridgeEnvelope {
    std::string secret;
    std::string cmd;
    commands::CallArguments args;
};

struct ListenArgs {
    std::string event;
    std::string target;
    std::uint64_t handler = 0;
};

// Wider than what is offered: fields such as `multiple` are read so that parse_folder_dialog_args
// can refuse an unsupported value with its own reason.
struct FolderDialogRequest {
    bool directory = false;
    std::optional<bool> multiple;
    std::optional<std::string> defaultPath;
    std::optional<std::string> title;
};

struct DialogOpenArgs {
    FolderDialogRequest options;
};

// An answer is an object with one key, {"ok": value} or {"err": text}, so the key alone tells
// success from failure.
struct ReplyOk {
    core::JsonValue ok;
};

struct ReplyErr {
    std::string err;
};

}  // namespace

}  // namespace tamsel::shell

// These specialisations belong to tamsel::core, which tamsel::shell does not enclose, so the shell
// namespace is closed around them. They must also stand before the first code that converts the
// records.
template <>
struct tamsel::core::JsonRecord<tamsel::shell::BridgeEnvelope> {
    static constexpr std::string_view name = "BridgeMessage";
    static constexpr auto fields =
        std::make_tuple(json_field("secret", &tamsel::shell::BridgeEnvelope::secret),
                        json_field("cmd", &tamsel::shell::BridgeEnvelope::cmd),
                        json_field("args", &tamsel::shell::BridgeEnvelope::args));
};

template <>
struct tamsel::core::JsonRecord<tamsel::shell::ListenArgs> {
    static constexpr std::string_view name = "ListenArgs";
    static constexpr auto fields =
        std::make_tuple(json_field("event", &tamsel::shell::ListenArgs::event),
                        json_field("target", &tamsel::shell::ListenArgs::target),
                        json_field("handler", &tamsel::shell::ListenArgs::handler));
};

template <>
struct tamsel::core::JsonRecord<tamsel::shell::FolderDialogRequest> {
    static constexpr std::string_view name = "DialogOptions";
    static constexpr auto fields =
        std::make_tuple(json_field("directory", &tamsel::shell::FolderDialogRequest::directory),
                        json_field("multiple", &tamsel::shell::FolderDialogRequest::multiple),
                        json_field("defaultPath", &tamsel::shell::FolderDialogRequest::defaultPath),
                        json_field("title", &tamsel::shell::FolderDialogRequest::title));
};

template <>
struct tamsel::core::JsonRecord<tamsel::shell::DialogOpenArgs> {
    static constexpr std::string_view name = "DialogOpenArgs";
    static constexpr auto fields =
        std::make_tuple(json_field("options", &tamsel::shell::DialogOpenArgs::options));
};

template <>
struct tamsel::core::JsonRecord<tamsel::shell::ReplyOk> {
    static constexpr auto fields = std::make_tuple(json_field("ok", &tamsel::shell::ReplyOk::ok));
};

template <>
struct tamsel::core::JsonRecord<tamsel::shell::ReplyErr> {
    static constexpr auto fields =
        std::make_tuple(json_field("err", &tamsel::shell::ReplyErr::err));
};

namespace tamsel::shell {

namespace {

constexpr std::string_view line_separator = "\xE2\x80\xA8";       // U+2028
constexpr std::string_view paragraph_separator = "\xE2\x80\xA9";  // U+2029

// Both are allowed raw in JSON strings but ended string literals in scripts before ES2019.
std::string escape_script_separators(std::string text) {
    // In JSON text these characters can occur only inside strings, so the escape changes the
    // spelling and not the value. The reserve is a first guess, as three bytes grow to six
    // characters.
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::string_view rest = std::string_view(text).substr(i);
        if (rest.starts_with(line_separator)) {
            out += "\\u2028";
            // Skips two of the three bytes; the loop's own step passes the last.
            i += line_separator.size() - 1;
        } else if (rest.starts_with(paragraph_separator)) {
            out += "\\u2029";
            i += paragraph_separator.size() - 1;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string json_text(const core::JsonValue& value) {
    // Only used for values built here from valid parts.
    auto text = core::write_json_compact(value);
    // The fallback is itself valid JSON, so a script built around it still parses.
    return text ? std::move(*text) : std::string("null");
}

// These full names serve both to pick the route and to name the command in argument errors.
constexpr std::string_view opener_open_url = "plugin:opener|open_url";
constexpr std::string_view dialog_open = "plugin:dialog|open";
constexpr std::string_view event_listen = "plugin:event|listen";

// For a message refused as a whole; BridgeError::to_string puts a prefix before this kind and
// leaves the text of the others as it is.
BridgeError invalid_message(std::string reason) {
    return BridgeError{.kind = BridgeError::Kind::InvalidMessage, .detail = std::move(reason)};
}

BridgeError invalid_arguments(std::string text) {
    return BridgeError{.kind = BridgeError::Kind::InvalidArguments, .detail = std::move(text)};
}

BridgeError invalid_argument(std::string_view command, std::string_view key,
                             std::string_view reason) {
    return invalid_arguments(commands::invalid_args_text(command, key, reason));
}

// 32 random bytes become 64 hexadecimal digits, which can be put into the script's text without
// escaping.
std::string fresh_secret() {
    std::array<std::uint8_t, 32> bytes{};
    platform::random_bytes(bytes);
    return core::hex_encode(bytes);
}

}  // namespace

std::string BridgeError::to_string() const {
    if (kind == Kind::InvalidMessage) return "invalid bridge message: " + detail;
    return detail;
}

// A secret is committed from the start, so accepts has one to compare with before the first renew.
BridgeSecrets::BridgeSecrets() : committed_(fresh_secret()) {}

// Leaves the committed secret valid until settle. With A committed and B pending both pass; a
// second renew before settle replaces B with C, and then A and C pass.
void BridgeSecrets::renew() {
    pending_ = fresh_secret();
}

// Ends the overlap: the pending secret becomes the committed one and the old one stops passing.
// Without a pending secret nothing changes, so a repeated call does no harm.
void BridgeSecrets::settle() {
    if (!pending_) return;
    committed_ = std::move(*pending_);
    // Moving the string out leaves the optional engaged. Without the reset, accepts would go on
    // comparing with the leftover value and the next settle would commit it.
    pending_.reset();
}

bool BridgeSecrets::accepts(std::string_view sent) const {
    // Every secret has the same length, so only the comparison of the bytes needs to be blind.
    const auto same = [sent](const std::string& secret) {
        // The size test must come first, since sodium_memcmp reads the same number of bytes from
        // both sides.
        return sent.size() == secret.size() &&
               sodium_memcmp(sent.data(), secret.data(), secret.size()) == 0;
    };
    // Both comparisons are finished before they are combined; joining the calls with || would skip
    // the second after a match and let the timing show which secret it was.
    const bool committed = same(committed_);
    const bool pending = pending_ && same(*pending_);
    return committed || pending;
}

// Replaces the first marker only, so the script should take the secret in one place. A text
// without the marker is returned unchanged.
std::string bridge_script(std::string_view secret) {
    std::string script(injected::bridge_script_source());
    if (const auto at = script.find(secret_marker); at != std::string::npos) {
        script.replace(at, secret_marker.size(), secret);
    }
    return script;
}

std::string_view link_opener_script() {
    return injected::link_opener_script_source();
}

// Needs just the length, so a caller can refuse a message before it holds the text. A message of
// exactly the limit passes.
std::expected<void, BridgeError> check_bridge_message_length(std::size_t length) {
    if (length <= max_bridge_message_bytes) return {};
    return std::unexpected(
        invalid_message("longer than " + std::to_string(max_bridge_message_bytes) + " bytes"));
}

std::expected<BridgeMessage, BridgeError> parse_bridge_message(std::string_view text,
                                                               const BridgeSecrets& secrets) {
    // Comes before the parse, so the work spent on a message without a valid secret is bounded.
    if (auto length = check_bridge_message_length(text.size()); !length) {
        return std::unexpected(std::move(length.error()));
    }
    auto tree = commands::parse_command_arguments(text);
    if (!tree) return std::unexpected(invalid_message("not a JSON object"));
    // Nothing else of a message is looked at before its secret has passed.
    const core::JsonValue* secret = tree->find("secret");
    // A missing secret, one that is not a string and a wrong one give the same error, so the text
    // does not tell which it was.
    if (secret == nullptr || !secret->is_string() || !secrets.accepts(secret->as_string())) {
        return std::unexpected(invalid_message("not sent by this page's bridge"));
    }
    // `secret` points into the tree that is moved from here, so it must not be used after this
    // line.
    auto envelope = core::from_json<BridgeEnvelope>(std::move(*tree));
    if (!envelope) {
        return std::unexpected(invalid_message(commands::conversion_reason(envelope.error())));
    }
    return BridgeMessage{.cmd = std::move(envelope->cmd), .args = std::move(envelope->args.value)};
}

// Yields an envelope for failures too: a value that cannot be written as JSON becomes an "err"
// reply. An answer of true gives {"ok":true}.
std::string reply_envelope(const commands::CommandAnswer& answer) {
    if (answer) {
        auto ok = core::write_json_compact(core::to_json(ReplyOk{*answer}));
        if (ok) return std::move(*ok);
        return json_text(core::to_json(ReplyErr{"the answer cannot be sent as JSON"}));
    }
    // Error texts may hold bytes that are not UTF-8; the lossy conversion lets the text be written
    // as JSON all the same.
    return json_text(core::to_json(ReplyErr{core::utf8_lossy(answer.error())}));
}

// Produces the text event_delivery_script expects. It depends on no listener, so one result can
// serve several deliveries.
std::expected<std::string, BridgeError> event_payload_text(const core::JsonValue& payload) {
    auto text = core::write_json_compact(payload);
    if (!text) {
        return std::unexpected(BridgeError{.kind = BridgeError::Kind::Unanswerable,
                                           .detail = "the event payload cannot be sent as JSON"});
    }
    return escape_script_separators(std::move(*text));
}

// Handler 7, event "tick", listener 3 and payload null give window.__TAMSEL_SHELL__.run(7,
// {"event":"tick","id":3,"payload":null}); as the script.
std::string event_delivery_script(std::uint64_t handler, std::string_view event,
                                  std::uint64_t listener_id, std::string_view payload_text) {
    std::string script = "window.__TAMSEL_SHELL__.run(";
    script += std::to_string(handler);
    script += ", {\"event\":";
    // Names that pass is_valid_event_name are plain ASCII, so the quoted name needs no separator
    // escape.
    script += json_text(core::JsonValue(event));
    script += ",\"id\":";
    script += std::to_string(listener_id);
    script += ",\"payload\":";
    // Inserted as it is, so it must come from event_payload_text; other text could break the
    // script's syntax.
    script += payload_text;
    script += "});";
    return script;
}

// Accepts 1 to 128 bytes. The ranges are spelled out so that the locale has no say: "game:state/1"
// passes, "a.b" and "a b" do not.
bool is_valid_event_name(std::string_view name) {
    if (name.empty() || name.size() > 128) return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::expected<FolderDialogOptions, BridgeError> parse_folder_dialog_args(core::JsonValue args) {
    auto read = commands::take_record_arguments<DialogOpenArgs>(std::move(args), dialog_open);
    if (!read) return std::unexpected(invalid_arguments(std::move(read.error())));
    FolderDialogRequest& options = read->options;
    if (!options.directory) {
        return std::unexpected(invalid_argument(
            dialog_open, "options", "directory: only folder dialogs are offered (directory true)"));
    }
    // An absent `multiple` counts as false; an explicit true is refused, because the answer has
    // room for a single path.
    if (options.multiple.value_or(false)) {
        return std::unexpected(invalid_argument(
            dialog_open, "options", "multiple: only one folder can be chosen (multiple false)"));
    }
    // Both values are passed on unchecked, and one the page left out stays empty for the handler.
    return FolderDialogOptions{.default_path = std::move(options.defaultPath),
                               .title = std::move(options.title)};
}

commands::CommandAnswer folder_dialog_answer(const std::optional<std::string>& chosen) {
    // No chosen folder is a normal outcome, so the page gets a successful null and not an error.
    if (!chosen) return core::JsonValue(nullptr);
    // A path can be arbitrary bytes on some systems, while JSON strings need valid Unicode.
    // Replacing the bad bytes would name a different folder, so the answer is an error.
    if (!core::is_valid_utf8(*chosen)) {
        return std::unexpected(BridgeError{.kind = BridgeError::Kind::Unanswerable,
                                           .detail = "the chosen folder's path is not valid UTF-8"}
                                   .to_string());
    }
    return core::JsonValue(*chosen);
}

std::expected<ListenRequest, BridgeError> parse_listen_args(core::JsonValue args) {
    auto read = commands::take_record_arguments<ListenArgs>(std::move(args), event_listen);
    if (!read) return std::unexpected(invalid_arguments(std::move(read.error())));
    if (!is_valid_event_name(read->event)) {
        return std::unexpected(invalid_argument(event_listen, "event", "expected an event name"));
    }
    // The field must be present and say "any"; it is not passed on, since no other target is
    // accepted.
    if (read->target != "any") {
        return std::unexpected(invalid_argument(event_listen, "target", "expected \"any\""));
    }
    // The id is later written into a script as a number, so the limit is checked before the
    // listener is registered.
    if (read->handler > max_bridge_id) {
        return std::unexpected(invalid_argument(event_listen, "handler", "expected a callback id"));
    }
    return ListenRequest{.event = std::move(read->event), .handler = read->handler};
}

// `reply` is used exactly once on each path: called here on a refusal, or moved into the handler
// that takes over. A new branch must keep to this, or the page's call stays unanswered or is
// answered twice.
void route_bridge_message(const PermissionAuthority& authority, const BridgeCaller& caller,
                          BridgeMessage message, PluginHandlers& plugins,
                          const LauncherDispatch& dispatch, BridgeReply reply) {
    // Runs before any routing and before the arguments are moved away, so plugin and launcher
    // commands pass the same check on the arguments as sent.
    auto permit = authority.check_command(caller.window_label, page_origin(caller.page_uri),
                                          message.cmd, message.args);
    if (!permit) {
        reply(std::unexpected(std::move(permit.error())));
        return;
    }

    const auto plugin = parse_plugin_command(message.cmd);
    if (!plugin) {
        // The command name is not moved out of the message, because the refusal text below reads
        // it again.
        commands::CommandCall call{.name = message.cmd,
                                   .arguments = std::move(message.args),
                                   .window = std::string(caller.window_label),
                                   .reply = std::move(reply)};
        // A refused call is left untouched, its reply included.
        if (!dispatch(std::move(call))) {
            call.reply(std::unexpected(commands::command_not_found_text(message.cmd)));
        }
        return;
    }

    if (message.cmd == opener_open_url) {
        // The permission check has accepted exactly one string "url" within the scope.
        const core::JsonValue* url = message.args.find("url");
        // Tested again because the pointer is dereferenced below; if the check ever accepted
        // another shape, the page would get a refusal.
        if (url == nullptr || !url->is_string()) {
            reply(std::unexpected(url_not_allowed_text()));
            return;
        }
        plugins.open_url(url->as_string(), std::move(reply));
    } else if (message.cmd == dialog_open) {
        auto options = parse_folder_dialog_args(std::move(message.args));
        if (!options) {
            reply(std::unexpected(options.error().to_string()));
            return;
        }
        plugins.open_folder_dialog(std::move(*options), std::move(reply));
    } else if (message.cmd == event_listen) {
        auto request = parse_listen_args(std::move(message.args));
        if (!request) {
            reply(std::unexpected(request.error().to_string()));
            return;
        }
        // Matched on the parsed parts instead of a full name. The handler takes no arguments, so
        // those the page sent are dropped.
        plugins.listen(std::move(*request), std::move(reply));
    } else if (plugin->plugin == "process" && plugin->command == "restart") {
        plugins.restart(std::move(reply));
    } else if (plugin->plugin == "updater") {
        // Every updater command that was permitted goes to one handler, with its name as an owned
        // string and its arguments unread, so unknown names are for that handler to answer.
        plugins.updater(std::string(plugin->command), std::move(message.args), std::move(reply));
    } else {
        // A permitted plugin command without a branch above gets the same text as a command the
        // launcher does not know.
        reply(std::unexpected(commands::command_not_found_text(message.cmd)));
    }
}

}  // namespace tamsel::shell
