#include "shell/web_shell.hpp"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include <unistd.h>

#include <libsoup/soup.h>

#include "concurrency/command_runner.hpp"
#include "self_update/updater.hpp"
#include "shell/assets.hpp"
#include "shell/callback_guard.hpp"
#include "shell/event_hub.hpp"
#include "shell/linux/app_scheme.hpp"
#include "shell/linux/automation.hpp"
#include "shell/linux/desktop_services.hpp"
#include "shell/linux/glib_ref.hpp"
#include "shell/linux/stand_in_trust.hpp"
#include "shell/linux/web_shell_native.hpp"

namespace tamsel::shell {

namespace {

// The key under which a web view carries its shell, for the scheme handler.
constexpr const char* shell_data_key = "tamsel-web-shell";

using MainTask = std::move_only_function<void()>;

// Runs `work` on the main thread at its next turn. An idle source always runs on the thread that
// iterates the main context; g_main_context_invoke would run `work` right here whenever the
// context happens to be free for a moment, which is never safe for WebKit. `work` may own
// references (it need not be copyable): they go with it on the main thread.
void post_to_main(MainTask work) {
    auto* task = new MainTask(std::move(work));
    const GSourceRef source(g_idle_source_new());
    g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source.get(),
        [](gpointer data) -> gboolean {
            guard_callback("a task on the main thread", *static_cast<MainTask*>(data));
            return G_SOURCE_REMOVE;
        },
        task, [](gpointer data) { delete static_cast<MainTask*>(data); });
    g_source_attach(source.get(), g_main_context_default());
}

using ReplyRef = GlibRef<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

// The app's own pages: the app origin and, in development mode, the development server.
bool is_app_uri(const PermissionAuthority& authority, const char* uri) {
    return uri != nullptr && authority.is_local_origin(page_origin(uri));
}

// What the page and the command threads share. Command threads hold it (through the replies of
// their calls) and may outlive the window: `view` is cleared, on the main thread, when the window
// goes, and everything that reaches the page checks it there.
class PageLink final : public commands::ShellHandle {
public:
    EventHub events;

    // Main thread only.
    WebKitWebView* view = nullptr;
    std::uint64_t generation = 0;  // counts page loads: answers to an old page are dropped

    std::expected<void, std::string> emit(std::string_view event,
                                          core::JsonValue payload) override {
        if (!is_valid_event_name(event)) return std::unexpected("invalid event name");
        auto payload_text = event_payload_text(payload);
        if (!payload_text) return std::unexpected(payload_text.error().to_string());
        if (closed_.load()) return std::unexpected("the window is closed");
        post_to_main(
            [self = self_.lock(), name = std::string(event), text = std::move(*payload_text)] {
                if (!self || self->view == nullptr) return;
                for (const auto& listener : self->events.listeners(name)) {
                    const auto script =
                        event_delivery_script(listener.handler, name, listener.id, text);
                    webkit_web_view_evaluate_javascript(self->view, script.c_str(),
                                                        static_cast<gssize>(script.size()), nullptr,
                                                        nullptr, nullptr, nullptr, nullptr);
                }
            });
        return {};
    }

    static std::shared_ptr<PageLink> make() {
        auto link = std::make_shared<PageLink>();
        link->self_ = link;
        return link;
    }

    void close() {
        closed_.store(true);
        view = nullptr;
    }

private:
    std::weak_ptr<PageLink> self_;
    std::atomic<bool> closed_{false};
};

// One call's answer, owed to the page through WebKit's reply object. Answered at most once;
// the reply object and the script context its value is made in are only ever touched on the
// main thread.
class PendingAnswer : public std::enable_shared_from_this<PendingAnswer> {
public:
    PendingAnswer(std::shared_ptr<PageLink> link, WebKitScriptMessageReply* reply, JSCContext* jsc)
        : link_(std::move(link)),
          reply_(webkit_script_message_reply_ref(reply)),
          jsc_(JSC_CONTEXT(g_object_ref(jsc))),
          generation_(link_->generation) {}

    PendingAnswer(const PendingAnswer&) = delete;
    PendingAnswer& operator=(const PendingAnswer&) = delete;

    ~PendingAnswer() {
        if (!reply_) return;
        // Dropped unanswered: release both where WebKit lives (WebKit then answers undefined,
        // which the page's script rejects).
        post_to_main([reply = std::move(reply_), jsc = std::move(jsc_)]() mutable {
            reply.reset();
            jsc.reset();
        });
    }

