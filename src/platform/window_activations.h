#pragma once
// Window activations as two witnesses tell them: the accessibility bus (an
// application says its window became active) and, where there is one, the
// window system's own record of the active window. Each change of the active
// application is reported once, whichever witness tells it first.
//
// Without the window system (Wayland) every activation the bus tells is
// reported. With it, the window system tells every change, and the bus only
// speaks where the window system agrees at that moment (its own report may
// still be on the way). A bus event that comes late, after another window
// took the front or while the window manager is between two windows, is not
// reported; nor, there, is a window the window system names no process for
// (it could not be brought forward by process either). No active window,
// or one of no known process, is no application taking the front: the
// window manager passes through none while it moves the focus, and the app
// that was in front coming back from there is no change.

#include <functional>
#include <optional>

namespace tavix {

class WindowActivations {
 public:
  explicit WindowActivations(std::function<void(int pid)> report) : report_(std::move(report)) {}

  // The window system's active window belongs to pid (0: none, or no known
  // process), as it stands when the watch starts; not reported.
  void windowSystemStart(int pid) { active_ = pid; }
  // The window system's active window changed to one of pid (0 as above).
  void windowSystemChanged(int pid);
  // The bus tells that a window of pid became active. windowSystemNow is the
  // process of the window system's active window as it stands now (0 as
  // above); none where no window system watch runs.
  void busActivated(int pid, std::optional<int> windowSystemNow);

 private:
  std::function<void(int)> report_;
  int active_ = 0;  // the last app known in front; 0 before any
};

}  // namespace tavix
