#include "shell/gtk/key_count_gtk.h"

#include <gtk/gtk.h>

#include <algorithm>

namespace tavix {
namespace {

// A key handed back comes round once the page has handled it; on a busy
// machine many keys may be waiting for that.
constexpr std::size_t kRecentPresses = 256;

}  // namespace

GtkKeyCount::GtkKeyCount(GtkWidget* widget, std::function<void(std::uint64_t)> pressed)
    : pressed_(std::move(pressed)) {
  controller_ = gtk_event_controller_key_new();
  // Before the widget's own handling, which takes the key.
  gtk_event_controller_set_propagation_phase(controller_, GTK_PHASE_CAPTURE);
  g_signal_connect(controller_, "key-pressed", G_CALLBACK(GtkKeyCount::onPressed), this);
  g_object_ref(controller_);
  gtk_widget_add_controller(widget, controller_);
}

GtkKeyCount::~GtkKeyCount() {
  g_signal_handlers_disconnect_by_data(controller_, this);
  g_object_unref(controller_);
  for (GdkEvent* event : recent_) gdk_event_unref(event);
}

int GtkKeyCount::onPressed(GtkEventController* controller, unsigned, unsigned, unsigned, void* data) {
  auto* self = static_cast<GtkKeyCount*>(data);
  GdkEvent* event = gtk_event_controller_get_current_event(controller);
  if (!event) return FALSE;
  if (std::find(self->recent_.begin(), self->recent_.end(), event) != self->recent_.end()) return FALSE;
  self->recent_.push_back(gdk_event_ref(event));
  if (self->recent_.size() > kRecentPresses) {
    gdk_event_unref(self->recent_.front());
    self->recent_.pop_front();
  }
  self->pressed_(++self->count_);
  return FALSE;
}

}  // namespace tavix
