// The calendar store against the real calendar service of tests/services.sh.

#include "platform/eds_calendar_store.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <future>
#include <set>
#include <thread>

#include "platform/main_thread.h"
#include "platform/serial_queue.h"
#include "tests/calendar_seed.h"
#include "tests/https_server.h"
#include "tests/temp_dir.h"

namespace tavix {
namespace {

using namespace std::chrono;
using testing::CalendarSeed;
using testing::icalTime;

class EdsCalendarStoreTest : public ::testing::Test {
 protected:
  ~EdsCalendarStoreTest() override { CalendarSeed::removeSubscriptions(); }

  // Reads run off the main thread, as the feed runs them.
  template <typename F>
  auto onQueue(F f) {
    std::promise<decltype(f())> result;
    auto future = result.get_future();
    queue.async([&] { result.set_value(f()); });
    MainThread::runUntil([&] { return future.wait_for(0s) == std::future_status::ready; }, 30s);
    return future.get();
  }

  SerialQueue queue{"test.calendar"};
  EdsCalendarStore store;
};

std::string event(const std::string& uid, const std::string& title, system_clock::time_point start,
                  const std::string& extra = "") {
  return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:" + icalTime(start) + "\r\nDTSTART:" + icalTime(start) +
         "\r\nDTEND:" + icalTime(start + 30min) + "\r\nSUMMARY:" + title + "\r\n" + extra + "END:VEVENT\r\n";
}

TEST_F(EdsCalendarStoreTest, ListsCalendarsAndExpandsRecurringEvents) {
  CalendarSeed seed("Team Tavix", "#1c71d8");
  ASSERT_TRUE(seed.ok());
  const auto now = floor<hours>(system_clock::now());
  ASSERT_TRUE(seed.add(event("weekly-1", "Planning", now - 24h, "RRULE:FREQ=DAILY;COUNT=4\r\n")));
  ASSERT_TRUE(seed.add(event("once-1", "Dentist", now + 48h, "LOCATION:High St\r\n")));

  ASSERT_TRUE(onQueue([&] { return store.available(); }));
  const auto infos = onQueue([&] { return store.calendars(); });
  const auto mine = std::find_if(infos.begin(), infos.end(), [&](const auto& i) { return i.id == seed.id(); });
  ASSERT_NE(mine, infos.end());
  EXPECT_EQ(mine->title, "Team Tavix");
  EXPECT_EQ(mine->color, "#1c71d8");
  EXPECT_EQ(mine->kind, CalendarInfo::Kind::calendar);
  EXPECT_FALSE(mine->account.empty());

  const auto found = onQueue([&] { return store.occurrences(now - 72h, now + 72h); });
  std::vector<CalendarOccurrence> ours;
  std::copy_if(found.begin(), found.end(), std::back_inserter(ours),
               [&](const auto& o) { return o.calendarId == seed.id(); });
  ASSERT_EQ(ours.size(), 5u);
  int planning = 0;
  for (const auto& o : ours) {
    if (o.title != "Planning") {
      EXPECT_EQ(o.location, "High St");
      EXPECT_EQ(o.start, now + 48h);
      EXPECT_FALSE(o.repeats);
      continue;
    }
    EXPECT_EQ(o.uid, "weekly-1");
    EXPECT_TRUE(o.repeats);
    EXPECT_EQ(o.end - o.start, 30min);
    EXPECT_EQ(o.start, now - 24h + 24h * planning);  // one a day, in order
    ++planning;
  }
  EXPECT_EQ(planning, 4);
}

TEST_F(EdsCalendarStoreTest, ReportsAnAddedEventPromptly) {
  CalendarSeed seed("Changes");
  ASSERT_TRUE(seed.ok());
  std::atomic<int> changes{0};
  store.onChange = [&] { ++changes; };
  const auto now = system_clock::now();
  onQueue([&] { return store.occurrences(now, now + 24h).size(); });  // connects and watches
  MainThread::runUntil([] { return false; }, 1s);                      // the first report of what exists
  changes = 0;
  ASSERT_TRUE(seed.add(event("late-1", "Added late", now + 1h)));
  EXPECT_TRUE(MainThread::runUntil([&] { return changes > 0; }, 30s));
  const auto found = onQueue([&] { return store.occurrences(now, now + 24h); });
  EXPECT_TRUE(std::any_of(found.begin(), found.end(), [](const auto& o) { return o.title == "Added late"; }));
}

// The store reads the window in parts: an occurrence on a part's edge, one
// across it and one spanning several parts are each read once, and a reader
// that wants no more stops it before the window's end.
TEST_F(EdsCalendarStoreTest, ReadsEveryOccurrenceOnceWhereverThePartsOfTheWindowMeet) {
  CalendarSeed seed("Parts");
  ASSERT_TRUE(seed.ok());
  const auto from = sys_days(2030y / January / 7);  // a fixed window: nothing here depends on the date
  const auto to = from + 48h;
  // Every hour on the hour, of no length; every hour across the hour; and
  // one begun before the window that runs a day and more into it.
  ASSERT_TRUE(seed.add("BEGIN:VEVENT\r\nUID:instant\r\nDTSTAMP:" + icalTime(from) + "\r\nDTSTART:" +
                       icalTime(from + 1h) + "\r\nRRULE:FREQ=HOURLY;COUNT=47\r\nSUMMARY:Instant\r\nEND:VEVENT\r\n"));
  ASSERT_TRUE(seed.add("BEGIN:VEVENT\r\nUID:across\r\nDTSTAMP:" + icalTime(from) + "\r\nDTSTART:" +
                       icalTime(from - 15min) + "\r\nDTEND:" + icalTime(from + 15min) +
                       "\r\nRRULE:FREQ=HOURLY;COUNT=60\r\nSUMMARY:Across\r\nEND:VEVENT\r\n"));
  ASSERT_TRUE(seed.add("BEGIN:VEVENT\r\nUID:long\r\nDTSTAMP:" + icalTime(from) + "\r\nDTSTART:" +
                       icalTime(from - 1h) + "\r\nDTEND:" + icalTime(from + 30h) + "\r\nSUMMARY:Long\r\nEND:VEVENT\r\n"));
  std::vector<std::pair<std::string, system_clock::time_point>> expected{{"long", from - 1h}};
  for (int h = 1; h <= 47; ++h) expected.emplace_back("instant", from + 1h * h);
  for (int h = 0; h <= 48; ++h) expected.emplace_back("across", from - 15min + 1h * h);
  std::sort(expected.begin(), expected.end());

  const auto mine = [&](std::vector<CalendarOccurrence> found) {
    std::vector<std::pair<std::string, system_clock::time_point>> out;
    for (const auto& o : found) {
      if (o.calendarId == seed.id()) out.emplace_back(o.uid, o.start);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  // A reader that wants nothing from the second hour on.
  const auto taken = onQueue([&] {
    std::vector<CalendarOccurrence> some;
    store.readOccurrences(from, to, [&](CalendarOccurrence&& o) -> std::optional<system_clock::time_point> {
      some.push_back(std::move(o));
      return from + 1h;
    });
    return some;
  });
  EXPECT_FALSE(taken.empty());
  EXPECT_LT(mine(taken).size(), expected.size()) << "the parts after the wanted start were read";

  EXPECT_EQ(mine(onQueue([&] { return store.occurrences(from, to); })), expected);
  // Read again, with nothing changed: the calendar is now known to be sparse
  // and is read whole at once, and what that read gave serves the same
  // window after it. Part of the window is read as a store that never read
  // it reads it.
  EXPECT_EQ(mine(onQueue([&] { return store.occurrences(from, to); })), expected);
  EXPECT_EQ(mine(onQueue([&] { return store.occurrences(from, to); })), expected);
  EdsCalendarStore fresh;
  EXPECT_EQ(mine(onQueue([&] { return store.occurrences(from + 24h, to); })),
            mine(onQueue([&] { return fresh.occurrences(from + 24h, to); })));
  EXPECT_EQ(mine(onQueue([&] { return store.occurrences(from, to); })), expected);
  EXPECT_EQ(mine(onQueue([&] { return store.occurrences(from, to); })), expected);
  // An event added since is read once the service has told of it.
  ASSERT_TRUE(seed.add("BEGIN:VEVENT\r\nUID:added\r\nDTSTAMP:" + icalTime(from) + "\r\nDTSTART:" +
                       icalTime(from + 40h) + "\r\nSUMMARY:Added\r\nEND:VEVENT\r\n"));
  expected.emplace_back("added", from + 40h);
  std::sort(expected.begin(), expected.end());
  std::vector<std::pair<std::string, system_clock::time_point>> last;
  MainThread::runUntil(
      [&] {
        last = mine(onQueue([&] { return store.occurrences(from, to); }));
        return last == expected;
      },
      30s);
  EXPECT_EQ(last, expected);
}

// A web calendar on the loopback server: one event an hour from now, at
// /team/Holidays%20UK.ics; any other path answers 404.
struct WebCalendar {
  testing::HttpsServer server{{"localhost"}};
  std::string link(const std::string& path) const {
    return "webcal://127.0.0.1:" + std::to_string(server.port()) + path;
  }
  WebCalendar() {
    const auto start = system_clock::now() + 1h;
    server.setHandler([start](const testing::HttpsServer::Request& r) {
      testing::HttpsServer::Reply reply;
      reply.contentType = "text/calendar";
      if (r.path.rfind("/team/Holidays", 0) != 0) {
        reply.status = 404;
        return reply;
      }
      reply.body = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Tavix tests//EN\r\n" +
                   event("web-1", "Bank holiday", start) + "END:VCALENDAR\r\n";
      return reply;
    });
  }
};

TEST_F(EdsCalendarStoreTest, SubscribedCalendarIsReadAtTheLinksPortAndItsEventsArrive) {
  WebCalendar web;
  EdsCalendarStore trusting({.trustedCertificate = web.server.certificate()});
  const std::string link = web.link("/team/Holidays%20UK.ics");
  ASSERT_EQ(onQueue([&] { return trusting.subscribe(link); }), std::nullopt);
  EXPECT_TRUE(web.server.waitForRequests(1)) << "the calendar service never asked for the file";

  const auto now = system_clock::now();
  std::vector<CalendarOccurrence> found;
  const bool arrived = MainThread::runUntil(
      [&] {
        found = onQueue([&] { return trusting.occurrences(now, now + 24h); });
        return std::any_of(found.begin(), found.end(), [](const auto& o) { return o.title == "Bank holiday"; });
      },
      30s);
  EXPECT_TRUE(arrived) << "the web calendar's event never arrived";
  const auto infos = onQueue([&] { return trusting.calendars(); });
  const auto cal = std::find_if(infos.begin(), infos.end(), [](const auto& i) { return i.title == "Holidays UK"; });
  ASSERT_NE(cal, infos.end());
  EXPECT_EQ(cal->kind, CalendarInfo::Kind::subscribed);
  EXPECT_EQ(cal->problem, "");

  // The same link again adds no second calendar.
  ASSERT_EQ(onQueue([&] { return trusting.subscribe(link); }), std::nullopt);
  const auto again = onQueue([&] { return trusting.calendars(); });
  EXPECT_EQ(std::count_if(again.begin(), again.end(), [](const auto& i) { return i.title == "Holidays UK"; }), 1);
}

TEST_F(EdsCalendarStoreTest, ACalendarTheServiceCannotReadIsRefusedWithWhatItMeansAndTheServicesWords) {
  WebCalendar web;
  EdsCalendarStore trusting({.trustedCertificate = web.server.certificate()});
  using Why = SubscribeRefusal::Why;
  struct Case {
    EdsCalendarStore* via;
    std::string link;
    Why why;
    std::string detail;  // a part of the service's words
  };
  // Other tests' programs may have left web calendars in the shared
  // service: only one added here would be a fault.
  const auto subscribed = [&] {
    std::set<std::string> ids;
    for (const auto& i : onQueue([&] { return trusting.calendars(); })) {
      if (i.kind == CalendarInfo::Kind::subscribed) ids.insert(i.id);
    }
    return ids;
  };
  const std::set<std::string> before = subscribed();
  const Case cases[] = {
      {&trusting, web.link("/gone.ics"), Why::notFound, "Not Found"},
      {&store, web.link("/team/Holidays%20UK.ics"), Why::untrusted, "certificate is not trusted"},
      {&trusting, "webcal://127.0.0.1:1/nothing-listens.ics", Why::unreachable, "127.0.0.1"},
      {&trusting, "webcal://team.invalid/cal.ics", Why::unreachable, ""},
  };
  for (const auto& c : cases) {
    const auto refusal = onQueue([&] { return c.via->subscribe(c.link); });
    ASSERT_TRUE(refusal) << c.link;
    EXPECT_EQ(refusal->why, c.why) << c.link << ": " << refusal->detail;
    EXPECT_NE(refusal->detail.find(c.detail), std::string::npos) << c.link << ": " << refusal->detail;
  }
  EXPECT_EQ(subscribed(), before) << "a calendar that can't be read was kept";
}

// The registry of calendars can go away and be started again while a
// calendar is subscribed (an update of the calendar service restarts it, and
// the registry can crash). A refused calendar is still not kept, whether the
// registry comes back with the calendar or without it. The test runs itself
// again on a bus and registry of its own, so no other test's calendars see
// it go.
class RegistryRestartTest : public EdsCalendarStoreTest, public ::testing::WithParamInterface<bool> {
 protected:
  // Set, in the run on a bus of its own, to the services' config folder.
  static constexpr const char* kOwnBus = "TAVIX_TEST_OWN_CALENDAR_BUS";

  // True in the run on a bus of its own; otherwise starts that run, checks
  // that it passed and returns false.
  static bool onOwnBus() {
    if (std::getenv(kOwnBus)) return true;
    testing::TempDir home;
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    EXPECT_GT(n, 0);
    if (n <= 0) return false;
    self[n] = 0;
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string command = std::string("env ") + kOwnBus + "='" + (home / "config") + "' XDG_CONFIG_HOME='" +
                                (home / "config") +
                                "' XDG_DATA_HOME='" + (home / "data") + "' XDG_CACHE_HOME='" + (home / "cache") +
                                "' dbus-run-session -- '" + self + "' --gtest_filter='" + test->test_suite_name() +
                                "." + test->name() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << "the run on a bus of its own failed (its output is above)";
    return false;
  }

  // The web calendars the registry keeps on disk, in this run's own home.
  static std::vector<std::string> webCalendarFiles() {
    std::vector<std::string> out;
    const std::string folder = std::string(std::getenv(kOwnBus)) + "/evolution/sources";
    GDir* dir = g_dir_open(folder.c_str(), 0, nullptr);
    if (!dir) return out;
    while (const char* name = g_dir_read_name(dir)) {
      const std::string path = folder + "/" + name;
      gchar* contents = nullptr;
      if (g_file_get_contents(path.c_str(), &contents, nullptr, nullptr) &&
          std::string(contents).find("BackendName=webcal") != std::string::npos) {
        out.push_back(path);
      }
      g_free(contents);
    }
    g_dir_close(dir);
    return out;
  }
};

TEST_P(RegistryRestartTest, ARefusedCalendarIsNotKeptThoughTheRegistryRestartedWhileItWasRead) {
  if (!std::getenv(kOwnBus) && !std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    GTEST_SKIP() << "no session bus; run under tests/services.sh";
  }
  if (!onOwnBus()) return;
  // Without it: the registry went away after it had removed the calendar,
  // before anyone heard of the removal.
  const bool comesBackWithout = GetParam();
  WebCalendar web;
  std::atomic<bool> subscribing{true}, stopped{false};
  // Once the service has reported that it can't read the calendar, while the
  // store still waits on its first read, the registry is stopped; the next
  // call to it starts it again.
  std::thread stopper([&] {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    bool reported = false;
    const guint watch = g_dbus_connection_signal_subscribe(
        bus, nullptr, "org.gnome.evolution.dataserver.Source", "CredentialsRequired", nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer flag) {
          *static_cast<bool*>(flag) = true;
        },
        &reported, nullptr);
    while (!reported && subscribing) {
      g_main_context_iteration(context, FALSE);
      std::this_thread::sleep_for(10ms);
    }
    g_dbus_connection_signal_unsubscribe(bus, watch);
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
        g_variant_new("(s)", "org.gnome.evolution.dataserver.Sources5"), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply) {
      guint32 pid = 0;
      g_variant_get(reply, "(u)", &pid);
      g_variant_unref(reply);
      stopped = reported && subscribing && pid > 0 && kill(static_cast<pid_t>(pid), SIGTERM) == 0;
      for (int i = 0; stopped && i < 500 && kill(static_cast<pid_t>(pid), 0) == 0; ++i) {
        std::this_thread::sleep_for(10ms);
      }
      if (stopped && comesBackWithout) {
        const auto files = webCalendarFiles();
        stopped = !files.empty();
        for (const auto& f : files) stopped = stopped && unlink(f.c_str()) == 0;
      }
    }
    g_object_unref(bus);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  });
  const auto refusal = onQueue([&] { return store.subscribe(web.link("/team/Holidays%20UK.ics")); });
  subscribing = false;
  stopper.join();
  ASSERT_TRUE(stopped) << "the registry was not stopped during the subscribe";
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->why, SubscribeRefusal::Why::untrusted) << refusal->detail;
  for (const auto& i : onQueue([&] { return store.calendars(); })) {
    EXPECT_NE(i.kind, CalendarInfo::Kind::subscribed) << i.title << " was kept";
  }
  EXPECT_EQ(webCalendarFiles(), std::vector<std::string>{}) << "the registry still keeps the calendar";
  // Nor is the link taken for a calendar already there.
  if (comesBackWithout) {
    const auto again = onQueue([&] { return store.subscribe(web.link("/team/Holidays%20UK.ics")); });
    ASSERT_TRUE(again) << "the same link again was taken as already subscribed";
    EXPECT_EQ(again->why, SubscribeRefusal::Why::untrusted) << again->detail;
  }
}

INSTANTIATE_TEST_SUITE_P(, RegistryRestartTest, ::testing::Values(false, true),
                         [](const auto& param) { return param.param ? "ComesBackWithout" : "ComesBackWithIt"; });

}  // namespace
}  // namespace tavix
