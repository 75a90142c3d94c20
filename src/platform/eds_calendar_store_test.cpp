// The calendar store against the real calendar service of tests/services.sh.

#include "platform/eds_calendar_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>

#include "platform/main_thread.h"
#include "platform/serial_queue.h"
#include "tests/calendar_seed.h"

namespace tavix {
namespace {

using namespace std::chrono;
using testing::CalendarSeed;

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

std::string stamp(system_clock::time_point t) {
  const std::time_t secs = system_clock::to_time_t(t);
  std::tm utc{};
  gmtime_r(&secs, &utc);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &utc);
  return buf;
}

std::string event(const std::string& uid, const std::string& title, system_clock::time_point start,
                  const std::string& extra = "") {
  return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:" + stamp(start) + "\r\nDTSTART:" + stamp(start) +
         "\r\nDTEND:" + stamp(start + 30min) + "\r\nSUMMARY:" + title + "\r\n" + extra + "END:VEVENT\r\n";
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

TEST_F(EdsCalendarStoreTest, SubscriptionBecomesAWebCalendar) {
  ASSERT_TRUE(onQueue([&] { return store.subscribe("webcal://calendars.example/team/Holidays%20UK.ics"); }));
  std::vector<CalendarInfo> infos;
  MainThread::runUntil(
      [&] {
        infos = onQueue([&] { return store.calendars(); });
        return std::any_of(infos.begin(), infos.end(), [](const auto& i) { return i.title == "Holidays UK"; });
      },
      30s);
  const auto web = std::find_if(infos.begin(), infos.end(), [](const auto& i) { return i.title == "Holidays UK"; });
  ASSERT_NE(web, infos.end());
  EXPECT_EQ(web->kind, CalendarInfo::Kind::subscribed);

  // The same link again adds no second calendar.
  ASSERT_TRUE(onQueue([&] { return store.subscribe("webcal://calendars.example/team/Holidays%20UK.ics"); }));
  MainThread::runUntil([] { return false; }, 500ms);
  infos = onQueue([&] { return store.calendars(); });
  EXPECT_EQ(std::count_if(infos.begin(), infos.end(), [](const auto& i) { return i.title == "Holidays UK"; }), 1);
}

}  // namespace
}  // namespace tavix
