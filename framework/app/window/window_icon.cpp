#include "app/window/window_icon.hpp"

#include <gdk/gdk.h>

#include "app/window/app_icon.hpp"

namespace qs {

GdkPixbuf* make_window_icon() {
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWindowIconSize, kWindowIconSize);
    cairo_t* cr = cairo_create(surface);
    draw_app_icon(cr, kWindowIconSize);
    cairo_destroy(cr);
    GdkPixbuf* icon = gdk_pixbuf_get_from_surface(surface, 0, 0, kWindowIconSize, kWindowIconSize);
    cairo_surface_destroy(surface);
    return icon;
}

}  // namespace qs
