#include "shell/gtk/frame_meter_gtk.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

#include "core/log.h"

namespace tavix::FrameMeter {
namespace {

struct Count {
  guint64 frames = 0;
  gint64 since = 0;  // monotonic µs of the first frame
};

void onAfterPaint(GdkFrameClock*, gpointer data) {
  auto* count = static_cast<Count*>(data);
  if (count->frames++ == 0) count->since = g_get_monotonic_time();
}

gboolean onReport(gpointer data) {
  const auto* count = static_cast<const Count*>(data);
  if (count->frames == 0) return G_SOURCE_CONTINUE;
  char line[96];
  std::snprintf(line, sizeof line, "window: bench frames %llu in %.1f s", static_cast<unsigned long long>(count->frames),
                static_cast<double>(g_get_monotonic_time() - count->since) / 1e6);
  log(line);
  return G_SOURCE_CONTINUE;
}

void onRealize(GtkWidget* window, gpointer data) {
  if (GdkFrameClock* clock = gtk_widget_get_frame_clock(window)) {
    g_signal_connect(clock, "after-paint", G_CALLBACK(onAfterPaint), data);
  }
}

}  // namespace

void watch(GtkWidget* window) {
  if (!std::getenv("TAVIX_ORB_BENCH")) return;
  auto* count = new Count;  // lives as long as the process: the window does
  g_signal_connect(window, "realize", G_CALLBACK(onRealize), count);
  g_timeout_add_seconds(5, onReport, count);
}

}  // namespace tavix::FrameMeter
