#pragma once
// Other processes' top-level windows through the X11 window manager
// (EWMH: _NET_CLIENT_LIST, _NET_WM_PID, _NET_WM_STATE, _NET_ACTIVE_WINDOW).
// Wayland gives no client a way to see or raise another's windows: there
// every call answers false. Callable from any thread; each call opens its own
// connection to the display.

#include <functional>
#include <memory>

typedef struct _GMainContext GMainContext;

namespace tavix::X11Windows {

// Asks the window manager to make the process's first window the active
// one; false without an X11 display or a window of the process.
bool activate(int pid);

// The process of the active window (_NET_ACTIVE_WINDOW); 0 when unknown.
int activePid();

// A window of the process is in full screen.
bool isFullScreen(int pid);

// Follows the window manager's active window (_NET_ACTIVE_WINDOW on the root
// window) from a main context: each time it changes, changed runs there with
// the process of the new active window (0 when none or unknown). Watches
// nothing without an X11 display. Made, used and destroyed on the thread
// that runs the context.
class ActiveWindowWatch {
 public:
  ActiveWindowWatch(GMainContext* context, std::function<void(int pid)> changed);
  ~ActiveWindowWatch();
  ActiveWindowWatch(const ActiveWindowWatch&) = delete;
  ActiveWindowWatch& operator=(const ActiveWindowWatch&) = delete;

  // The display is there and tells of every change.
  bool watching() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavix::X11Windows