    void answer(commands::CommandAnswer answer) {
        if (answered_.exchange(true)) return;
        post_to_main(
            [self = shared_from_this(), text = reply_envelope(answer)] { self->deliver(text); });
    }

private:
    void deliver(const std::string& text) {
        ReplyRef reply = std::move(reply_);
        GObjectRef<JSCContext> jsc = std::move(jsc_);
        // A window that is gone or a page loaded again since the call: the answer has no reader.
        if (link_->view != nullptr && link_->generation == generation_) {
            const GObjectRef<JSCValue> value(jsc_value_new_string(jsc.get(), text.c_str()));
            webkit_script_message_reply_return_value(reply.get(), value.get());
        }
        // The reply first: it is what answers the page.
        reply.reset();
        jsc.reset();
    }

    std::shared_ptr<PageLink> link_;
    ReplyRef reply_;
    GObjectRef<JSCContext> jsc_;
    std::uint64_t generation_;
    std::atomic<bool> answered_{false};
};

BridgeReply reply_through(std::shared_ptr<PendingAnswer> pending) {
    return [pending = std::move(pending)](commands::CommandAnswer answer) {
        pending->answer(std::move(answer));
    };
}

std::string unavailable_text(std::string_view what) {
    return std::string(what) + " is not available in this shell";
}

// The plug-ins of one window.
class DesktopPlugins final : public PluginHandlers {
public:
    DesktopPlugins(DesktopServices& services, std::shared_ptr<PageLink> link, GtkWindow* window)
        : services_(services), link_(std::move(link)), window_(window) {}

    void open_url(std::string url, BridgeReply reply) override {
        auto opened =
            services_.open_uri ? services_.open_uri(url) : desktop::open_with_default_handler(url);
        if (opened) {
            reply(core::JsonValue(nullptr));
        } else {
            reply(std::unexpected(std::move(opened.error())));
        }
    }

    void open_folder_dialog(FolderDialogOptions options, BridgeReply reply) override {
        auto done = [reply = std::move(reply)](FolderChoice choice) {
            if (!choice) {
                reply(std::unexpected(std::move(choice.error())));
            } else {
                reply(folder_dialog_answer(*choice));
            }
        };
        if (services_.pick_folder) {
            services_.pick_folder(options, std::move(done));
        } else {
            desktop::choose_folder(window_, options, std::move(done));
        }
    }

    void restart(BridgeReply reply) override {
        if (!services_.restart) {
            reply(std::unexpected(unavailable_text("restarting")));
            return;
        }
        reply(std::unexpected(services_.restart()));
    }

    void updater(std::string command, core::JsonValue args, BridgeReply reply) override {
        if (!services_.updater) {
            reply(std::unexpected(unavailable_text("the updater")));
            return;
        }
        concurrency::run_detached(
            concurrency::ThreadOptions{.name = "updater", .stack_size = 0},
            [handle = services_.updater, command = std::move(command), args = std::move(args)] {
                return handle(command, args);
            },
            [reply = std::move(reply)](auto outcome) {
                if (outcome) {
                    reply(std::move(*outcome));
                } else if (outcome.error().kind == concurrency::ThreadError::Kind::SpawnFailed) {
                    reply(std::unexpected(std::string("the updater could not be started")));
                } else {
                    reply(std::unexpected(std::string("the updater failed unexpectedly")));
                }
            });
    }

// g++ 12 with the sanitizers takes the unsigned answer for a string that may be uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
    void listen(ListenRequest request, BridgeReply reply) override {
        reply(core::JsonValue(link_->events.listen(request.event, request.handler)));
    }
#pragma GCC diagnostic pop

private:
    DesktopServices& services_;
    std::shared_ptr<PageLink> link_;
    GtkWindow* window_;
};

const WindowConfig* find_main_window(const ShellConfig& config) {
    for (const auto& window : config.windows) {
        if (window.label == main_window_label) return &window;
    }
    return nullptr;
}

void fail_request(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* message) {
    const GErrorRef error(g_error_new_literal(G_IO_ERROR, code, message));
    webkit_uri_scheme_request_finish_error(request, error.get());
}

}  // namespace

struct WebShell::Impl {
    const ShellContext& context;
    const WindowConfig& window_config;
    WebShellOptions options;
    std::shared_ptr<PageLink> link = PageLink::make();
    Native native;
    GObjectRef<WebKitUserContentManager> content;
    std::unique_ptr<DesktopPlugins> plugins;
    BridgeSecrets secrets;  // main thread only
    gulong message_handler = 0;
    gulong close_handler = 0;

