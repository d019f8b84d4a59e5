// screenshot <file.png>: saves the whole X display as a PNG. `./dev run` uses it to show what the
// launcher window looks like when there is no screen to look at (under Xvfb).
#include <cstdio>

#include <gdk/gdk.h>

#include "shell/linux/glib_ref.hpp"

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
    tamsel::shell::GObjectRef<GdkPixbuf> pixels(gdk_pixbuf_get_from_window(
        root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root)));
    if (!pixels) {
        std::fputs("screenshot: the display could not be read\n", stderr);
        return 1;
    }
    tamsel::shell::GErrorRef error;
    const bool saved = gdk_pixbuf_save(pixels.get(), argv[1], "png", error.out(), nullptr);
    pixels.reset();
    if (!saved) {
        std::fprintf(stderr, "screenshot: %s\n", error ? error->message : "not saved");
        return 1;
    }
    return 0;
}
