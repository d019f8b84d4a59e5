#include "shell/linux/automation.hpp"

#if TAMSEL_AUTOMATION
#include <unistd.h>

#include "build_config.hpp"
#include "shell/callback_guard.hpp"
#include "shell/linux/glib_ref.hpp"

namespace tamsel::shell::automation {

static_assert(build::is_devnet, "the window's automation belongs to devnet builds only");

namespace {

// Marks a session that already has its browsing context.
constexpr const char* view_given_key = "tamsel-view-given";

struct Offer {
    WebKitWebView* view;
    DrivenApplication application;
};

WebKitWebView* on_create_web_view(WebKitAutomationSession* session, gpointer data) {
    const auto offer = [&]() -> WebKitWebView* {
        // The launcher has one window: a second browsing context has nowhere to go.
        if (g_object_get_data(G_OBJECT(session), view_given_key) != nullptr) return nullptr;
        g_object_set_data(G_OBJECT(session), view_given_key, GINT_TO_POINTER(1));
        return static_cast<Offer*>(data)->view;
    };
    return guard_callback("the automation's browsing context", offer,
                          []() -> WebKitWebView* { return nullptr; });
}

using ApplicationInfoRef = GlibRef<WebKitApplicationInfo, webkit_application_info_unref>;

ApplicationInfoRef application_info(const DrivenApplication& application) {
    ApplicationInfoRef info(webkit_application_info_new());
    webkit_application_info_set_name(info.get(), application.name.c_str());
    webkit_application_info_set_version(info.get(), static_cast<guint64>(application.major),
                                        static_cast<guint64>(application.minor),
                                        static_cast<guint64>(application.patch));
    return info;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    guard_callback("an automation session", [session, data] {
        const auto* offer = static_cast<Offer*>(data);
        // The session keeps its own reference to the information.
        webkit_automation_session_set_application_info(session,
                                                       application_info(offer->application).get());
        g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
    });
}

// The driver closes its browsing context when its session ends: the same as closing the window,
// whose process ends at once (command threads may still run).
void on_close(WebKitWebView*, gpointer) {
    guard_callback("the automation's close", [] { _exit(0); });
}

}  // namespace

WebKitWebView* new_driven_view(WebKitWebContext* context, WebKitUserContentManager* content,
                               WebKitSettings* settings, const DrivenApplication& application) {
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content, "settings", settings,
                                              "is-controlled-by-automation", TRUE, nullptr));
    // Lives as long as the process, like the view.
    auto* offer = new Offer{.view = view, .application = application};
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), offer);
    g_signal_connect(view, "close", G_CALLBACK(on_close), nullptr);
    return view;
}

}  // namespace tamsel::shell::automation
#endif