    Impl(const ShellContext& shell_context, const WindowConfig& window,
         WebShellOptions shell_options)
        : context(shell_context), window_config(window), options(std::move(shell_options)) {}

    void build();
    void destroy();
    void inject_scripts();

    static void serve(WebKitURISchemeRequest* request, gpointer);
    static void serve_request(WebKitURISchemeRequest* request);
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer data);
    static void take_message(Impl* self, JSCValue* value, WebKitScriptMessageReply* reply);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
    static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                          gpointer);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
};

namespace {

// The web process paints the page's layers with Skia on the CPU. Its GPU painter pays only on a
// real graphics processor: where GL is Mesa's software rasteriser (on a machine, real or
// virtual, without one) it compiles a program for each kind of drawing at the first paint, and
// there the sign-in screen appeared about 0.3 s later and took about 50 MiB more than painted on
// the CPU. The page is one small window, cheap to paint either way; its layers are still
// composited with GL. A value the user set (0 brings the GPU painter back) is kept. Set before
// GTK starts any thread, and inherited by the web processes.
void prefer_cpu_painting() {
    g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
}

// The app scheme is registered once per process on the default web context; each request finds
// its shell through its web view.
void register_app_scheme() {
    static std::once_flag once;
    std::call_once(once, [] {
        WebKitWebContext* context = webkit_web_context_get_default();
        const std::string scheme(app_scheme);
        webkit_web_context_register_uri_scheme(context, scheme.c_str(), &WebShell::Impl::serve,
                                               nullptr, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
        trust_stand_in_network(context);
    });
}

using UserScriptRef = GlibRef<WebKitUserScript, webkit_user_script_unref>;

UserScriptRef top_frame_script(std::string_view source) {
    const std::string text(source);
    return UserScriptRef(webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                nullptr, nullptr));
}

// The length of a posted string in UTF-16 code units, asked of the script engine, so an
// oversized message is known without copying its text out; nullopt for anything but a string.
// (A UTF-8 text is never shorter in bytes than its string is in code units.)
std::optional<double> posted_string_length(JSCValue* value) {
    if (!jsc_value_is_string(value)) return std::nullopt;
    JSCContext* context = jsc_value_get_context(value);
    GObjectRef<JSCValue> length_of(jsc_context_evaluate(context, "(text) => text.length", -1));
    if (!length_of) return std::nullopt;
    const GObjectRef<JSCValue> length(
        jsc_value_function_call(length_of.get(), JSC_TYPE_VALUE, value, G_TYPE_NONE));
    length_of.reset();
    if (!length) return std::nullopt;
    if (!jsc_value_is_number(length.get())) return std::nullopt;
    return jsc_value_to_double(length.get());
}

// The posted string read as a bridge message. As bytes with their length: a NUL inside the text
// must reach the reader, which refuses it.
std::expected<BridgeMessage, BridgeError> posted_message(JSCValue* value,
                                                         const BridgeSecrets& secrets) {
    const GBytesRef bytes(jsc_value_to_string_as_bytes(value));
    gsize size = 0;
    const auto* data =
        bytes ? static_cast<const char*>(g_bytes_get_data(bytes.get(), &size)) : nullptr;
    return parse_bridge_message(data != nullptr ? std::string_view(data, size) : std::string_view(),
                                secrets);
}

// The window's icon as a picture; the picture keeps its own reference to the pixels.
GObjectRef<GdkPixbuf> icon_picture(const WindowIcon& icon) {
    const GBytesRef pixels(g_bytes_new(icon.rgba.data(), icon.rgba.size()));
    return GObjectRef<GdkPixbuf>(gdk_pixbuf_new_from_bytes(
        pixels.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
        static_cast<int>(icon.height), static_cast<int>(icon.width * 4)));
}

}  // namespace

