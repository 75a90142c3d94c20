#include "platform/atspi_accessibility.h"

#include <atspi/atspi.h>
#include <gio/gio.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>

#include "platform/main_thread.h"
#include "platform/window_activations.h"
#include "platform/x11_windows.h"

namespace tavix {
namespace {

// Every call on another application waits at most this long.
constexpr int kCallTimeoutMs = 250;
// An application that is still starting gets longer.
constexpr int kStartupTimeoutMs = 1000;
// For the bus itself to start when the session starts it on demand.
constexpr int kBusStartTimeoutMs = 5000;

struct Unref {
  void operator()(void* object) const {
    if (object) g_object_unref(object);
  }
};
template <typename T>
using Ref = std::unique_ptr<T, Unref>;

struct ErrorFree {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
using Error = std::unique_ptr<GError, ErrorFree>;

std::string takeText(gchar* text) {
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

// libatspi asks each application it meets for its whole tree at once and
// warns when the application keeps no such cache (GTK 4's do not, this
// program's own window among them). Trees are read here one element at a
// time, so that warning tells nothing; libatspi's other warnings still show.
void quietMissingCaches() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_log_set_handler(
        "dbind", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
        +[](const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
          if (message && g_str_has_prefix(message, "AT-SPI: Error in GetItems")) return;
          g_log_default_handler(domain, level, message, nullptr);
        },
        nullptr);
  });
}

}  // namespace

// The thread's main context and loop. Shared with the elements, whose last
// reference may go on any thread: the object is let go on the thread.
struct AxLoop {
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  std::atomic<bool> running{true};
  std::thread::id thread;

  ~AxLoop() {
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }

  void release(AtspiAccessible* object) {
    if (std::this_thread::get_id() == thread || !running) {
      // On the thread, or the thread is gone: nothing else uses libatspi.
      if (std::this_thread::get_id() == thread) g_object_unref(object);
      return;
    }
    g_main_context_invoke(
        context,
        +[](gpointer data) -> gboolean {
          g_object_unref(data);
          return G_SOURCE_REMOVE;
        },
        object);
  }
};

namespace {

class AtspiElement final : public AxElement {
 public:
  AtspiElement(AtspiAccessible* object, std::shared_ptr<AxLoop> loop) : object_(object), loop_(std::move(loop)) {
    const auto* o = ATSPI_OBJECT(object);
    if (o->app && o->app->bus_name) bus_ = o->app->bus_name;
    if (o->path) path_ = o->path;
  }
  ~AtspiElement() override { loop_->release(object_); }

  bool same(const AxElement& other) const override {
    const auto* e = dynamic_cast<const AtspiElement*>(&other);
    return e && e->bus_ == bus_ && e->path_ == path_;
  }
  AtspiAccessible* object() const { return object_; }

 private:
  AtspiAccessible* object_;  // owned
  std::shared_ptr<AxLoop> loop_;
  std::string bus_, path_;
};

AtspiAccessible* objectOf(const AxRef& element) {
  const auto* e = dynamic_cast<const AtspiElement*>(element.get());
  return e ? e->object() : nullptr;
}

}  // namespace

struct AtspiAccessibility::Impl final : AxTree, std::enable_shared_from_this<Impl> {
  std::shared_ptr<AxLoop> loop = std::make_shared<AxLoop>();
  std::thread thread;
  std::atomic<bool> trustedNow{false};
  std::function<void(const std::string&)> log;
  bool off = false;  // no accessibility bus: libatspi never started (accessibility thread only)

  std::mutex mu;
  std::deque<std::function<void(AxTree&)>> jobs;  // guarded by mu

  // Main thread only.
  std::function<void(int)> activated;
  WindowActivations activations{[this](int pid) { report(pid); }};
  std::unique_ptr<X11Windows::ActiveWindowWatch> activeWindow;
  // Accessibility thread only.
  AtspiEventListener* listener = nullptr;
  std::map<int, Ref<AtspiAccessible>> apps;

