// The system's side of the link opener and the folder dialog on Linux (GIO and GTK).
#pragma once

#include <expected>
#include <functional>
#include <string>

#include <gtk/gtk.h>

#include "shell/bridge.hpp"
#include "shell/web_shell.hpp"

namespace tamsel::shell::desktop {

// Hands `url` to the default handler of its scheme through GIO; it never reaches a command line.
std::expected<void, std::string> open_with_default_handler(const std::string& url);

// A native folder chooser, modal and transient for `parent`; `done` is called once on the main
// thread when it is answered or dismissed.
void choose_folder(GtkWindow* parent, const FolderDialogOptions& options,
                   std::function<void(FolderChoice)> done);

}  // namespace tamsel::shell::desktop
