// LogindPowerEvents on a real D-Bus session bus (tests/services.sh). The
// screen saver and logind are played by this process on connections of their
// own, as other processes would: the screen saver on its usual names, logind
// on the session bus in place of the system bus, which the test machine lacks.

#include "platform/power_events.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/main_thread.h"

namespace tavix {
namespace {

using namespace std::chrono_literals;
using Event = PowerEvents::Event;

struct ConnectionClose {
  void operator()(GDBusConnection* c) const {
    g_dbus_connection_close_sync(c, nullptr, nullptr);
    g_object_unref(c);
  }
};
using ConnectionPtr = std::unique_ptr<GDBusConnection, ConnectionClose>;

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

const char* sessionBus() { return getenv("DBUS_SESSION_BUS_ADDRESS"); }

ConnectionPtr connect() {
  GError* error = nullptr;
  ConnectionPtr c(g_dbus_connection_new_for_address_sync(
      sessionBus(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error));
  if (error) ADD_FAILURE() << error->message;
  g_clear_error(&error);
  return c;
}

VariantPtr busCall(GDBusConnection* c, const char* method, GVariant* args, const char* replyType) {
  GError* error = nullptr;
  VariantPtr reply(g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus", method, args, G_VARIANT_TYPE(replyType),
                                               G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error));
  if (error) ADD_FAILURE() << method << ": " << error->message;
  g_clear_error(&error);
  return reply;
}

// Owns a name, waiting in the queue while another test process holds it.
void own(GDBusConnection* c, const char* name) {
  busCall(c, "RequestName", g_variant_new("(su)", name, 0u), "(u)");
  const std::string me = g_dbus_connection_get_unique_name(c);
  for (int tries = 0; tries < 500; ++tries) {
    GVariant* reply = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", name),
                                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                                  nullptr);
    if (reply) {
      const gchar* owner = nullptr;
      g_variant_get(reply, "(&s)", &owner);
      const bool mine = me == owner;
      g_variant_unref(reply);
      if (mine) return;
    }
    std::this_thread::sleep_for(20ms);
  }
  ADD_FAILURE() << "never got " << name;
}

// Broadcasts a signal; the round trip afterwards makes sure the bus has
// routed it before anything sent later by another connection.
void emit(GDBusConnection* c, const char* path, const char* interface, const char* member, GVariant* args) {
  GError* error = nullptr;
  g_dbus_connection_emit_signal(c, nullptr, path, interface, member, args, &error);
  if (error) ADD_FAILURE() << member << ": " << error->message;
  g_clear_error(&error);
  busCall(c, "GetId", nullptr, "(s)");
}

// True until every writing end of the pipe is closed.
bool writerOpen(int readFd) {
  pollfd p{readFd, POLLIN, 0};
  return !(poll(&p, 1, 0) == 1 && (p.revents & POLLHUP));
}

bool waitFor(const std::function<bool()>& pred) { return MainThread::runUntil(pred, 30s); }

GDBusNodeInfo* parse(const char* xml) {
  GError* error = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, &error);
  if (error) ADD_FAILURE() << error->message;
  g_clear_error(&error);
  return node;
}

class PowerEventsBus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sessionBus()) GTEST_SKIP() << "no D-Bus session bus (run under tests/services.sh)";
  }

  void record(PowerEvents& events, std::initializer_list<Event> which) {
    for (Event e : which) events.on(e, [this, e] { seen.push_back(e); });
  }

  std::vector<Event> seen;
};

// ---- the screen saver

constexpr const char* kScreenSaverXml = R"(
<node>
  <interface name='org.freedesktop.ScreenSaver'>
    <method name='GetActive'><arg type='b' direction='out'/></method>
    <signal name='ActiveChanged'><arg type='b'/></signal>
  </interface>
</node>)";

