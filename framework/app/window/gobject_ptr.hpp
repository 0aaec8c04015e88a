#pragma once
// Owning pointers for the GLib/GTK/WebKit objects the window backend keeps.
#include <glib-object.h>

#include <memory>

namespace qs {

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};

// Holds one reference to a GObject (take a floating one with g_object_ref_sink first).
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

}  // namespace qs
