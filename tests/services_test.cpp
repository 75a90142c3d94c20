// Each desktop service that tests/services.sh starts is up, private to the
// run, and usable through the client library the program talks to it with.
// Outside tests/services.sh every test here skips.

#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

// Last: Xlib defines macros such as None and Bool that break C++ headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tavix {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// The value of an environment variable set by tests/services.sh, or empty
// when this process runs outside it.
std::string serviceEnv(const char* name) {
  const char* dir = std::getenv("TAVIX_SERVICES_DIR");
  const char* value = std::getenv(name);
  if (!dir || !*dir || !value) return {};
  return value;
}

#define SKIP_WITHOUT(var)       \
  if (serviceEnv(var).empty()) \
  GTEST_SKIP() << var " is not set: run under tests/services.sh"

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// A method call with a bounded wait; null (and a test failure) on error.
Variant call(GDBusConnection* bus, const char* dest, const char* path, const char* iface, const char* method,
             GVariant* params, const char* replyType) {
  g_autoptr(GError) error = nullptr;
  Variant reply(g_dbus_connection_call_sync(bus, dest, path, iface, method, params, G_VARIANT_TYPE(replyType),
                                            G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, &error));
  EXPECT_TRUE(reply) << dest << " " << method << ": " << (error ? error->message : "?");
  return reply;
}

Variant busCall(GDBusConnection* bus, const char* method, GVariant* params, const char* replyType) {
  return call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, params,
              replyType);
}

std::string firstString(const Variant& reply) {
  const gchar* s = nullptr;
  g_variant_get(reply.get(), "(&s)", &s);
  return s;
}

TEST(ServicesTest, SessionBusIsPrivateAndAnswers) {
  SKIP_WITHOUT("DBUS_SESSION_BUS_ADDRESS");
  EXPECT_THAT(serviceEnv("DBUS_SESSION_BUS_ADDRESS"), HasSubstr(serviceEnv("TAVIX_SERVICES_DIR")));

  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  ASSERT_TRUE(bus) << error->message;

  Variant id = busCall(bus, "GetId", nullptr, "(s)");
  ASSERT_TRUE(id);
  EXPECT_EQ(firstString(id).size(), 32u);

  Variant names = busCall(bus, "ListNames", nullptr, "(as)");
  ASSERT_TRUE(names);
  g_autofree const gchar** list = nullptr;
  g_variant_get(names.get(), "(^a&s)", &list);
  std::vector<std::string> owned(list, list + g_strv_length(const_cast<gchar**>(list)));
  // The services that sit on the session bus have claimed their names.
  EXPECT_THAT(owned, Contains("org.freedesktop.secrets"));
  EXPECT_THAT(owned, Contains("org.a11y.Bus"));
}

TEST(ServicesTest, KeyringStoresLooksUpAndClearsInDefaultCollection) {
  SKIP_WITHOUT("DBUS_SESSION_BUS_ADDRESS");
  static const SecretSchema schema = {
      "org.tavix.ServicesTest", SECRET_SCHEMA_NONE, {{"case", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}}};
  const std::string id = "services-test-" + std::to_string(getpid());

  g_autoptr(GError) error = nullptr;
  ASSERT_TRUE(secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, "Tavix services test", "s3cret-value",
                                         nullptr, &error, "case", id.c_str(), nullptr))
      << (error ? error->message : "?");

  gchar* found = secret_password_lookup_sync(&schema, nullptr, &error, "case", id.c_str(), nullptr);
  ASSERT_TRUE(found) << (error ? error->message : "not found");
  EXPECT_STREQ(found, "s3cret-value");
  secret_password_free(found);

  EXPECT_TRUE(secret_password_clear_sync(&schema, nullptr, &error, "case", id.c_str(), nullptr));
  ASSERT_FALSE(error) << error->message;
  found = secret_password_lookup_sync(&schema, nullptr, &error, "case", id.c_str(), nullptr);
  EXPECT_FALSE(found);
  EXPECT_FALSE(error);
  secret_password_free(found);
}

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// A window property as a list of 32-bit items (Window, Atom) or of bytes.
struct Property {
  int format = 0;
  std::vector<unsigned long> items;
  std::string bytes;
};

Property readProperty(Display* d, Window w, const char* name, Atom type) {
  Property p;
  Atom actualType = None;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 4096, False, type, &actualType, &p.format, &count,
                         &after, &data) != Success)
    return {};
  if (data && p.format == 32) {
    auto* longs = reinterpret_cast<unsigned long*>(data);  // Xlib hands 32-bit items as longs
    p.items.assign(longs, longs + count);
  } else if (data && p.format == 8) {
    p.bytes.assign(reinterpret_cast<char*>(data), count);
  }
  if (data) XFree(data);
  return p;
}

TEST(ServicesTest, DisplayAcceptsClientsAtTheConfiguredSize) {
  SKIP_WITHOUT("DISPLAY");
  DisplayPtr d(XOpenDisplay(nullptr));
  ASSERT_TRUE(d) << "cannot open " << serviceEnv("DISPLAY");
  const int screen = DefaultScreen(d.get());
  // The size services.sh was asked for (TAVIX_SERVICES_SCREEN), else its default.
  const char* asked = std::getenv("TAVIX_SERVICES_SCREEN");
  int width = 1280, height = 800;
  if (asked && *asked) {
    ASSERT_EQ(std::sscanf(asked, "%dx%d", &width, &height), 2) << asked;
  }
  EXPECT_EQ(DisplayWidth(d.get(), screen), width);
  EXPECT_EQ(DisplayHeight(d.get(), screen), height);
  EXPECT_EQ(DefaultDepth(d.get(), screen), 24);
}

