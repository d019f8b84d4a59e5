#include "shell/bridge.hpp"

#include <utility>

#include "commands/arguments.hpp"
#include "core/json_reader.hpp"
#include "core/json_writer.hpp"
#include "core/utf8.hpp"

namespace tamsel::shell {

namespace {

// Everything the page's own scripts could later replace (JSON, the channel's postMessage) is
// taken at document start, so a page that patches its globals cannot break its bridge.
constexpr std::string_view bridge_script_text = R"js((() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.tamselBridge;
  if (!channel || typeof channel.postMessage !== 'function') return;
  const post = channel.postMessage.bind(channel);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const callbacks = new Map();
  let nextCallback = 1;
  const text = (value) => {
    if (typeof value === 'string') return value;
    if (value !== null && typeof value === 'object' && typeof value.message === 'string') {
      return value.message;
    }
    return String(value);
  };
  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    let message;
    try {
      message = stringify(args === undefined ? { cmd } : { cmd, args });
    } catch (error) {
      reject('invalid arguments for ' + String(cmd) + ': ' + text(error));
      return;
    }
    let pending;
    try {
      pending = post(message);
    } catch (error) {
      reject(text(error));
      return;
    }
    pending.then((answer) => {
      let reply = null;
      try {
        reply = parse(answer);
      } catch (error) {
        reply = null;
      }
      if (reply !== null && typeof reply === 'object' && 'err' in reply) {
        reject(String(reply.err));
      } else if (reply !== null && typeof reply === 'object' && 'ok' in reply) {
        resolve(reply.ok);
      } else {
        reject('invalid answer from the shell');
      }
    }, (error) => reject(text(error)));
  });
  const callback = (fn) => {
    if (typeof fn !== 'function') throw new TypeError('callback expects a function');
    const id = nextCallback++;
    callbacks.set(id, fn);
    return id;
  };
  const run = (id, message) => {
    const fn = callbacks.get(id);
    if (fn !== undefined) fn(message);
  };
  Object.defineProperty(window, '__TAMSEL_SHELL__', {
    value: Object.freeze({ invoke, callback, run }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)js";

constexpr std::string_view link_opener_script_text = R"js((() => {
  'use strict';
  const shell = window.__TAMSEL_SHELL__;
  if (!shell) return;
  const schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    let link = null;
    for (const node of event.composedPath()) {
      if (node instanceof HTMLAnchorElement && node.hasAttribute('href')) {
        link = node;
        break;
      }
    }
    if (link === null) return;
    if (link.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    if (!schemes.includes(link.protocol)) return;
    event.preventDefault();
    shell.invoke('plugin:opener|open_url', { url: link.href }).catch(() => {});
  });
})();
)js";

constexpr std::string_view line_separator = "\xE2\x80\xA8";       // U+2028
constexpr std::string_view paragraph_separator = "\xE2\x80\xA9";  // U+2029

// Both are allowed raw in JSON strings but ended string literals in scripts before ES2019.
std::string escape_script_separators(std::string text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::string_view rest = std::string_view(text).substr(i);
        if (rest.starts_with(line_separator)) {
            out += "\\u2028";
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
    return text ? std::move(*text) : std::string("null");
}

constexpr std::string_view opener_open_url = "plugin:opener|open_url";
constexpr std::string_view dialog_open = "plugin:dialog|open";
constexpr std::string_view event_listen = "plugin:event|listen";

std::string args_refusal(std::string_view command, std::string_view key, std::string_view reason) {
    return commands::invalid_args_text(command, key, reason);
}

// The members of an arguments object by key, each at most once. Null for a key that is absent.
struct Members {
    std::vector<std::pair<std::string_view, const core::JsonValue*>> found;

    const core::JsonValue* get(std::string_view key) const {
        for (const auto& [name, value] : found) {
            if (name == key) return value;
        }
        return nullptr;
    }
};

// Collects `args`' members, refusing a repeated key and one not in `known`.
std::expected<Members, std::string> members_of(const core::JsonValue& args,
                                               std::string_view command,
                                               std::initializer_list<std::string_view> known) {
    if (!args.is_object()) return std::unexpected(args_refusal(command, "args", "not an object"));
    Members members;
    for (const auto& member : args.as_object()) {
        bool is_known = false;
        for (const auto key : known) is_known = is_known || key == member.key;
        if (!is_known) return std::unexpected(args_refusal(command, member.key, "unknown key"));
        if (members.get(member.key) != nullptr) {
            return std::unexpected(args_refusal(command, member.key, "repeated key"));
        }
        members.found.emplace_back(member.key, &member.value);
    }
    return members;
}

// A string or null (nullopt); anything else is refused.
std::expected<std::optional<std::string>, std::string> optional_string(const core::JsonValue* value,
                                                                       std::string_view command,
                                                                       std::string_view key) {
    if (value == nullptr || value->is_null()) return std::optional<std::string>{};
    if (!value->is_string()) {
        return std::unexpected(args_refusal(command, key, "expected a string or null"));
    }
    return std::optional<std::string>(value->as_string());
}

}  // namespace

