// The calendar feed on the real calendar service of tests/services.sh.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>

#include "core/iso_time.h"
#include "integrations/calendar_feed.h"
#include "platform/eds_calendar_store.h"
#include "platform/main_thread.h"
#include "platform/scheduler.h"
#include "tests/calendar_seed.h"
#include "tests/https_server.h"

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

// A calendar with more events in the window than the page gets: the page
// gets the earliest, each once, though the service is read a part at a
// time and the reading stops once they are found.
TEST(CalendarFeedService, AFullWindowGivesThePageItsEarliestEventsEachOnce) {
  CalendarSeed seed("Shifts");
  ASSERT_TRUE(seed.ok());
  // One a minute from a day after the window's start (the window may move
  // on by a day during the test; these stay in it and before anything else).
  const auto first = CalendarFeed::window(system_clock::now()).first + 24h + 1min;
  std::string when = iso8601(first);
  when.erase(std::remove_if(when.begin(), when.end(), [](char c) { return c == '-' || c == ':'; }), when.end());
  const std::size_t count = CalendarFeed::maxEvents + 500;
  ASSERT_TRUE(seed.add("BEGIN:VEVENT\r\nUID:shift\r\nDTSTAMP:" + when + "\r\nDTSTART:" + when +
                       "\r\nDURATION:PT1M\r\nRRULE:FREQ=MINUTELY;COUNT=" + std::to_string(count) +
                       "\r\nSUMMARY:Shift\r\nEND:VEVENT\r\n"));
  EdsCalendarStore store;
  CalendarFeed feed(&store);
  std::optional<json> snap;
  feed.snapshot([&](json body) { snap = std::move(body); });
  ASSERT_TRUE(MainThread::runUntil([&] { return snap.has_value(); }, 60s));
  const json& events = (*snap)["events"];
  ASSERT_EQ(events.size(), CalendarFeed::maxEvents);
  for (std::size_t i = 0; i < events.size(); ++i) {
    ASSERT_EQ(events[i]["start"], iso8601(first + 1min * i)) << i;
    ASSERT_EQ(events[i]["calendar"], seed.id()) << i;
  }
}

TEST(CalendarFeedService, ASubscribedCalendarShowsItsEventsAndLaterTheServicesReportOfAFailure) {
  testing::HttpsServer server({"localhost"});
  std::atomic<bool> gone{false};
  const std::string start = iso8601(system_clock::now() + 2h);
  std::string stamp = start;  // 2026-12-17T10:00:00Z as 20261217T100000Z
  stamp.erase(std::remove_if(stamp.begin(), stamp.end(), [](char c) { return c == '-' || c == ':'; }), stamp.end());
  server.setHandler([&](const testing::HttpsServer::Request&) {
    testing::HttpsServer::Reply reply;
    reply.contentType = "text/calendar";
    if (gone) {
      reply.status = 404;
      return reply;
    }
    reply.body = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Tavix tests//EN\r\nBEGIN:VEVENT\r\nUID:launch-1\r\n"
                 "DTSTAMP:" + stamp + "\r\nDTSTART:" + stamp + "\r\nDTEND:" + stamp +
                 "\r\nSUMMARY:Launch party\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    return reply;
  });
  EdsCalendarStore store({.trustedCertificate = server.certificate()});
  CalendarFeed feed(&store);
  const auto link = CalendarFeed::subscriptionLink("https://127.0.0.1:" + std::to_string(server.port()) +
                                                   "/feeds/Tavix%20Launches.ics");
  ASSERT_TRUE(link);
  std::optional<std::string> problem;
  feed.subscribe(*link, [&](const std::string& p) { problem = p; });
  ASSERT_TRUE(MainThread::runUntil([&] { return problem.has_value(); }, 60s));
  EXPECT_EQ(*problem, "");

  // The snapshot until it shows what the test waits for.
  const auto until = [&](const std::function<bool(const json&)>& shows) {
    json last;
    for (const auto end = steady_clock::now() + 20s; steady_clock::now() < end;) {
      std::optional<json> snap;
      feed.snapshot([&](json body) { snap = std::move(body); });
      if (!MainThread::runUntil([&] { return snap.has_value(); }, 10s)) break;
      last = *snap;
      if (shows(last)) return last;
      MainThread::runUntil([] { return false; }, 250ms);
    }
    ADD_FAILURE() << "never showed: " << last.dump();
    return last;
  };
  const auto launches = [](const json& snap) {
    for (const auto& c : snap["calendars"]) {
      if (c["title"] == "Tavix Launches" && c["kind"] == "subscribed") return c;
    }
    return json();
  };
  json snap = until([&](const json& s) { return !launches(s).is_null() && holds(s["events"], "Launch party"); });
  EXPECT_FALSE(launches(snap).contains("problem")) << snap.dump();

  // The address stops answering: the service's report shows beside the calendar.
  gone = true;
  const std::size_t asked = server.requests().size();
  CalendarSeed::refreshSubscriptions();
  EXPECT_TRUE(server.waitForRequests(asked + 1)) << "the calendar was not read again";
  snap = until([&](const json& s) { return launches(s).contains("problem"); });
  EXPECT_EQ(launches(snap)["problem"], "Not Found") << snap.dump();
  CalendarSeed::removeSubscriptions();
}

}  // namespace
}  // namespace tavix
