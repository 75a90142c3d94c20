#include "platform/window_activations.h"

namespace tavix {

void WindowActivations::windowSystemChanged(int pid) {
  if (pid <= 0 || pid == active_) return;
  active_ = pid;
  report_(pid);
}

void WindowActivations::busActivated(int pid, std::optional<int> windowSystemNow) {
  if (pid <= 0) return;
  if (!windowSystemNow) {
    report_(pid);
    return;
  }
  // Already told, or the window system has no or another window in front:
  // this event is late, or the window system's own change is on its way.
  if (pid == active_ || *windowSystemNow != pid) return;
  active_ = pid;
  report_(pid);
}

}  // namespace tavix