void WebShell::Impl::build() {
    auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    native.window = window;
    gtk_window_set_title(window, window_config.title.c_str());
    gtk_window_set_default_size(window, static_cast<gint>(window_config.inner_size.width),
                                static_cast<gint>(window_config.inner_size.height));
    GdkGeometry geometry{};
    auto hints = GDK_HINT_MIN_SIZE;
    geometry.min_width = static_cast<gint>(window_config.min_inner_size.width);
    geometry.min_height = static_cast<gint>(window_config.min_inner_size.height);
    if (window_config.max_inner_size) {
        hints = static_cast<GdkWindowHints>(hints | GDK_HINT_MAX_SIZE);
        geometry.max_width = static_cast<gint>(window_config.max_inner_size->width);
        geometry.max_height = static_cast<gint>(window_config.max_inner_size->height);
    }
    gtk_window_set_geometry_hints(window, nullptr, &geometry, hints);
    gtk_window_set_position(window, window_config.centered ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
    gtk_window_set_resizable(window, window_config.resizable);
    gtk_window_set_decorated(window, window_config.decorations);
    gtk_window_set_deletable(window, window_config.closable);
    gtk_window_set_accept_focus(window, window_config.focusable);
    gtk_window_set_focus_on_map(window, window_config.focused);
    gtk_window_set_keep_above(window, window_config.always_on_top);
    gtk_window_set_keep_below(window, window_config.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(window, window_config.skip_taskbar);
    if (window_config.visible_on_all_workspaces) gtk_window_stick(window);
    if (window_config.maximized) gtk_window_maximize(window);
    if (window_config.fullscreen) gtk_window_fullscreen(window);

    const WindowIcon& icon = context.icon;
    if (icon.width > 0 && icon.height > 0 &&
        icon.rgba.size() == std::size_t{icon.width} * icon.height * 4) {
        gtk_window_set_icon(window, icon_picture(icon).get());
    }
    close_handler = g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);

    // One content manager per web view, so every message knows its window.
    content.reset(webkit_user_content_manager_new());
    const std::string handler(bridge_handler_name);
    message_handler =
        g_signal_connect(content.get(), ("script-message-with-reply-received::" + handler).c_str(),
                         G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content.get(), handler.c_str(), nullptr);
    inject_scripts();

    GObjectRef<WebKitSettings> settings(webkit_settings_new());
    webkit_settings_set_enable_javascript(settings.get(), window_config.javascript_enabled);
    if (window_config.devtools) {
        webkit_settings_set_enable_developer_extras(settings.get(), *window_config.devtools);
    }
#if TAMSEL_AUTOMATION
    if (options.automation) {
        const self_update::SemanticVersion& version = context.package.version;
        native.view = automation::new_driven_view(
            webkit_web_context_get_default(), content.get(), settings.get(),
            automation::DrivenApplication{.name = context.package.package_name,
                                          .major = static_cast<unsigned>(version.major),
                                          .minor = static_cast<unsigned>(version.minor),
                                          .patch = static_cast<unsigned>(version.patch)});
    }
#endif
    if (native.view == nullptr) {
        native.view = WEBKIT_WEB_VIEW(g_object_new(
            WEBKIT_TYPE_WEB_VIEW, "web-context", webkit_web_context_get_default(),
            "user-content-manager", content.get(), "settings", settings.get(), nullptr));
    }
    settings.reset();  // the view holds its own
    g_object_set_data(G_OBJECT(native.view), shell_data_key, this);
    g_signal_connect(native.view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(native.view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(native.view, "permission-request", G_CALLBACK(on_permission_request), this);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(native.view));

    link->view = native.view;
    plugins = std::make_unique<DesktopPlugins>(options.services, link, window);
}

// The scripts every new document gets, the bridge with the current secret. A load installs them
// again with a fresh secret before its document exists.
void WebShell::Impl::inject_scripts() {
    webkit_user_content_manager_remove_all_scripts(content.get());
    const std::string bridge = bridge_script(secrets.current());
    for (const std::string_view source : {std::string_view(bridge), link_opener_script()}) {
        webkit_user_content_manager_add_script(content.get(), top_frame_script(source).get());
    }
}

void WebShell::Impl::destroy() {
    link->close();
    if (content) {
        g_signal_handler_disconnect(content.get(), message_handler);
        webkit_user_content_manager_unregister_script_message_handler(
            content.get(), std::string(bridge_handler_name).c_str());
    }
    if (native.view != nullptr) {
        g_object_set_data(G_OBJECT(native.view), shell_data_key, nullptr);
        g_signal_handlers_disconnect_by_data(native.view, this);
    }
    if (native.window != nullptr) {
        g_signal_handler_disconnect(native.window, close_handler);
        gtk_widget_destroy(GTK_WIDGET(native.window));
    }
    content.reset();
    native = {};
}

void WebShell::Impl::serve(WebKitURISchemeRequest* request, gpointer) {
    guard_callback(
        "a page's file request", [request] { serve_request(request); },
        [request] { fail_request(request, G_IO_ERROR_FAILED, "the file could not be served"); });
}

void WebShell::Impl::serve_request(WebKitURISchemeRequest* request) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    auto* self = view == nullptr
                     ? nullptr
                     : static_cast<Impl*>(g_object_get_data(G_OBJECT(view), shell_data_key));
    if (self == nullptr) {
        fail_request(request, G_IO_ERROR_NOT_FOUND, "no page is served here");
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto answer =
        answer_app_request(*self->context.assets, self->context.config.content_security_policy,
                           webkit_uri_scheme_request_get_uri(request), path != nullptr ? path : "",
                           fresh_page_nonce());
    if (!answer) {
        fail_request(request, G_IO_ERROR_FAILED, answer.error().c_str());
        return;
    }

    auto* body = new std::vector<unsigned char>(std::move(answer->body));
    // Released in the reverse order of their making (the response, its stream, the bytes), each
    // of which keeps its own reference to the one before.
    const GBytesRef bytes(g_bytes_new_with_free_func(
        body->data(), body->size(),
        [](gpointer data) { delete static_cast<std::vector<unsigned char>*>(data); }, body));
    const GObjectRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    const GObjectRef<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(
        stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    webkit_uri_scheme_response_set_content_type(response.get(),
                                                std::string(answer->mime_type).c_str());
    if (answer->content_security_policy) {
        GlibRef<SoupMessageHeaders, soup_message_headers_unref> headers(
            soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
        soup_message_headers_append(headers.get(), "Content-Security-Policy",
                                    answer->content_security_policy->c_str());
        // The response takes the headers over.
        webkit_uri_scheme_response_set_http_headers(response.get(), headers.release());
    }
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

gboolean WebShell::Impl::on_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data) {
    // A message whose handling fails was still the bridge's: its answer, dropped unanswered,
    // settles the page's call as refused.
    guard_callback("a page's message",
                   [&] { take_message(static_cast<Impl*>(data), value, reply); });
    return TRUE;
}

void WebShell::Impl::take_message(Impl* self, JSCValue* value, WebKitScriptMessageReply* reply) {
    BridgeReply answer = reply_through(
        std::make_shared<PendingAnswer>(self->link, reply, jsc_value_get_context(value)));
    // This runs on the main thread: an oversized message is refused before its text is even
    // copied out of the script engine.
    const auto units = posted_string_length(value);
    if (!units) {
        answer(std::unexpected(
            BridgeError{.kind = BridgeError::Kind::InvalidMessage, .detail = "not JSON text"}
                .to_string()));
        return;
    }
    // Every length past the limit is refused alike.
    const std::size_t length = *units > static_cast<double>(max_bridge_message_bytes)
                                   ? max_bridge_message_bytes + 1
                                   : static_cast<std::size_t>(*units);
    if (auto fits = check_bridge_message_length(length); !fits) {
        answer(std::unexpected(fits.error().to_string()));
        return;
    }
    auto message = posted_message(value, self->secrets);
    if (!message) {
        answer(std::unexpected(message.error().to_string()));
        return;
    }

    const gchar* uri = webkit_web_view_get_uri(self->native.view);
    const LauncherDispatch dispatch = [self](commands::CommandCall&& call) {
        return commands::invoke_handler(
            std::move(call), commands::CommandContext{*self->link, *self->options.states});
    };
    route_bridge_message(self->context.authority,
                         BridgeCaller{.window_label = self->window_config.label,
                                      .page_uri = uri != nullptr ? uri : ""},
                         std::move(*message), *self->plugins, dispatch, std::move(answer));
}

gboolean WebShell::Impl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer data) {
    const auto decide = [&]() -> gboolean {
        switch (type) {
            case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
                WebKitNavigationAction* action =
                    webkit_navigation_policy_decision_get_navigation_action(
                        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                const gchar* uri =
                    webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                if (is_app_uri(static_cast<Impl*>(data)->context.authority, uri)) {
                    webkit_policy_decision_use(decision);
                } else {
                    webkit_policy_decision_ignore(decision);
                }
                return TRUE;
            }
            case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
                // The page's author links reach the system through the link opener instead.
                webkit_policy_decision_ignore(decision);
                return TRUE;
            default:
                return FALSE;
        }
    };
    // Only a decision that was judged lets anything through.
    return guard_callback("a navigation's decision", decide, [decision] {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    });
}

void WebShell::Impl::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    guard_callback("a page load", [event, self = static_cast<Impl*>(data)] {
        if (event == WEBKIT_LOAD_STARTED) {
            // Before the response that makes the new document: its bridge gets a fresh secret.
            self->secrets.renew();
            self->inject_scripts();
            return;
        }
        if (event != WEBKIT_LOAD_COMMITTED) return;
        self->secrets.settle();
        // A new document: its callbacks are new, so the old listeners and answers have no reader.
        ++self->link->generation;
        self->link->events.clear();
    });
}

gboolean WebShell::Impl::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                               gpointer) {
    // The page needs no device, location or notification access.
    guard_callback("a permission request", [request] { webkit_permission_request_deny(request); });
    return TRUE;
}

gboolean WebShell::Impl::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->options.on_close) {
        // A close that fails leaves the window as it was.
        guard_callback("the window's close", self->options.on_close);
        return TRUE;
    }
    // Command threads may still run: nothing is torn down, the process just ends.
    _exit(0);
}

