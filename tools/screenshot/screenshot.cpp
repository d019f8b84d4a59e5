// screenshot <file.png>: saves the whole X display as a PNG. `./dev run` uses it to show what the
// launcher window looks like when there is no screen to look at (under Xvfb).
#include <cstdio>

#include <gdk/gdk.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: screenshot <file.png>\n", stderr);
        return 2;
    }
    if (!gdk_init_check(&argc, &argv)) {
        std::fputs("screenshot: cannot open the display\n", stderr);
        return 1;
    }
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* pixels = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                                   gdk_window_get_height(root));
    if (pixels == nullptr) {
        std::fputs("screenshot: the display could not be read\n", stderr);
        return 1;
    }
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save(pixels, argv[1], "png", &error, nullptr);
    g_object_unref(pixels);
    if (!saved) {
        std::fprintf(stderr, "screenshot: %s\n", error != nullptr ? error->message : "not saved");
        g_clear_error(&error);
        return 1;
    }
    return 0;
}
