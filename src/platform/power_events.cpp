#include "platform/power_events.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

namespace tavix {

void PowerEvents::on(Event event, Handler handler) { handlers_.emplace_back(event, std::move(handler)); }

void PowerEvents::fire(Event event) {
  // A handler may add handlers; those wait for the next event.
  std::vector<Handler> due;
  for (const auto& [e, handler] : handlers_) {
    if (e == event) due.push_back(handler);
  }
  for (const auto& handler : due) handler();
}

namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kSession = "org.freedesktop.login1.Session";

struct ScreenSaver {
  const char* name;
  const char* path;
};
constexpr ScreenSaver kScreenSavers[] = {
    {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver"},
    {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver"},
};

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
using ConnectionPtr = std::unique_ptr<GDBusConnection, GObjectUnref>;
using CancellablePtr = std::unique_ptr<GCancellable, GObjectUnref>;

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// An owned file descriptor, closed when replaced or destroyed.
class UniqueFd {
 public:
  UniqueFd() = default;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

bool cancelled(const GError* error) { return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

}  // namespace

// Every asynchronous call carries `cancel_`; the destructor cancels it, and a
// completion that reports the cancellation returns before touching `this`.
// Signal subscriptions end in the destructor, after which GDBus runs none of
// their callbacks.
class LogindPowerEvents::Impl {
 public:
  Impl(LogindPowerEvents& owner, Options options) : owner_(owner), options_(std::move(options)) {
    g_bus_get(G_BUS_TYPE_SESSION, cancel_.get(), &Impl::sessionBusReady, this);
    if (options_.logindBusAddress.empty()) {
      g_bus_get(G_BUS_TYPE_SYSTEM, cancel_.get(), &Impl::logindBusReady, this);
    } else {
      g_dbus_connection_new_for_address(
          options_.logindBusAddress.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, cancel_.get(), &Impl::logindBusReady, this);
    }
  }

  ~Impl() {
    g_cancellable_cancel(cancel_.get());
    for (guint id : sessionSubscriptions_) g_dbus_connection_signal_unsubscribe(sessionBus_.get(), id);
    for (guint id : logindSubscriptions_) g_dbus_connection_signal_unsubscribe(logindBus_.get(), id);
  }

  bool screensAsleep = false;

 private:
  // ---- the screen saver, on the session bus

  static void sessionBusReady(GObject*, GAsyncResult* result, gpointer data) {
    GError* raw = nullptr;
    ConnectionPtr bus(g_bus_get_finish(result, &raw));
    ErrorPtr error(raw);
    if (cancelled(error.get())) return;
    auto* self = static_cast<Impl*>(data);
    if (!bus) {
      self->report("power: no session bus (" + std::string(error->message) + "); screen sleep and wake are off");
      return;
    }
    self->sessionBus_ = std::move(bus);
    for (const auto& saver : kScreenSavers) {
      // The sender is the service's name: a signal from anyone else is not
      // delivered.
      self->sessionSubscriptions_.push_back(g_dbus_connection_signal_subscribe(
          self->sessionBus_.get(), saver.name, saver.name, "ActiveChanged", nullptr, nullptr,
          G_DBUS_SIGNAL_FLAGS_NONE, &Impl::screenSaverChanged, self, nullptr));
      g_dbus_connection_call(self->sessionBus_.get(), saver.name, saver.path, saver.name, "GetActive", nullptr,
                             G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, self->cancel_.get(),
                             &Impl::screenSaverRead, self);
    }
  }

  // The state at start; a change reported meanwhile is newer and wins.
  static void screenSaverRead(GObject* source, GAsyncResult* result, gpointer data) {
    GError* raw = nullptr;
    VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
    ErrorPtr error(raw);
    if (cancelled(error.get()) || !reply) return;  // no screen saver: screens count as awake
    auto* self = static_cast<Impl*>(data);
    gboolean active = FALSE;
    g_variant_get(reply.get(), "(b)", &active);
    if (!self->screensReported_ && active) self->screensAsleep = true;
  }

  static void screenSaverChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                 GVariant* parameters, gpointer data) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
    auto* self = static_cast<Impl*>(data);
    gboolean active = FALSE;
    g_variant_get(parameters, "(b)", &active);
    self->screensReported_ = true;
    // Both screen saver interfaces may announce the same change: act once.
    if (static_cast<bool>(active) == self->screensAsleep) return;
    self->screensAsleep = active;
    self->owner_.fire(active ? Event::screensDidSleep : Event::screensDidWake);
  }

  // ---- logind: machine sleep and the session

  static void logindBusReady(GObject*, GAsyncResult* result, gpointer data) {
    GError* raw = nullptr;
    auto* self = static_cast<Impl*>(data);
    ConnectionPtr bus(self->options_.logindBusAddress.empty() ? g_bus_get_finish(result, &raw)
                                                              : g_dbus_connection_new_for_address_finish(result, &raw));
    ErrorPtr error(raw);
    if (cancelled(error.get())) return;
    if (!bus) {
      self->logindMissing(error.get(), "no logind", "sleep, wake and session events are off");
      return;
    }
    self->logindBus_ = std::move(bus);
    self->logindSubscriptions_.push_back(g_dbus_connection_signal_subscribe(
        self->logindBus_.get(), kLogind, kManager, "PrepareForSleep", kLogindPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        &Impl::prepareForSleep, self, nullptr));
    self->takeSleepDelay();
    // "auto": this process's session, else the user's graphical session.
    g_dbus_connection_call(self->logindBus_.get(), kLogind, kLogindPath, kManager, "GetSession",
                           g_variant_new("(s)", "auto"), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1,
                           self->cancel_.get(), &Impl::sessionFound, self);
  }

  void takeSleepDelay() {
    g_dbus_connection_call_with_unix_fd_list(
        logindBus_.get(), kLogind, kLogindPath, kManager, "Inhibit",
        g_variant_new("(ssss)", "sleep", "Tavix", "Pausing audio before sleep", "delay"), G_VARIANT_TYPE("(h)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, cancel_.get(), &Impl::sleepDelayTaken, this);
  }

  static void sleepDelayTaken(GObject* source, GAsyncResult* result, gpointer data) {
    GError* raw = nullptr;
    GUnixFDList* rawFds = nullptr;
    VariantPtr reply(
        g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source), &rawFds, result, &raw));
    std::unique_ptr<GUnixFDList, GObjectUnref> fds(rawFds);
    ErrorPtr error(raw);
    if (cancelled(error.get())) return;
    auto* self = static_cast<Impl*>(data);
    if (!reply || !fds) {
      self->logindMissing(error.get(), "no logind", "sleep, wake and session events are off");
      return;
    }
    // Taken while the machine is already going to sleep: holding it would
    // only hold the sleep up.
    if (self->sleeping_) return;
    gint32 index = -1;
    g_variant_get(reply.get(), "(h)", &index);
    self->sleepDelay_.reset(g_unix_fd_list_get(fds.get(), index, nullptr));
  }

  static void prepareForSleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                              GVariant* parameters, gpointer data) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
    auto* self = static_cast<Impl*>(data);
    gboolean start = FALSE;
    g_variant_get(parameters, "(b)", &start);
    self->sleeping_ = start;
    if (start) {
      self->owner_.fire(Event::willSleep);
      // The handlers are done: let the machine sleep.
      self->sleepDelay_.reset();
    } else {
      self->takeSleepDelay();
      self->owner_.fire(Event::didWake);
    }
  }

