// The GTK and WebKitGTK handles behind a WebShell, for the Linux shell's own tests.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/web_shell.hpp"

namespace tamsel::shell {

struct WebShell::Native {
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
};

}  // namespace tamsel::shell