std::expected<std::unique_ptr<WebShell>, std::string> WebShell::create(const ShellContext& context,
                                                                       WebShellOptions options) {
    if (options.states == nullptr) return std::unexpected("the shell needs the managed states");
    if (context.assets == nullptr) return std::unexpected("the shell needs the page's assets");
    const WindowConfig* window = find_main_window(context.config);
    if (window == nullptr) return std::unexpected("the configuration has no window \"main\"");
    prefer_cpu_painting();
    if (!gtk_init_check(nullptr, nullptr)) {
        return std::unexpected("cannot open a display (is DISPLAY or WAYLAND_DISPLAY set?)");
    }
    register_app_scheme();

    auto impl = std::make_unique<Impl>(context, *window, std::move(options));
    impl->build();
    return std::unique_ptr<WebShell>(new WebShell(std::move(impl)));
}

WebShell::WebShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebShell::~WebShell() {
    impl_->destroy();
}

void WebShell::open(std::string_view path) {
    std::string uri(app_base_url);
    uri += path.empty() ? std::string_view(impl_->window_config.page) : path;
#if TAMSEL_DEVELOPMENT_SERVER
    // The development server serves the page at its root and the rest below it.
    if (impl_->context.page_source == PageSource::DevelopmentServer &&
        impl_->context.config.development_url) {
        uri = impl_->context.config.development_url->href();
        uri += path;
    }
#endif
    const WindowConfig& config = impl_->window_config;
    if (config.visible) {
        gtk_widget_show_all(GTK_WIDGET(impl_->native.window));
        if (config.focused) gtk_window_present(impl_->native.window);
    } else {
        gtk_widget_show(GTK_WIDGET(impl_->native.view));
    }
    webkit_web_view_load_uri(impl_->native.view, uri.c_str());
}