  AxRef wrap(AtspiAccessible* object) {
    if (!object) return nullptr;
    return std::make_shared<AtspiElement>(object, loop);
  }

  // ---- the thread ----

  void start() {
    std::mutex ready;
    std::condition_variable readyCv;
    bool started = false;
    thread = std::thread([this, &ready, &readyCv, &started] {
      loop->thread = std::this_thread::get_id();
      g_main_context_push_thread_default(loop->context);
      quietMissingCaches();
      if (auto why = noBus()) {
        off = true;
        if (log) log("accessibility: off (" + *why + ")");
      } else {
        atspi_init();
        atspi_set_main_context(loop->context);
        atspi_set_timeout(kCallTimeoutMs, kStartupTimeoutMs);
        checkTrust();
        listen();
      }
      {
        std::lock_guard lock(ready);
        started = true;
      }
      readyCv.notify_all();
      g_main_loop_run(loop->loop);
      if (listener) {
        atspi_event_listener_deregister(listener, "window:activate", nullptr);
        atspi_event_listener_deregister(listener, "object:state-changed:active", nullptr);
        g_object_unref(listener);
      }
      apps.clear();
      g_main_context_pop_thread_default(loop->context);
    });
    std::unique_lock lock(ready);
    readyCv.wait(lock, [&] { return started; });
  }

  void stop() {
    post([this](AxTree&) {
      loop->running = false;
      g_main_loop_quit(loop->loop);
    });
    thread.join();
  }

