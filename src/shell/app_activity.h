#pragma once
// Whether the application is the one the user works in: active while one of
// its windows (the dashboard, a dialog, a picker) has the focus. Focus moving
// between our own windows passes through a moment with none active; only a
// gap longer than that counts as the user going to another application.

#include <functional>

#include "platform/scheduler.h"

namespace tavix {

class AppActivity {
 public:
  // onBecameActive runs when the focus comes back from another application
  // (and at the first focus).
  AppActivity(Scheduler& scheduler, std::function<void()> onBecameActive);
  ~AppActivity();
  AppActivity(const AppActivity&) = delete;
  AppActivity& operator=(const AppActivity&) = delete;

  // The focus changed: anyActive tells if one of our windows has it now.
  void focusChanged(bool anyActive);
  bool active() const { return active_; }

  // How long no window of ours may have the focus before the application
  // counts as left.
  static constexpr double kHandOverSeconds = 0.3;

 private:
  Scheduler& scheduler_;
  std::function<void()> onBecameActive_;
  bool active_ = false;
  Scheduler::TimerId leaving_ = 0;
};

}  // namespace tavix
