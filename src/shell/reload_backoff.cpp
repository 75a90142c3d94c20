#include "shell/reload_backoff.h"

#include <algorithm>

namespace tavix {

std::chrono::milliseconds ReloadBackoff::afterCrash(Clock::time_point now) {
  // Calm is measured from when the page was loaded again, not from the crash.
  const bool calmSince = !crashed_ || now - (lastCrash_ + delay_) >= calm;
  delay_ = calmSince ? first : std::min(delay_ * 2, longest);
  crashed_ = true;
  lastCrash_ = now;
  return delay_;
}

}  // namespace tavix