  static void sessionFound(GObject* source, GAsyncResult* result, gpointer data) {
    GError* raw = nullptr;
    VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
    ErrorPtr error(raw);
    if (cancelled(error.get())) return;
    auto* self = static_cast<Impl*>(data);
    if (!reply) {
      self->logindMissing(error.get(), "no logind session", "session switches are off");
      return;
    }
    const gchar* path = nullptr;
    g_variant_get(reply.get(), "(&o)", &path);
    self->logindSubscriptions_.push_back(g_dbus_connection_signal_subscribe(
        self->logindBus_.get(), kLogind, "org.freedesktop.DBus.Properties", "PropertiesChanged", path, kSession,
        G_DBUS_SIGNAL_FLAGS_NONE, &Impl::sessionChanged, self, nullptr));
    g_dbus_connection_call(self->logindBus_.get(), kLogind, path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kSession, "Active"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
                           -1, self->cancel_.get(), &Impl::sessionRead, self);
  }

  static void sessionRead(GObject* source, GAsyncResult* result, gpointer data) {
    GError* raw = nullptr;
    VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
    ErrorPtr error(raw);
    if (cancelled(error.get()) || !reply) return;
    auto* self = static_cast<Impl*>(data);
    GVariant* rawValue = nullptr;
    g_variant_get(reply.get(), "(v)", &rawValue);
    VariantPtr value(rawValue);
    if (!self->sessionReported_ && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN)) {
      self->sessionActive_ = g_variant_get_boolean(value.get());
    }
  }

  static void sessionChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                             GVariant* parameters, gpointer data) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
    auto* self = static_cast<Impl*>(data);
    VariantPtr changed(g_variant_get_child_value(parameters, 1));
    gboolean active = FALSE;
    if (!g_variant_lookup(changed.get(), "Active", "b", &active)) return;
    self->sessionReported_ = true;
    if (static_cast<bool>(active) == self->sessionActive_) return;
    self->sessionActive_ = active;
    self->owner_.fire(active ? Event::sessionDidBecomeActive : Event::sessionDidResignActive);
  }

  // One line for logind, whichever of its calls fails first.
  void logindMissing(const GError* error, const char* what, const char* consequence) {
    if (logindReported_) return;
    logindReported_ = true;
    report(std::string("power: ") + what + " (" + (error ? error->message : "unexpected reply") + "); " +
           consequence);
  }

  void report(const std::string& line) {
    if (options_.report) options_.report(line);
  }

  LogindPowerEvents& owner_;
  Options options_;
  CancellablePtr cancel_{g_cancellable_new()};
  ConnectionPtr sessionBus_;
  ConnectionPtr logindBus_;
  std::vector<guint> sessionSubscriptions_;
  std::vector<guint> logindSubscriptions_;
  UniqueFd sleepDelay_;
  bool sleeping_ = false;
  bool screensReported_ = false;
  bool sessionActive_ = true;
  bool sessionReported_ = false;
  bool logindReported_ = false;
};

LogindPowerEvents::LogindPowerEvents(Options options) : impl_(std::make_unique<Impl>(*this, std::move(options))) {}

LogindPowerEvents::~LogindPowerEvents() = default;

bool LogindPowerEvents::mainDisplayAsleep() const { return impl_->screensAsleep; }

}  // namespace tavix
