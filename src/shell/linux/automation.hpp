// Devnet builds: the window as WebKitGTK's WebDriver (WebKitWebDriver) drives it, for the
// end-to-end suite. The driver starts the launcher with "--automation" and its inspector address
// in WEBKIT_INSPECTOR_SERVER; the web context then allows automation, and the session the driver
// starts gets the launcher's own web view, controlled by automation from its creation, as its one
// browsing context. Production builds contain none of this: the header declares nothing there
// and its source compiles to nothing.
#pragma once

#if TAMSEL_AUTOMATION
#include <string>

#include <webkit2/webkit2.h>

namespace tamsel::shell::automation {

// Who the driver is talking to: matched against a session's requested browser name and version.
struct DrivenApplication {
    std::string name;
    unsigned major = 0;
    unsigned minor = 0;
    unsigned patch = 0;
};

// A web view on `context` with `content` and `settings`, controlled by automation, with
// automation allowed on `context`. Each session the driver starts gets this view when it first
// asks for a browsing context (a second one, a new window or tab, is refused), and closing it
// from the driver ends the process as closing the window does. Call once, before the context
// loads anything.
WebKitWebView* new_driven_view(WebKitWebContext* context, WebKitUserContentManager* content,
                               WebKitSettings* settings, const DrivenApplication& application);

}  // namespace tamsel::shell::automation
#endif
