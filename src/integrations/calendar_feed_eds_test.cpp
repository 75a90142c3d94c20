// The calendar feed on the real calendar service of tests/services.sh.

#include <gtest/gtest.h>

#include <algorithm>

#include "core/iso_time.h"
#include "integrations/calendar_feed.h"
#include "platform/eds_calendar_store.h"
#include "platform/main_thread.h"
#include "platform/scheduler.h"
#include "tests/calendar_seed.h"

namespace tavix {
namespace {

using namespace std::chrono;
using nlohmann::json;
using testing::CalendarSeed;

bool holds(const json& events, const std::string& title) {
  return std::any_of(events.begin(), events.end(), [&](const json& e) { return e["title"] == title; });
}

TEST(CalendarFeedService, AnAddedEventArrivesByTheChangeNotice) {
  CalendarSeed seed("Feed changes", "#e01b24");
  ASSERT_TRUE(seed.ok());
  EdsCalendarStore store;
  GLibScheduler scheduler;
  CalendarFeed feed(&store, &scheduler);
  std::optional<json> latest;
  // What the app does: every change makes a new snapshot; there is no timer here.
  feed.onChange = [&] { feed.snapshot([&](json body) { latest = std::move(body); }); };
  feed.snapshot([&](json body) { latest = std::move(body); });
  ASSERT_TRUE(MainThread::runUntil([&] { return latest.has_value(); }, 30s));
  EXPECT_EQ((*latest)["status"], "granted");
  const auto& cals = (*latest)["calendars"];
  const auto mine = std::find_if(cals.begin(), cals.end(), [&](const json& c) { return c["id"] == seed.id(); });
  ASSERT_NE(mine, cals.end());
  EXPECT_EQ((*mine)["color"], "#e01b24");
  EXPECT_EQ((*mine)["kind"], "calendar");

  const auto start = floor<minutes>(system_clock::now() + 2h);
  std::string when = iso8601(start);
  when.erase(std::remove_if(when.begin(), when.end(), [](char c) { return c == '-' || c == ':'; }), when.end());
  ASSERT_TRUE(seed.add("BEGIN:VEVENT\r\nUID:feed-late\r\nDTSTAMP:" + when + "\r\nDTSTART:" + when +
                       "\r\nDURATION:PT1H\r\nSUMMARY:Added now\r\nLOCATION:https://meet.google.com/abc\r\n"
                       "END:VEVENT\r\n"));
  ASSERT_TRUE(MainThread::runUntil([&] { return holds((*latest)["events"], "Added now"); }, 30s));
  for (const auto& e : (*latest)["events"]) {
    if (e["title"] != "Added now") continue;
    EXPECT_EQ(e["start"], iso8601(start));
    EXPECT_EQ(e["join"], "https://meet.google.com/abc");
    EXPECT_EQ(e["calendar"], seed.id());
  }
}

TEST(CalendarFeedService, ASubscribedLinkBecomesASubscribedCalendar) {
  EdsCalendarStore store;
  CalendarFeed feed(&store);
  const auto link = CalendarFeed::subscriptionLink("https://calendars.example/feeds/Tavix%20Launches.ics");
  ASSERT_TRUE(link);
  std::optional<bool> added;
  feed.subscribe(*link, [&](bool ok) { added = ok; });
  ASSERT_TRUE(MainThread::runUntil([&] { return added.has_value(); }, 30s));
  EXPECT_TRUE(*added);
  // The registry announces the new calendar a moment later.
  bool subscribed = false;
  for (int tries = 0; tries < 40 && !subscribed; ++tries) {
    std::optional<json> snap;
    feed.snapshot([&](json body) { snap = std::move(body); });
    ASSERT_TRUE(MainThread::runUntil([&] { return snap.has_value(); }, 10s));
    for (const auto& c : (*snap)["calendars"]) {
      subscribed = subscribed || (c["title"] == "Tavix Launches" && c["kind"] == "subscribed");
    }
    if (!subscribed) MainThread::runUntil([] { return false; }, 250ms);
  }
  EXPECT_TRUE(subscribed);
  CalendarSeed::removeSubscriptions();
}

}  // namespace
}  // namespace tavix
