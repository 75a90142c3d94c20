/*
 * Turns GFileMonitor signals into FileEvent calls. watchFolder() makes the GIO monitor and hands
 * it to a GioMonitor, whose signal callback maps the event kind, turns the files into path strings
 * and calls the handler. Destroying the GioMonitor disconnects the signal and so ends the reports.
 */
#include "platform/file_watch.h"

#include <gio/gio.h>

#include <optional>

namespace tavix {
namespace {

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
using MonitorPtr = std::unique_ptr<GFileMonitor, GObjectUnref>;
using FilePtr = std::unique_ptr<GFile, GObjectUnref>;

// Gives an empty string for a null file and for one without a local path. GLib allocates the path,
// so it is copied and then freed here.
std::string pathOf(GFile* file) {
  if (!file) return {};
  gchar* p = g_file_get_path(file);
  std::string out = p ? p : "";
  g_free(p);
  return out;
}

std::optional<FileEvent::Kind> kindOf(GFileMonitorEvent event) {
  switch (event) {
    case G_FILE_MONITOR_EVENT_CHANGED:
    // GIO can send this hint after a run of CHANGED events, so one write may reach the handler as
    // several changed reports.
    case G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT:
      return FileEvent::Kind::changed;
    case G_FILE_MONITOR_EVENT_CREATED:
      return FileEvent::Kind::created;
    case G_FILE_MONITOR_EVENT_DELETED:
      return FileEvent::Kind::deleted;
    case G_FILE_MONITOR_EVENT_ATTRIBUTE_CHANGED:
      return FileEvent::Kind::attributeChanged;
    case G_FILE_MONITOR_EVENT_RENAMED:
      return FileEvent::Kind::renamed;
    case G_FILE_MONITOR_EVENT_MOVED_IN:
      return FileEvent::Kind::movedIn;
    case G_FILE_MONITOR_EVENT_MOVED_OUT:
      return FileEvent::Kind::movedOut;
    default:
      // Mount notices and the old paired "moved" event (not asked for).
      return std::nullopt;
  }
}

class GioMonitor final : public FileWatch::Monitor {
 public:
  GioMonitor(MonitorPtr monitor, FileWatch::Handler onEvent)
      : monitor_(std::move(monitor)), onEvent_(std::make_shared<FileWatch::Handler>(std::move(onEvent))) {
    // The signal carries a bare `this`, so the object must stay at its address until the
    // destructor disconnects it.
    handlerId_ = g_signal_connect(monitor_.get(), "changed", G_CALLBACK(&GioMonitor::changed), this);
  }

  ~GioMonitor() override {
    // Done while monitor_ still holds its reference; afterwards no signal can reach the destroyed
    // object.
    g_signal_handler_disconnect(monitor_.get(), handlerId_);
    g_file_monitor_cancel(monitor_.get());
  }

 private:
  static void changed(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent event, gpointer self) {
    const auto kind = kindOf(event);
    if (!kind) return;
    // The handler may destroy this monitor; keep the callable alive until it returns.
    const auto onEvent = static_cast<GioMonitor*>(self)->onEvent_;
    (*onEvent)(FileEvent{*kind, pathOf(file), pathOf(other)});
  }

  MonitorPtr monitor_;
  std::shared_ptr<FileWatch::Handler> onEvent_;
  gulong handlerId_ = 0;
};

}  // namespace

std::unique_ptr<FileWatch::Monitor> GioFileWatch::watchFolder(const std::string& folder, Handler onEvent,
                                                              std::string& error) {
  FilePtr dir(g_file_new_for_path(folder.c_str()));
  GError* err = nullptr;
  // WATCH_MOVES makes GIO report renamed, moved-in and moved-out items as such, instead of as
  // unrelated deletions and creations; kindOf() depends on it for those three kinds.
  MonitorPtr monitor(g_file_monitor_directory(dir.get(), G_FILE_MONITOR_WATCH_MOVES, nullptr, &err));
  if (!monitor) {
    // Written only on failure; a successful call leaves the caller's string as it was.
    error = err ? err->message : "unknown error";
    g_clear_error(&err);
    return nullptr;
  }
  return std::make_unique<GioMonitor>(std::move(monitor), std::move(onEvent));
}

}  // namespace tavix