TEST_F(PowerEventsBus, ScreenSaverSleepAndWakeFromItsOwnerOnlyAndOncePerChange) {
  // The screen saver is already on when the source starts.
  ConnectionPtr saver = connect();
  GDBusNodeInfo* node = parse(kScreenSaverXml);
  const GDBusInterfaceVTable vtable{
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
         GDBusMethodInvocation* invocation, gpointer) {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", TRUE));
      },
      nullptr, nullptr, {}};
  const guint objectId = g_dbus_connection_register_object(saver.get(), "/org/freedesktop/ScreenSaver",
                                                           node->interfaces[0], &vtable, nullptr, nullptr, nullptr);
  g_dbus_node_info_unref(node);
  own(saver.get(), "org.freedesktop.ScreenSaver");
  own(saver.get(), "org.gnome.ScreenSaver");

  // A test process's own connection, and the shared one the source uses:
  // a marker sent after a signal tells that the signal has been handled.
  GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_TRUE(shared);
  int markers = 0;
  const guint markerId = g_dbus_connection_signal_subscribe(
      shared, nullptr, "org.tavix.Test", "Marker", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
        ++*static_cast<int*>(data);
      },
      &markers, nullptr);
  const auto handled = [&](GDBusConnection* from) {
    const int before = markers;
    emit(from, "/org/tavix/Test", "org.tavix.Test", "Marker", nullptr);
    return waitFor([&] { return markers > before; });
  };

  std::vector<std::string> reports;
  std::vector<std::string> order;
  {
    // No logind where it is looked for.
    LogindPowerEvents events(
        {"unix:path=/nonexistent/tavix-test-bus", [&](const std::string& line) { reports.push_back(line); }});
    record(events, {Event::screensDidSleep, Event::screensDidWake, Event::willSleep, Event::didWake,
                    Event::sessionDidResignActive, Event::sessionDidBecomeActive});
    events.on(Event::screensDidWake, [&] { order.push_back("first"); });
    events.on(Event::screensDidWake, [&] { order.push_back("second"); });

    ASSERT_TRUE(waitFor([&] { return events.mainDisplayAsleep(); })) << "the state at start was not read";
    ASSERT_TRUE(waitFor([&] { return !reports.empty(); }));

    // Someone who does not own the name cannot wake the screens.
    ConnectionPtr impostor = connect();
    emit(impostor.get(), "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged",
         g_variant_new("(b)", FALSE));
    ASSERT_TRUE(handled(impostor.get()));
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(events.mainDisplayAsleep());

    emit(saver.get(), "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged",
         g_variant_new("(b)", FALSE));
    ASSERT_TRUE(waitFor([&] { return !seen.empty(); }));
    EXPECT_FALSE(events.mainDisplayAsleep());

    // Both interfaces announce one change; the repeat is not a new event.
    emit(saver.get(), "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", "ActiveChanged", g_variant_new("(b)", TRUE));
    emit(saver.get(), "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged",
         g_variant_new("(b)", TRUE));
    ASSERT_TRUE(handled(saver.get()));
    EXPECT_TRUE(events.mainDisplayAsleep());
  }
  // Events after the source is gone reach nobody.
  emit(saver.get(), "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged",
       g_variant_new("(b)", FALSE));
  ASSERT_TRUE(handled(saver.get()));

  EXPECT_EQ(seen, (std::vector<Event>{Event::screensDidWake, Event::screensDidSleep}));
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].rfind("power: no logind (", 0), 0u) << reports[0];

  g_dbus_connection_signal_unsubscribe(shared, markerId);
  g_object_unref(shared);
  g_dbus_connection_unregister_object(saver.get(), objectId);
}

// ---- logind

constexpr const char* kLogindXml = R"(
<node>
  <interface name='org.freedesktop.login1.Manager'>
    <method name='Inhibit'>
      <arg type='s' direction='in'/><arg type='s' direction='in'/>
      <arg type='s' direction='in'/><arg type='s' direction='in'/>
      <arg type='h' direction='out'/>
    </method>
    <method name='GetSession'><arg type='s' direction='in'/><arg type='o' direction='out'/></method>
    <signal name='PrepareForSleep'><arg type='b'/></signal>
  </interface>
  <interface name='org.freedesktop.login1.Session'>
    <property name='Active' type='b' access='read'/>
  </interface>
</node>)";

constexpr const char* kSessionPath = "/org/freedesktop/login1/session/_32";

// What logind was asked, and the reading ends of the delay locks it handed
// out: a lock is released when its pipe has no writer left.
struct FakeLogind {
  std::vector<std::string> inhibits;
  std::vector<std::string> sessionsAsked;
  std::vector<int> locks;
  int activeReads = 0;

  ~FakeLogind() {
    for (int fd : locks) close(fd);
  }

  static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* args,
                   GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeLogind*>(data);
    if (g_strcmp0(method, "Inhibit") == 0) {
      const gchar *what, *who, *why, *mode;
      g_variant_get(args, "(&s&s&s&s)", &what, &who, &why, &mode);
      self->inhibits.push_back(std::string(what) + "|" + who + "|" + why + "|" + mode);
      int fds[2];
      if (pipe2(fds, O_CLOEXEC) != 0) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.tavix.Test.Failed", "pipe");
        return;
      }
      self->locks.push_back(fds[0]);
      GUnixFDList* list = g_unix_fd_list_new_from_array(&fds[1], 1);  // takes the writing end
      g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", 0), list);
      g_object_unref(list);
    } else {
      const gchar* id = nullptr;
      g_variant_get(args, "(&s)", &id);
      self->sessionsAsked.push_back(id);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kSessionPath));
    }
  }

  static GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                            gpointer data) {
    ++static_cast<FakeLogind*>(data)->activeReads;
    return g_variant_new_boolean(TRUE);
  }
};

