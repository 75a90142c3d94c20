#include "platform/net_monitor.h"

#include <gio/gio.h>

#include "platform/http.h"

namespace tavix {

// The process-wide GIO monitor, referenced while this object lives, and the
// signal handler that feeds it.
struct GioNetMonitor::Connection {
  GNetworkMonitor* monitor = nullptr;
  gulong handlerId = 0;

  ~Connection() {
    g_signal_handler_disconnect(monitor, handlerId);
    g_object_unref(monitor);
  }
};

GioNetMonitor::GioNetMonitor(Http& feeds) : feeds_(feeds), connection_(std::make_unique<Connection>()) {
  connection_->monitor = G_NETWORK_MONITOR(g_object_ref(g_network_monitor_get_default()));
  up_ = g_network_monitor_get_network_available(connection_->monitor);
  feeds_.setNetworkUp(up_);
  connection_->handlerId = g_signal_connect(
      connection_->monitor, "network-changed", G_CALLBACK(+[](GNetworkMonitor*, gboolean available, gpointer data) {
        auto* self = static_cast<GioNetMonitor*>(data);
        self->up_ = available;
        self->feeds_.setNetworkUp(available);
        // The handler may destroy this monitor; keep the callable alive.
        const auto handler = self->handler_;
        if (handler && *handler) (*handler)(available);
      }),
      this);
}

GioNetMonitor::~GioNetMonitor() = default;

void GioNetMonitor::onChange(Handler handler) { handler_ = std::make_shared<Handler>(std::move(handler)); }

}  // namespace tavix