std::string_view bridge_script() {
    return bridge_script_text;
}

std::string_view link_opener_script() {
    return link_opener_script_text;
}

std::string invalid_message_text(std::string_view reason) {
    return "invalid bridge message: " + std::string(reason);
}

std::expected<BridgeMessage, std::string> parse_bridge_message(std::string_view text) {
    auto parsed = core::parse_json(text);
    if (!parsed) return std::unexpected(invalid_message_text("not JSON"));
    if (!parsed->is_object()) return std::unexpected(invalid_message_text("not an object"));

    BridgeMessage message;
    bool has_cmd = false;
    bool has_args = false;
    for (auto& member : parsed->as_object()) {
        if (member.key == "cmd") {
            if (has_cmd) return std::unexpected(invalid_message_text("repeated key cmd"));
            if (!member.value.is_string()) {
                return std::unexpected(invalid_message_text("cmd is not a string"));
            }
            has_cmd = true;
            message.cmd = std::move(member.value.as_string());
        } else if (member.key == "args") {
            if (has_args) return std::unexpected(invalid_message_text("repeated key args"));
            if (!member.value.is_object()) {
                return std::unexpected(invalid_message_text("args is not an object"));
            }
            has_args = true;
            message.args = std::move(member.value);
        } else {
            return std::unexpected(invalid_message_text("unknown key"));
        }
    }
    if (!has_cmd) return std::unexpected(invalid_message_text("no cmd"));
    return message;
}

std::string reply_envelope(const commands::CommandAnswer& answer) {
    if (answer) {
        auto ok = core::write_json_compact(core::JsonValue(core::JsonObject{{"ok", *answer}}));
        if (ok) return std::move(*ok);
        return json_text(core::JsonValue(
            core::JsonObject{{"err", core::JsonValue("the answer cannot be sent as JSON")}}));
    }
    return json_text(core::JsonValue(
        core::JsonObject{{"err", core::JsonValue(core::utf8_lossy(answer.error()))}}));
}

std::expected<std::string, std::string> event_payload_text(const core::JsonValue& payload) {
    auto text = core::write_json_compact(payload);
    if (!text) return std::unexpected("the event payload cannot be sent as JSON");
    return escape_script_separators(std::move(*text));
}

std::string event_delivery_script(std::uint64_t handler, std::string_view event,
                                  std::uint64_t listener_id, std::string_view payload_text) {
    std::string script = "window.__TAMSEL_SHELL__.run(";
    script += std::to_string(handler);
    script += ", {\"event\":";
    script += json_text(core::JsonValue(event));
    script += ",\"id\":";
    script += std::to_string(listener_id);
    script += ",\"payload\":";
    script += payload_text;
    script += "});";
    return script;
}

