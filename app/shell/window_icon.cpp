/*
 * Decodes a PNG held in memory through a GdkPixbufLoader and makes the result GTK's default window
 * icon. The error and the loader are released on both the success and the failure path.
 */
#include "app/shell/window_icon.h"

#include "tobrin-base/log.h"

#include <gtk/gtk.h>

namespace tobrin::app {

void set_default_window_icon(std::string_view png)
{
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader)
        return;
    GError* error = nullptr;
    // Closing ends the data and can itself report an error, for example for a truncated image, so
    // both calls must succeed.
    bool read = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), &error)
                && gdk_pixbuf_loader_close(loader, &error);
    if (read) {
        // The pixbuf belongs to the loader; GTK takes its own reference, which is why the loader
        // can be released below.
        if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader))
            gtk_window_set_default_icon(icon);
    } else {
        TOBRIN_LOG_WARN("gtk::image", "failed to load the default window icon: {}",
                        error ? error->message : "no image");
    }
    if (error)
        g_error_free(error);
    g_object_unref(loader);
}

} // namespace tobrin::app