  void post(std::function<void(AxTree&)> job) {
    {
      std::lock_guard lock(mu);
      jobs.push_back(std::move(job));
    }
    g_main_context_invoke(
        loop->context,
        +[](gpointer data) -> gboolean {
          static_cast<Impl*>(data)->drain();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  void drain() {
    for (;;) {
      std::function<void(AxTree&)> job;
      {
        std::lock_guard lock(mu);
        if (jobs.empty()) return;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      job(*this);
    }
  }

  // Why there is no accessibility bus to connect to; none when there is
  // one. Asking for its address starts it where the session can.
  std::optional<std::string> noBus() {
    GError* raw = nullptr;
    Ref<GDBusConnection> session(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    Error error(raw);
    if (!session) return "no session bus: " + std::string(raw && raw->message ? raw->message : "unknown");
    raw = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                                  "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
                                                  G_DBUS_CALL_FLAGS_NONE, kBusStartTimeoutMs, nullptr, &raw);
    error.reset(raw);
    if (!reply) return "no accessibility bus: " + std::string(raw && raw->message ? raw->message : "no answer");
    const gchar* address = nullptr;
    g_variant_get(reply, "(&s)", &address);
    const bool empty = !address || !*address;
    g_variant_unref(reply);
    if (empty) return std::string("the accessibility bus has no address");
    return std::nullopt;
  }

  // The accessibility bus answers, and so does its registry.
  void checkTrust() {
    if (off) return;
    Error error;
    GError* raw = nullptr;
    Ref<GDBusConnection> session(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    error.reset(raw);
    bool ok = false;
    if (session) {
      GVariant* reply =
          g_dbus_connection_call_sync(session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                      nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &raw);
      error.reset(raw);
      if (reply) {
        g_variant_unref(reply);
        Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
        raw = nullptr;
        if (desktop) atspi_accessible_get_child_count(desktop.get(), &raw);
        error.reset(raw);
        ok = desktop && !raw;
      }
    }
    trustedNow = ok;
  }

  // A window that becomes active tells the bus only if its application
  // exposes it there and answers in time (GTK 4 tells of windows it has not
  // exposed yet). On X11 the window manager's record of the active window
  // tells every change; the two are merged into one report per change, on
  // the main thread, whose context is never held up by another application
  // (a change read late would hide the ones before it).
  void watchActiveWindow() {
    activeWindow = std::make_unique<X11Windows::ActiveWindowWatch>(
        g_main_context_default(), [this](int pid) { activations.windowSystemChanged(pid); });
    if (activeWindow->watching()) activations.windowSystemStart(X11Windows::activePid());
  }

  void listen() {
    listener = atspi_event_listener_new(
        +[](AtspiEvent* event, void* data) {
          auto* self = static_cast<Impl*>(data);
          // "window:activate", or a window's "active" state turned on.
          bool activation = event->type && std::string_view(event->type).starts_with("window:activate");
          if (!activation && event->detail1 == 1 && event->source) {
            const AtspiRole role = atspi_accessible_get_role(event->source, nullptr);
            activation = role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_WINDOW || role == ATSPI_ROLE_DIALOG;
          }
          const int pid = activation && event->source
                              ? static_cast<int>(atspi_accessible_get_process_id(event->source, nullptr))
                              : 0;
          g_boxed_free(ATSPI_TYPE_EVENT, event);
          // Where the bus names no process, the window manager's watch tells.
          if (pid > 0) self->busActivated(pid);
        },
        this, nullptr);
    // Toolkits tell of a window becoming active one way or the other (GTK 4
    // only through the state).
    const bool window = atspi_event_listener_register(listener, "window:activate", nullptr);
    const bool state = atspi_event_listener_register(listener, "object:state-changed:active", nullptr);
    if (!window && !state) {
      g_object_unref(listener);
      listener = nullptr;
    }
  }

  void busActivated(int pid) {
    MainThread::post([weak = weak_from_this(), pid] {
      auto me = weak.lock();
      if (!me) return;
      const bool watched = me->activeWindow && me->activeWindow->watching();
      me->activations.busActivated(pid, watched ? std::optional(X11Windows::activePid()) : std::nullopt);
    });
  }

  void report(int pid) {
    if (!activated) return;
    const auto fn = activated;  // it may stop the calls while it runs
    fn(pid);
  }

  // ---- AxTree ----

  AxRef application(int pid) override {
    if (off || pid <= 0) return nullptr;
    if (auto it = apps.find(pid); it != apps.end()) {
      GError* raw = nullptr;
      const auto known = static_cast<int>(atspi_accessible_get_process_id(it->second.get(), &raw));
      Error error(raw);
      if (!raw && known == pid) return wrap(static_cast<AtspiAccessible*>(g_object_ref(it->second.get())));
      apps.erase(it);
    }
    Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop) return nullptr;
    // Ask the registry: the list libatspi keeps may not hold an application
    // that registered a moment ago.
    atspi_accessible_set_cache_mask(desktop.get(), ATSPI_CACHE_NONE);
    const int count = atspi_accessible_get_child_count(desktop.get(), nullptr);
    for (int i = 0; i < count; ++i) {
      Ref<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
      if (!app || static_cast<int>(atspi_accessible_get_process_id(app.get(), nullptr)) != pid) continue;
      // Ask the application each time: its tree changes under us, and not
      // every toolkit tells of every change.
      atspi_accessible_set_cache_mask(app.get(), ATSPI_CACHE_NONE);
      AtspiAccessible* found = app.release();
      apps[pid].reset(static_cast<AtspiAccessible*>(g_object_ref(found)));
      return wrap(found);
    }
    return nullptr;
  }

  std::vector<AxRef> children(const AxRef& element) override {
    std::vector<AxRef> out;
    AtspiAccessible* object = objectOf(element);
    if (!object) return out;
    GError* raw = nullptr;
    const int count = atspi_accessible_get_child_count(object, &raw);
    Error error(raw);
    for (int i = 0; i < count; ++i) {
      if (AtspiAccessible* child = atspi_accessible_get_child_at_index(object, i, nullptr)) out.push_back(wrap(child));
    }
    return out;
  }

  AxKind kind(const AxRef& element) override {
    AxKind out;
    AtspiAccessible* object = objectOf(element);
    if (!object) return out;
    GError* raw = nullptr;
    const AtspiRole role = atspi_accessible_get_role(object, &raw);
    Error error(raw);
    if (raw) return out;
    out.role = takeText(atspi_role_get_name(role));
    // Web views report an element's DOM classes as its "class" attribute.
    if (GHashTable* attributes = atspi_accessible_get_attributes(object, nullptr)) {
      if (const auto* classes = static_cast<const char*>(g_hash_table_lookup(attributes, "class"))) {
        std::istringstream in(classes);
        for (std::string c; in >> c;) out.classes.push_back(c);
      }
      g_hash_table_unref(attributes);
    }
    return out;
  }

  AxTexts texts(const AxRef& element) override {
    AxTexts out;
    if (AtspiAccessible* object = objectOf(element)) {
      out.name = takeText(atspi_accessible_get_name(object, nullptr));
      out.description = takeText(atspi_accessible_get_description(object, nullptr));
    }
    return out;
  }

  int press(const AxRef& element) override {
    AtspiAccessible* object = objectOf(element);
    if (!object) return AxError::invalidElement;
    Ref<AtspiAction> action(atspi_accessible_get_action_iface(object));
    if (!action) return AxError::actionUnsupported;
    GError* raw = nullptr;
    const int count = atspi_action_get_n_actions(action.get(), &raw);
    Error error(raw);
    if (raw) return AxError::invalidElement;
    if (count <= 0) return AxError::actionUnsupported;
    int index = 0;
    for (int i = 0; i < count; ++i) {
      if (takeText(atspi_action_get_action_name(action.get(), i, nullptr)) == "click") {
        index = i;
        break;
      }
    }
    const bool done = atspi_action_do_action(action.get(), index, &raw);
    error.reset(raw);
    return done && !raw ? AxError::success : AxError::failure;
  }

  std::vector<AxFrame> frames(const AxRef& application) override {
    std::vector<AxFrame> out;
    // AT-SPI tells no full screen; on X11 the window manager does, per process.
    AtspiAccessible* app = objectOf(application);
    if (!app) return out;
    const int pid = static_cast<int>(atspi_accessible_get_process_id(app, nullptr));
    const bool fullScreen = pid > 0 && X11Windows::isFullScreen(pid);
    for (const auto& child : children(application)) {
      AtspiAccessible* object = objectOf(child);
      const AtspiRole role = atspi_accessible_get_role(object, nullptr);
      if (role != ATSPI_ROLE_FRAME && role != ATSPI_ROLE_WINDOW && role != ATSPI_ROLE_DIALOG) continue;
      AxFrame frame;
      frame.fullScreen = fullScreen;
      if (AtspiStateSet* states = atspi_accessible_get_state_set(object)) {
        frame.showing = atspi_state_set_contains(states, ATSPI_STATE_SHOWING) &&
                        atspi_state_set_contains(states, ATSPI_STATE_VISIBLE);
        g_object_unref(states);
      }
      if (Ref<AtspiComponent> component{atspi_accessible_get_component_iface(object)}) {
        if (AtspiRect* rect = atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, nullptr)) {
          frame.width = rect->width;
          frame.height = rect->height;
          g_boxed_free(ATSPI_TYPE_RECT, rect);
        }
      }
      out.push_back(frame);
    }
    return out;
  }

  void refresh(const AxRef& application) override {
    if (AtspiAccessible* object = objectOf(application)) atspi_accessible_clear_cache(object);
  }
};

AtspiAccessibility::AtspiAccessibility(std::function<void(const std::string&)> log) : impl_(std::make_shared<Impl>()) {
  impl_->log = std::move(log);
  impl_->watchActiveWindow();
  impl_->start();
}

AtspiAccessibility::~AtspiAccessibility() {
  impl_->activeWindow.reset();
  impl_->stop();
}

void AtspiAccessibility::run(std::function<void(AxTree&)> job) { impl_->post(std::move(job)); }

bool AtspiAccessibility::trusted() {
  const bool now = impl_->trustedNow;
  impl_->post([impl = impl_.get()](AxTree&) { impl->checkTrust(); });  // for the next ask
  return now;
}

void AtspiAccessibility::onWindowActivated(std::function<void(int pid)> fn) { impl_->activated = std::move(fn); }

}  // namespace tavix