bool is_valid_event_name(std::string_view name) {
    if (name.empty() || name.size() > 128) return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::expected<FolderDialogOptions, std::string> parse_folder_dialog_args(
    const core::JsonValue& args) {
    auto outer = members_of(args, dialog_open, {"options"});
    if (!outer) return std::unexpected(outer.error());
    const core::JsonValue* options = outer->get("options");
    if (options == nullptr) {
        return std::unexpected(args_refusal(dialog_open, "options",
                                            commands::missing_key_reason(dialog_open, "options")));
    }
    auto inner =
        members_of(*options, dialog_open, {"directory", "multiple", "defaultPath", "title"});
    if (!inner) return std::unexpected(inner.error());

    const core::JsonValue* directory = inner->get("directory");
    if (directory == nullptr || !directory->is_bool() || !directory->as_bool()) {
        return std::unexpected(args_refusal(dialog_open, "directory",
                                            "only folder dialogs are offered (directory true)"));
    }
    const core::JsonValue* multiple = inner->get("multiple");
    if (multiple != nullptr && (!multiple->is_bool() || multiple->as_bool())) {
        return std::unexpected(args_refusal(dialog_open, "multiple",
                                            "only one folder can be chosen (multiple false)"));
    }
    auto default_path = optional_string(inner->get("defaultPath"), dialog_open, "defaultPath");
    if (!default_path) return std::unexpected(default_path.error());
    auto title = optional_string(inner->get("title"), dialog_open, "title");
    if (!title) return std::unexpected(title.error());
    return FolderDialogOptions{.default_path = std::move(*default_path),
                               .title = std::move(*title)};
}

commands::CommandAnswer folder_dialog_answer(const std::optional<std::string>& chosen) {
    if (!chosen) return core::JsonValue(nullptr);
    if (!core::is_valid_utf8(*chosen)) {
        return std::unexpected(std::string("the chosen folder's path is not valid UTF-8"));
    }
    return core::JsonValue(*chosen);
}

std::expected<ListenRequest, std::string> parse_listen_args(const core::JsonValue& args) {
    auto members = members_of(args, event_listen, {"event", "target", "handler"});
    if (!members) return std::unexpected(members.error());

    const core::JsonValue* event = members->get("event");
    if (event == nullptr || !event->is_string() || !is_valid_event_name(event->as_string())) {
        return std::unexpected(args_refusal(event_listen, "event", "expected an event name"));
    }
    const core::JsonValue* target = members->get("target");
    if (target == nullptr || !target->is_string() || target->as_string() != "any") {
        return std::unexpected(args_refusal(event_listen, "target", "expected \"any\""));
    }
    const core::JsonValue* handler = members->get("handler");
    if (handler == nullptr || handler->type() != core::JsonValue::Type::Unsigned ||
        handler->as_unsigned() > max_bridge_id) {
        return std::unexpected(args_refusal(event_listen, "handler", "expected a callback id"));
    }
    return ListenRequest{.event = event->as_string(), .handler = handler->as_unsigned()};
}

void route_bridge_message(const PermissionAuthority& authority, const BridgeCaller& caller,
                          BridgeMessage message, PluginHandlers& plugins,
                          const LauncherDispatch& dispatch, BridgeReply reply) {
    auto permit = authority.check_command(caller.window_label, page_origin(caller.page_uri),
                                          message.cmd, message.args);
    if (!permit) {
        reply(std::unexpected(std::move(permit.error())));
        return;
    }

    const auto plugin = parse_plugin_command(message.cmd);
    if (!plugin) {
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
        if (url == nullptr || !url->is_string()) {
            reply(std::unexpected(url_not_allowed_text()));
            return;
        }
        plugins.open_url(url->as_string(), std::move(reply));
    } else if (message.cmd == dialog_open) {
        auto options = parse_folder_dialog_args(message.args);
        if (!options) {
            reply(std::unexpected(std::move(options.error())));
            return;
        }
        plugins.open_folder_dialog(std::move(*options), std::move(reply));
    } else if (message.cmd == event_listen) {
        auto request = parse_listen_args(message.args);
        if (!request) {
            reply(std::unexpected(std::move(request.error())));
            return;
        }
        plugins.listen(std::move(*request), std::move(reply));
    } else if (plugin->plugin == "process" && plugin->command == "restart") {
        plugins.restart(std::move(reply));
    } else if (plugin->plugin == "updater") {
        plugins.updater(std::string(plugin->command), std::move(message.args), std::move(reply));
    } else {
        reply(std::unexpected(commands::command_not_found_text(message.cmd)));
    }
}

}  // namespace tamsel::shell
