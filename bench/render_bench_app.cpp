// The dashboard as the rendering benchmark runs it (bench/render_bench.sh):
// the program itself, plus a count of the frames its windows paint, logged
// every 5 s ("window: bench frames <n> in <s> s"), and with
// TAVIX_ORB_BENCH=1 an orb that follows a steady synthetic signal in place
// of sound. The program as shipped carries none of this.

#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "audio/orb_audio.h"
#include "bench/orb_levels.h"
#include "bridge/dispatcher.h"
#include "core/log.h"
#include "platform/main_thread.h"
#include "shell/app_delegate.h"
#include "shell/gtk/app_gtk.h"

namespace {

struct FrameCount {
  guint64 frames = 0;
  gint64 since = 0;  // monotonic µs of the first frame
};

void onAfterPaint(GdkFrameClock*, gpointer data) {
  auto* count = static_cast<FrameCount*>(data);
  if (count->frames++ == 0) count->since = g_get_monotonic_time();
}

// Counts the paints of every window shown so far, then logs the count.
gboolean onReport(gpointer data) {
  auto* count = static_cast<FrameCount*>(data);
  GListModel* windows = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(windows); ++i) {
    g_autoptr(GObject) window = G_OBJECT(g_list_model_get_item(windows, i));
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window));
    if (!clock || g_object_get_data(G_OBJECT(clock), "bench-counted")) continue;
    g_object_set_data(G_OBJECT(clock), "bench-counted", GINT_TO_POINTER(1));
    g_signal_connect(clock, "after-paint", G_CALLBACK(onAfterPaint), count);
  }
  if (count->frames == 0) return G_SOURCE_CONTINUE;
  char line[96];
  std::snprintf(line, sizeof line, "window: bench frames %llu in %.1f s", static_cast<unsigned long long>(count->frames),
                static_cast<double>(g_get_monotonic_time() - count->since) / 1e6);
  tavix::log(line);
  return G_SOURCE_CONTINUE;
}

gboolean onLevels(gpointer data) {
  static_cast<tavix::AppDelegate*>(data)->audio().setExternalBands(
      tavix::OrbLevels::at(std::chrono::steady_clock::now()));
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  tavix::MainThread::adoptCurrentThread();
  const char* orb = std::getenv("TAVIX_ORB_BENCH");
  const bool moving = orb && std::strcmp(orb, "1") == 0;
  FrameCount count;
  std::unique_ptr<tavix::Dispatcher> dispatcher;
  return tavix::runApplication(argc, argv, [&](tavix::AppDelegate& app) {
    dispatcher = std::make_unique<tavix::Dispatcher>(app);
    app.setPageMessageHandler([d = dispatcher.get()](const nlohmann::json& body) { d->handle(body); });
    g_timeout_add_seconds(1, [](gpointer data) {
      onReport(data);
      g_timeout_add_seconds(5, onReport, data);
      return G_SOURCE_REMOVE;
    }, &count);
    if (moving) g_timeout_add(16, onLevels, &app);
  });
}
