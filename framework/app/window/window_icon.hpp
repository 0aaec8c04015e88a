#pragma once
// The window's 32 × 32 icon, drawn in code (app_icon.hpp) so no image file has to ship with the binary.
#include <gdk-pixbuf/gdk-pixbuf.h>

namespace qs {

inline constexpr int kWindowIconSize = 32;

// A new 32 × 32 RGBA image (the caller owns the reference).
GdkPixbuf* make_window_icon();

}  // namespace qs
