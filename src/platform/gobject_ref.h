#pragma once
// An owned reference to a GObject, released with g_object_unref.

#include <glib-object.h>

#include <memory>

namespace tavix {

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};

template <typename T>
using GObjectRef = std::unique_ptr<T, GObjectUnref>;

}  // namespace tavix