commands::ShellHandle& WebShell::shell_handle() {
    return *impl_->link;
}

const WebShell::Native& WebShell::native() const {
    return impl_->native;
}

std::expected<void, std::string> run_web_shell(const ShellContext& context, ShellStartup startup) {
    auto updater = std::make_shared<self_update::Updater>(self_update::UpdaterSettings{
        .endpoint = context.config.updater.endpoints.empty() ? std::string()
                                                             : context.config.updater.endpoints[0],
        .pubkey_base64 = context.config.updater.pubkey,
        .running_version = context.package.version,
        .executable = startup.executable,
    });
    WebShellOptions options{
        .states = &startup.states,
        .services =
            DesktopServices{
                .open_uri = nullptr,
                .pick_folder = nullptr,
                .restart = restart_process(startup.executable, std::move(startup.argv)),
                .updater =
                    [updater](const std::string& command, const core::JsonValue& args) {
                        auto answer = updater->handle(command, args);
                        if (!answer) {
                            return std::expected<core::JsonValue, std::string>(
                                std::unexpected(answer.error().to_string()));
                        }
                        return std::expected<core::JsonValue, std::string>(std::move(*answer));
                    },
            },
        .on_close = nullptr,
    };
#if TAMSEL_AUTOMATION
    options.automation = startup.automation;
#endif
    auto shell = WebShell::create(context, std::move(options));
    if (!shell) return std::unexpected(std::move(shell.error()));
    (*shell)->open();
    gtk_main();
    // Only a quit of the loop gets here (closing the window ends the process). Command threads
    // may still hold the shell's parts, so it is left standing.
    (void)shell->release();
    return std::unexpected("the event loop ended");
}

}  // namespace tamsel::shell
