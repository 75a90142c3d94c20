#include "shell/gtk/render_mode_gtk.h"

#include <epoxy/gl.h>
#include <malloc.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "core/log.h"

namespace tavix::RenderMode {
namespace {
bool hardware = true;
}

bool isSoftwareRenderer(std::string_view glRenderer) {
  std::string lower(glRenderer);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const char* soft : {"llvmpipe", "softpipe", "swrast", "software rasterizer"}) {
    if (lower.find(soft) != std::string::npos) return true;
  }
  return false;
}

void chooseForDisplay() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return;
  std::string renderer;
  GError* error = nullptr;
  GdkGLContext* context = gdk_display_create_gl_context(display, &error);
  if (context && gdk_gl_context_realize(context, &error)) {
    gdk_gl_context_make_current(context);
    if (const auto* name = glGetString(GL_RENDERER)) renderer = reinterpret_cast<const char*>(name);
    gdk_gl_context_clear_current();
  }
  if (error) g_error_free(error);
  if (context) g_object_unref(context);

  hardware = !renderer.empty() && !isSoftwareRenderer(renderer);
  if (hardware) return;
  // GTK picks its renderer when the first window is shown; a renderer the
  // user chose stays.
  g_setenv("GSK_RENDERER", "cairo", FALSE);
  // Each repaint of the page allocates a few window-sized buffers; kept in
  // the heap rather than mapped afresh each time, a repaint costs about
  // half as much (no page faults), for a few MiB held.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  log("launch: software rendering (" + (renderer.empty() ? std::string("no GL") : renderer) +
      "): web compositing off, the window draws the orb");
}

bool hardwareAccelerated() { return hardware; }

bool hostDrawsOrb() { return !hardware; }

}  // namespace tavix::RenderMode
