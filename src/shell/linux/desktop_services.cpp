/*
 * Opens links, shows the folder dialog and prepares the restart. The dialog works in two halves:
 * choose_folder puts the caller's callback on the heap and returns at once, and the response
 * handler later frees it and calls it with the result.
 */
#include "shell/linux/desktop_services.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/own_process.hpp"
#include "shell/callback_guard.hpp"
#include "shell/linux/glib_ref.hpp"

namespace tamsel::shell {

namespace desktop {

namespace {

// Without an error set, the text comes back unchanged, with no trailing colon.
std::string with_reason(std::string text, const GErrorRef& error) {
    if (error) {
        text += ": ";
        text += error->message;
    }
    return text;
}

struct FolderRequest {
    std::function<void(FolderChoice)> done;
};

void on_folder_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    // Owned from the first line, so the request is freed even when the callback throws.
    std::unique_ptr<FolderRequest> request(static_cast<FolderRequest*>(data));
    // choose_folder leaves its reference to the dialog to this handler: dropped before the answer.
    GObjectRef<GtkNativeDialog> owned_dialog(dialog);
    guard_callback("the folder dialog's answer", [&] {
        // An empty optional means no folder was chosen; any response but accept leaves it so.
        FolderChoice choice = std::optional<std::string>{};
        if (response == GTK_RESPONSE_ACCEPT) {
            const GCharRef chosen(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
            if (!chosen) {
                // A location without a local path (a network share shown as a URI).
                choice = std::unexpected(std::string("the chosen folder is not a local folder"));
            } else {
                choice = std::optional<std::string>(chosen.get());
            }
        }
        owned_dialog.reset();
        request->done(std::move(choice));
    });
}

}  // namespace

std::expected<void, std::string> open_with_default_handler(const std::string& url) {
    GObjectRef<GAppLaunchContext> launch;
    // Without a display the context stays null, which GIO accepts.
    if (GdkDisplay* display = gdk_display_get_default(); display != nullptr) {
        launch.reset(G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)));
    }
    GErrorRef error;
    const gboolean opened =
        g_app_info_launch_default_for_uri(url.c_str(), launch.get(), error.out());
    launch.reset();
    if (!opened) return std::unexpected(with_reason("the link could not be opened", error));
    return {};
}

void choose_folder(GtkWindow* parent, const FolderDialogOptions& options,
                   std::function<void(FolderChoice)> done) {
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(options.title ? options.title->c_str() : nullptr, parent,
                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), FALSE);
    if (options.default_path && !options.default_path->empty()) {
        // The game directory may not exist yet: then start in the nearest folder above it.
        std::error_code error;
        std::filesystem::path start(*options.default_path);
        // Climbs until a folder exists: when only /home/u exists, /home/u/games/x becomes
        // /home/u/games, then /home/u. It stops at the root, which has no relative part, and a
        // relative path with no existing folder shrinks to an empty one. The error_code overload
        // makes an unreadable folder count as missing instead of throwing.
        while (start.has_relative_path() && !std::filesystem::is_directory(start, error)) {
            start = start.parent_path();
        }
        // A relative path is not used as the start folder.
        if (start.is_absolute()) {
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start.c_str());
        }
    }
    // The raw request passes to on_folder_response, which deletes it.
    g_signal_connect(dialog, "response", G_CALLBACK(on_folder_response),
                     new FolderRequest{std::move(done)});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace desktop

std::function<std::string()> restart_process(std::filesystem::path executable,
                                             std::vector<std::string> argv) {
    // The closure owns the path and arguments, since it runs after this function has returned.
    return [executable = std::move(executable), argv = std::move(argv)] {
        return "the launcher could not be restarted: " +
               platform::replace_process(executable, argv);
    };
}

}  // namespace tamsel::shell
