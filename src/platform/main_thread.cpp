#include "platform/main_thread.h"

#include <glib.h>

#include <atomic>
#include <thread>

namespace tavix::MainThread {
namespace {
std::atomic<std::thread::id> mainId{};
}

void adoptCurrentThread() { mainId = std::this_thread::get_id(); }

bool isCurrent() {
  const auto id = mainId.load();
  if (id == std::thread::id{}) return g_main_context_is_owner(g_main_context_default());
  return id == std::this_thread::get_id();
}

void post(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool runUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  GMainContext* ctx = g_main_context_default();
  const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(timeout.count()) * 1000;
  // A ticking source so a blocking iteration wakes up to check the deadline.
  GSource* tick = g_timeout_source_new(10);
  g_source_set_callback(tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
  g_source_attach(tick, ctx);
  bool ok = true;
  while (!pred()) {
    if (g_get_monotonic_time() >= deadline) {
      ok = false;
      break;
    }
    g_main_context_iteration(ctx, TRUE);
  }
  g_source_destroy(tick);
  g_source_unref(tick);
  return ok;
}

}  // namespace tavix::MainThread