int lastXError = 0;
int recordXError(Display*, XErrorEvent* e) {
  lastXError = e->error_code;
  return 0;
}

TEST(ServicesTest, OpenboxManagesTheDisplayAndSupportsFullScreen) {
  SKIP_WITHOUT("DISPLAY");
  DisplayPtr d(XOpenDisplay(nullptr));
  ASSERT_TRUE(d);
  const Window root = DefaultRootWindow(d.get());

  // Only one client may redirect the root's children: a live window manager.
  // (Openbox leaves its check window behind when it exits.)
  lastXError = 0;
  XErrorHandler previous = XSetErrorHandler(recordXError);
  XSelectInput(d.get(), root, SubstructureRedirectMask);
  XSync(d.get(), False);
  XSetErrorHandler(previous);
  EXPECT_EQ(lastXError, BadAccess) << "no window manager is running";

  // The EWMH handshake: the root names a check window that names itself.
  Property check = readProperty(d.get(), root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
  ASSERT_EQ(check.items.size(), 1u) << "no window manager";
  const Window wm = check.items[0];
  Property self = readProperty(d.get(), wm, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
  ASSERT_EQ(self.items.size(), 1u);
  EXPECT_EQ(self.items[0], wm);
  EXPECT_EQ(readProperty(d.get(), wm, "_NET_WM_NAME", XInternAtom(d.get(), "UTF8_STRING", False)).bytes, "Openbox");

  Property supported = readProperty(d.get(), root, "_NET_SUPPORTED", XA_ATOM);
  EXPECT_THAT(supported.items, Contains(XInternAtom(d.get(), "_NET_WM_STATE_FULLSCREEN", False)));
}

TEST(ServicesTest, AccessibilityBusIsReachable) {
  SKIP_WITHOUT("DBUS_SESSION_BUS_ADDRESS");
  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusConnection) session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  ASSERT_TRUE(session) << error->message;

  Variant reply = call(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr, "(s)");
  ASSERT_TRUE(reply);
  const std::string address = firstString(reply);
  ASSERT_FALSE(address.empty());
  EXPECT_THAT(address, HasSubstr(serviceEnv("TAVIX_SERVICES_DIR")));

  g_autoptr(GDBusConnection) a11y = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  ASSERT_TRUE(a11y) << error->message;
  EXPECT_TRUE(g_dbus_connection_get_unique_name(a11y));
  Variant id = busCall(a11y, "GetId", nullptr, "(s)");
  ASSERT_TRUE(id);
  EXPECT_NE(firstString(id), firstString(busCall(session, "GetId", nullptr, "(s)")));
}

struct MainloopFree {
  void operator()(pa_mainloop* m) const { pa_mainloop_free(m); }
};
struct ContextDone {
  void operator()(pa_context* c) const {
    pa_context_disconnect(c);
    pa_context_unref(c);
  }
};

// Runs the loop until done() or five seconds; false on timeout.
template <typename Done>
bool runUntil(pa_mainloop* loop, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (pa_mainloop_prepare(loop, 50000) < 0 || pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0)
      return false;
  }
  return true;
}

struct Lookup {
  bool done = false;
  std::string name;
};

template <typename Info>
void onInfo(pa_context*, const Info* info, int eol, void* userdata) {
  auto* lookup = static_cast<Lookup*>(userdata);
  if (info) lookup->name = info->name;
  if (eol) lookup->done = true;
}

TEST(ServicesTest, PulseAudioHasTheDummySinkAndFakeMicrophone) {
  SKIP_WITHOUT("PULSE_SERVER");
  EXPECT_THAT(serviceEnv("PULSE_SERVER"), HasSubstr(serviceEnv("TAVIX_SERVICES_DIR")));

  std::unique_ptr<pa_mainloop, MainloopFree> loop(pa_mainloop_new());
  std::unique_ptr<pa_context, ContextDone> context(
      pa_context_new(pa_mainloop_get_api(loop.get()), "tavix-services-test"));
  ASSERT_TRUE(context);
  ASSERT_EQ(pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr), 0)
      << pa_strerror(pa_context_errno(context.get()));
  auto state = [&] { return pa_context_get_state(context.get()); };
  ASSERT_TRUE(runUntil(loop.get(), [&] { return state() == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state()); }));
  ASSERT_EQ(state(), PA_CONTEXT_READY) << pa_strerror(pa_context_errno(context.get()));

  Lookup sink, source;
  pa_operation_unref(pa_context_get_sink_info_by_name(context.get(), "dummy", onInfo<pa_sink_info>, &sink));
  pa_operation_unref(
      pa_context_get_source_info_by_name(context.get(), "fakemic", onInfo<pa_source_info>, &source));
  ASSERT_TRUE(runUntil(loop.get(), [&] { return sink.done && source.done; }));
  EXPECT_EQ(sink.name, "dummy");
  EXPECT_EQ(source.name, "fakemic");
}

}  // namespace
}  // namespace tavix
