/*
 * Runs timers as GLib timeout sources on the default main context, with the source id as the timer
 * id. Each source owns a heap Timer, which its destroy notify deletes when the source ends, be it
 * after a single run or through cancel().
 */
#include <glib.h>

#include <algorithm>
#include <cmath>

#include "platform/scheduler.h"

namespace tavix {
namespace {

struct Timer {
  std::function<void()> fn;
  bool repeat;
};

guint toMillis(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0) return 0;
  // The cap of 4.0e9 ms, about 46 days, fits a 32-bit guint; converting a larger double would be
  // undefined.
  return static_cast<guint>(std::min(seconds * 1000.0, 4.0e9));
}

}  // namespace

GLibScheduler::~GLibScheduler() = default;

Scheduler::TimerId GLibScheduler::add(double seconds, std::function<void()> fn, bool repeat) {
  auto* timer = new Timer{std::move(fn), repeat};
  const GSourceFunc run = [](gpointer data) -> gboolean {
    auto* t = static_cast<Timer*>(data);
    t->fn();
    // A callback may cancel its own timer: GLib holds the callback data during dispatch, so t is
    // still valid here.
    return t->repeat ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  };
  const GDestroyNotify drop = [](gpointer data) { delete static_cast<Timer*>(data); };
  // Repeating timers of whole seconds fire together, on one wake-up of the
  // process each second, rather than each on its own millisecond.
  if (repeat && seconds >= 1 && seconds <= 1e6 && std::floor(seconds) == seconds) {
    // every(60) comes here, while every(1.5) takes the millisecond source below with 1500.
    return g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, static_cast<guint>(seconds), run, timer, drop);
  }
  return g_timeout_add_full(G_PRIORITY_DEFAULT, toMillis(seconds), run, timer, drop);
}

Scheduler::TimerId GLibScheduler::after(double seconds, std::function<void()> fn) {
  return add(seconds, std::move(fn), false);
}

Scheduler::TimerId GLibScheduler::every(double seconds, std::function<void()> fn) {
  return add(seconds, std::move(fn), true);
}

void GLibScheduler::cancel(TimerId id) {
  if (id == 0) return;
  // Looking the id up first makes cancelling a finished timer a quiet no-op, where
  // g_source_remove() would log a critical message.
  if (GSource* source = g_main_context_find_source_by_id(nullptr, static_cast<guint>(id))) {
    g_source_destroy(source);
  }
}

}  // namespace tavix
