#include "shell/app_activity.h"

namespace tavix {

AppActivity::AppActivity(Scheduler& scheduler, std::function<void()> onBecameActive)
    : scheduler_(scheduler), onBecameActive_(std::move(onBecameActive)) {}

AppActivity::~AppActivity() {
  if (leaving_) scheduler_.cancel(leaving_);
}

void AppActivity::focusChanged(bool anyActive) {
  if (leaving_) {
    scheduler_.cancel(leaving_);
    leaving_ = 0;
  }
  if (!anyActive) {
    if (active_) {
      leaving_ = scheduler_.after(kHandOverSeconds, [this] {
        leaving_ = 0;
        active_ = false;
      });
    }
    return;
  }
  if (active_) return;
  active_ = true;
  if (onBecameActive_) onBecameActive_();
}

}  // namespace tavix
