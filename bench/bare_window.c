/* The start-up benchmark's baseline: one GTK window of the launcher's size with one web view
 * that loads an empty page from a custom scheme, as the launcher loads its own page. Nothing
 * else: no user content, no settings of its own, no bridge. bench/startup compiles it with GTK 3
 * and WebKitGTK 4.1 and times it against the launcher.
 *
 * The page is empty but for its colour scheme, the one the launcher's page declares: a dark
 * canvas is the only thing it paints, so its first paint can be seen apart from the web view's
 * own white before it. Closing the window ends the program, as it ends the launcher. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char empty_page[] =
    "<!doctype html><html><head><meta charset=\"UTF-8\">"
    "<meta name=\"color-scheme\" content=\"dark\"><title>bare</title></head><body></body></html>";

static void serve(WebKitURISchemeRequest* request, gpointer unused) {
    (void)unused;
    GInputStream* stream =
        g_memory_input_stream_new_from_data(empty_page, sizeof empty_page - 1, NULL);
    webkit_uri_scheme_request_finish(request, stream, sizeof empty_page - 1, "text/html");
    g_object_unref(stream);
}

static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer unused) {
    (void)widget;
    (void)event;
    (void)unused;
    gtk_main_quit();
    return TRUE;
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "bare", serve, NULL, NULL);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare");
    gtk_window_set_default_size(GTK_WINDOW(window), 1120, 720);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), NULL);

    GtkWidget* view = webkit_web_view_new_with_context(context);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/");
    gtk_main();
    return 0;
}
