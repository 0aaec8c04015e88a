#include "app/window/app_icon.hpp"

namespace qs {
namespace {

// A blue shield with a white quill across it.
void draw_shield_and_quill(cairo_t* cr) {
    cairo_move_to(cr, 16, 1.5);
    cairo_curve_to(cr, 20, 4, 24, 5, 28.5, 5);
    cairo_line_to(cr, 28.5, 14);
    cairo_curve_to(cr, 28.5, 22, 23, 27.5, 16, 30.5);
    cairo_curve_to(cr, 9, 27.5, 3.5, 22, 3.5, 14);
    cairo_line_to(cr, 3.5, 5);
    cairo_curve_to(cr, 8, 5, 12, 4, 16, 1.5);
    cairo_close_path(cr);
    cairo_pattern_t* fill = cairo_pattern_create_linear(0, 0, 0, 32);
    cairo_pattern_add_color_stop_rgb(fill, 0, 0.23, 0.51, 0.96);
    cairo_pattern_add_color_stop_rgb(fill, 1, 0.12, 0.25, 0.62);
    cairo_set_source(cr, fill);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(fill);
    cairo_set_source_rgba(cr, 0.06, 0.14, 0.38, 0.9);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);

    // Feather vane.
    cairo_move_to(cr, 23, 6.5);
    cairo_curve_to(cr, 15, 8.5, 11, 15, 11.5, 22);
    cairo_curve_to(cr, 16.5, 20.5, 21.5, 15, 23, 6.5);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill(cr);
    // Shaft and nib.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(cr, 0.9);
    cairo_set_source_rgb(cr, 0.12, 0.25, 0.62);
    cairo_move_to(cr, 22, 8);
    cairo_line_to(cr, 12.5, 20.5);
    cairo_stroke(cr);
    cairo_set_line_width(cr, 1.6);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_move_to(cr, 11.8, 21.5);
    cairo_line_to(cr, 9.5, 25.5);
    cairo_stroke(cr);
}

}  // namespace

void draw_app_icon(cairo_t* cr, int size) {
    cairo_save(cr);
    cairo_scale(cr, size / 32.0, size / 32.0);
    draw_shield_and_quill(cr);
    cairo_restore(cr);
}

}  // namespace qs
