#pragma once
// The application's icon, drawn in code: the window icon and the icon files installed for the
// desktop's launchers are all drawn from here, so they cannot drift apart.
#include <cairo.h>

namespace qs {

// Draws the icon filling a square of `size` × `size` pixels at the origin (drawn on a 32-unit
// grid and scaled). The surface should be transparent where the icon leaves it.
void draw_app_icon(cairo_t* cr, int size);

}  // namespace qs
