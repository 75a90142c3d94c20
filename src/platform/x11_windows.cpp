#include "platform/x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace tavix::X11Windows {
namespace {

struct DisplayClose {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayRef = std::unique_ptr<Display, DisplayClose>;

DisplayRef open() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return nullptr;
  return DisplayRef(XOpenDisplay(nullptr));
}

// A property of 32-bit items (windows, atoms, cardinals), as longs.
std::vector<unsigned long> longs(Display* d, Window w, const char* property, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(d, w, XInternAtom(d, property, False), 0, 4096, False, type, &actual, &format, &count, &after,
                         &data) == Success &&
      data && format == 32) {
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    out.assign(items, items + count);
  }
  if (data) XFree(data);
  return out;
}

std::vector<Window> windowsOf(Display* d, int pid) {
  std::vector<Window> out;
  for (const unsigned long w : longs(d, DefaultRootWindow(d), "_NET_CLIENT_LIST", XA_WINDOW)) {
    const auto p = longs(d, w, "_NET_WM_PID", XA_CARDINAL);
    if (!p.empty() && static_cast<int>(p[0]) == pid) out.push_back(w);
  }
  return out;
}

}  // namespace

bool activate(int pid) {
  DisplayRef d = open();
  if (!d) return false;
  const auto windows = windowsOf(d.get(), pid);
  if (windows.empty()) return false;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = windows.front();
  e.xclient.message_type = XInternAtom(d.get(), "_NET_ACTIVE_WINDOW", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = 2;  // from a pager: the user asked for it
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d.get(), DefaultRootWindow(d.get()), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(d.get());
  return true;
}

int activePid() {
  DisplayRef d = open();
  if (!d) return 0;
  const auto active = longs(d.get(), DefaultRootWindow(d.get()), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  if (active.empty() || active[0] == None) return 0;
  const auto pid = longs(d.get(), active[0], "_NET_WM_PID", XA_CARDINAL);
  return pid.empty() ? 0 : static_cast<int>(pid[0]);
}

bool isFullScreen(int pid) {
  DisplayRef d = open();
  if (!d) return false;
  const Atom full = XInternAtom(d.get(), "_NET_WM_STATE_FULLSCREEN", False);
  for (const Window w : windowsOf(d.get(), pid)) {
    for (const unsigned long state : longs(d.get(), w, "_NET_WM_STATE", XA_ATOM)) {
      if (state == full) return true;
    }
  }
  return false;
}

}  // namespace tavix::X11Windows
