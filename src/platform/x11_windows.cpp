#include "platform/x11_windows.h"

#include <glib-unix.h>
#include <glib.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

// XCB rather than Xlib: a window that goes away between two requests is an
// error reply here, not a call of the process-wide Xlib error handler (which
// GTK owns in this process).

namespace tavix::X11Windows {
namespace {

struct Connection {
  xcb_connection_t* c = nullptr;
  xcb_window_t root = 0;
  Connection() {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return;
    int screenIndex = 0;
    c = xcb_connect(nullptr, &screenIndex);
    if (xcb_connection_has_error(c)) return;
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenIndex && it.rem; ++i) xcb_screen_next(&it);
    if (it.rem) root = it.data->root;
  }
  ~Connection() {
    if (c) xcb_disconnect(c);
  }
  bool ok() const { return c && !xcb_connection_has_error(c) && root; }

  xcb_atom_t atom(const char* name) {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }

  // A property of 32-bit items; empty when the window or property is gone.
  std::vector<uint32_t> items(xcb_window_t window, const char* property, xcb_atom_t type) {
    return items(window, atom(property), type);
  }
  std::vector<uint32_t> items(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
    std::vector<uint32_t> out;
    xcb_generic_error_t* error = nullptr;
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 4096), &error), &std::free);
    std::free(error);
    if (!reply || reply->format != 32) return out;
    const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    out.assign(data, data + xcb_get_property_value_length(reply.get()) / 4);
    return out;
  }

  // The process of the active window; 0 when none or unknown.
  int activePid(xcb_atom_t activeWindow, xcb_atom_t wmPid) {
    const auto active = items(root, activeWindow, XCB_ATOM_WINDOW);
    if (active.empty() || active[0] == XCB_WINDOW_NONE) return 0;
    const auto pid = items(active[0], wmPid, XCB_ATOM_CARDINAL);
    return pid.empty() ? 0 : static_cast<int>(pid[0]);
  }

  std::vector<xcb_window_t> windowsOf(int pid) {
    std::vector<xcb_window_t> out;
    for (const uint32_t w : items(root, "_NET_CLIENT_LIST", XCB_ATOM_WINDOW)) {
      const auto p = items(w, "_NET_WM_PID", XCB_ATOM_CARDINAL);
      if (!p.empty() && static_cast<int>(p[0]) == pid) out.push_back(w);
    }
    return out;
  }
};

}  // namespace

bool activate(int pid) {
  Connection x;
  if (!x.ok()) return false;
  const auto windows = x.windowsOf(pid);
  if (windows.empty()) return false;
  xcb_client_message_event_t e{};
  e.response_type = XCB_CLIENT_MESSAGE;
  e.format = 32;
  e.window = windows.front();
  e.type = x.atom("_NET_ACTIVE_WINDOW");
  e.data.data32[0] = 2;  // from a pager: the user asked for it
  e.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(x.c, 0, x.root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&e));
  xcb_flush(x.c);
  return true;
}

int activePid() {
  Connection x;
  if (!x.ok()) return 0;
  return x.activePid(x.atom("_NET_ACTIVE_WINDOW"), x.atom("_NET_WM_PID"));
}

bool isFullScreen(int pid) {
  Connection x;
  if (!x.ok()) return false;
  const xcb_atom_t full = x.atom("_NET_WM_STATE_FULLSCREEN");
  for (const xcb_window_t w : x.windowsOf(pid)) {
    for (const uint32_t state : x.items(w, "_NET_WM_STATE", XCB_ATOM_ATOM)) {
      if (state == full) return true;
    }
  }
  return false;
}

// The watch's own connection asks for the root window's property changes;
// its socket is a source on the context, and each batch of changes that
// names the active window reads the active window once.
struct ActiveWindowWatch::Impl {
  Connection x;
  xcb_atom_t activeWindow = XCB_ATOM_NONE;
  xcb_atom_t wmPid = XCB_ATOM_NONE;
  std::function<void(int)> changed;
  GSource* source = nullptr;

  static gboolean readable(gint, GIOCondition, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Reading the active window may queue further events: go on until a
    // pass finds no change.
    for (;;) {
      bool moved = false;
      while (xcb_generic_event_t* event = xcb_poll_for_event(self->x.c)) {
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
          const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
          moved = moved || (notify->window == self->x.root && notify->atom == self->activeWindow);
        }
        std::free(event);
      }
      if (xcb_connection_has_error(self->x.c)) {
        self->stop();
        return G_SOURCE_REMOVE;
      }
      if (!moved) return G_SOURCE_CONTINUE;
      self->changed(self->x.activePid(self->activeWindow, self->wmPid));
    }
  }

  void stop() {
    if (!source) return;
    g_source_destroy(source);
    g_source_unref(source);
    source = nullptr;
  }
};

ActiveWindowWatch::ActiveWindowWatch(GMainContext* context, std::function<void(int pid)> changed)
    : impl_(std::make_unique<Impl>()) {
  Impl& w = *impl_;
  w.changed = std::move(changed);
  if (!w.x.ok()) return;
  w.activeWindow = w.x.atom("_NET_ACTIVE_WINDOW");
  w.wmPid = w.x.atom("_NET_WM_PID");
  const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_generic_error_t* error =
      xcb_request_check(w.x.c, xcb_change_window_attributes_checked(w.x.c, w.x.root, XCB_CW_EVENT_MASK, &mask));
  if (error || w.activeWindow == XCB_ATOM_NONE) {
    std::free(error);
    return;
  }
  w.source = g_unix_fd_source_new(xcb_get_file_descriptor(w.x.c), G_IO_IN);
  g_source_set_callback(w.source, G_SOURCE_FUNC(&Impl::readable), &w, nullptr);
  g_source_attach(w.source, context);
}

ActiveWindowWatch::~ActiveWindowWatch() { impl_->stop(); }

bool ActiveWindowWatch::watching() const { return impl_->source != nullptr; }

}  // namespace tavix::X11Windows