void sessionChanged(GDBusConnection* c, GVariant* changed) {
  GVariantBuilder invalidated;
  g_variant_builder_init(&invalidated, G_VARIANT_TYPE("as"));
  emit(c, kSessionPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
       g_variant_new("(s@a{sv}as)", "org.freedesktop.login1.Session", changed, &invalidated));
}

GVariant* activeIs(bool active) {
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, "Active", "b", active);
  return g_variant_dict_end(&dict);
}

TEST_F(PowerEventsBus, SleepWaitsForTheHandlersAndSessionSwitchesAreReported) {
  FakeLogind logind;
  ConnectionPtr bus = connect();
  GDBusNodeInfo* node = parse(kLogindXml);
  const GDBusInterfaceVTable managerTable{&FakeLogind::call, nullptr, nullptr, {}};
  const GDBusInterfaceVTable sessionTable{nullptr, &FakeLogind::property, nullptr, {}};
  const guint managerId = g_dbus_connection_register_object(bus.get(), "/org/freedesktop/login1", node->interfaces[0],
                                                            &managerTable, &logind, nullptr, nullptr);
  const guint sessionId =
      g_dbus_connection_register_object(bus.get(), kSessionPath, node->interfaces[1], &sessionTable, &logind, nullptr,
                                        nullptr);
  g_dbus_node_info_unref(node);
  own(bus.get(), "org.freedesktop.login1");

  std::vector<std::string> reports;
  auto events = std::make_unique<LogindPowerEvents>(LogindPowerEvents::Options{
      sessionBus(), [&](const std::string& line) { reports.push_back(line); }});
  record(*events, {Event::willSleep, Event::didWake, Event::sessionDidResignActive, Event::sessionDidBecomeActive});
  bool lockedDuringWillSleep = false;
  events->on(Event::willSleep, [&] { lockedDuringWillSleep = writerOpen(logind.locks.at(0)); });

  ASSERT_TRUE(waitFor([&] { return logind.locks.size() == 1 && logind.activeReads == 1; }));
  EXPECT_EQ(logind.inhibits.at(0), "sleep|Tavix|Pausing audio before sleep|delay");
  EXPECT_EQ(logind.sessionsAsked, (std::vector<std::string>{"auto"}));

  emit(bus.get(), "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
       g_variant_new("(b)", TRUE));
  ASSERT_TRUE(waitFor([&] { return !seen.empty(); }));
  EXPECT_TRUE(lockedDuringWillSleep);
  EXPECT_TRUE(waitFor([&] { return !writerOpen(logind.locks[0]); })) << "the delay lock was kept through sleep";

  emit(bus.get(), "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
       g_variant_new("(b)", FALSE));
  ASSERT_TRUE(waitFor([&] { return seen.size() == 2 && logind.locks.size() == 2; })) << "no new lock after wake";
  EXPECT_TRUE(writerOpen(logind.locks[1]));

  // The session starts active: "active" again is no event, nor is a change
  // of another property.
  sessionChanged(bus.get(), activeIs(true));
  {
    GVariantDict other;
    g_variant_dict_init(&other, nullptr);
    g_variant_dict_insert(&other, "IdleHint", "b", TRUE);
    sessionChanged(bus.get(), g_variant_dict_end(&other));
  }
  sessionChanged(bus.get(), activeIs(false));
  sessionChanged(bus.get(), activeIs(false));
  sessionChanged(bus.get(), activeIs(true));
  ASSERT_TRUE(waitFor([&] { return seen.size() >= 4; }));
  EXPECT_EQ(seen, (std::vector<Event>{Event::willSleep, Event::didWake, Event::sessionDidResignActive,
                                      Event::sessionDidBecomeActive}));

  // Gone: the lock is released with it.
  events.reset();
  EXPECT_TRUE(waitFor([&] { return !writerOpen(logind.locks[1]); }));
  EXPECT_TRUE(reports.empty()) << reports.at(0);

  g_dbus_connection_unregister_object(bus.get(), managerId);
  g_dbus_connection_unregister_object(bus.get(), sessionId);
}

}  // namespace
}  // namespace tavix
