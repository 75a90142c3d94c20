#include "platform/fake_net_monitor.h"

namespace tavix {

void FakeNetMonitor::set(bool up) {
  up_ = up;
  // The handler may replace itself or destroy the monitor.
  const Handler handler = handler_;
  if (handler) handler(up);
}

}  // namespace tavix
