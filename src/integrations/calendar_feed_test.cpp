// The calendar feed's records and rules, over a fake calendar service.

#include "integrations/calendar_feed.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <ctime>

#include "core/iso_time.h"
#include "core/json_text.h"
#include "core/log.h"
#include "platform/fake_calendar_store.h"
#include "platform/fake_scheduler.h"
#include "platform/main_thread.h"
#include "tests/desktop_recorder.h"
#include "tests/log_tail.h"

namespace tavix {
namespace {

using namespace std::chrono;
using nlohmann::json;

// Launches reach only the apps these tests install, whatever the machine has.
[[maybe_unused]] const auto* const kNoInstalledApps =
    ::testing::AddGlobalTestEnvironment(new testing::NoInstalledApps);

// The text must be a valid ISO time: the parser's optional result is dereferenced without a check,
// so this helper is for literals and for text that iso8601 wrote.
system_clock::time_point at(const char* iso) { return *parseIso8601(iso); }

// Sets the local time zone for one test.
class Zone {
 public:
  // The old value is copied into a string before setenv runs, because the pointer getenv returns
  // may not survive a change to the environment. The tzset call makes the C library take up the
  // new zone at once; localtime_r, for one, need not look at TZ by itself.
  explicit Zone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~Zone() {
    // An unset TZ is put back as unset, not as an empty string: unset means the machine's own
    // zone, while an empty value is a setting of its own. Without this, later tests in the process
    // would run in another zone than they started with.
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Holds nothing when TZ was not set at all, which the destructor must tell apart from set but
  // empty.
  std::optional<std::string> old_;
};

TEST(CalendarFeedRules, JoinLinksNeedAMeetingHost) {
  using Texts = std::vector<std::optional<std::string>>;
  struct Case {
    Texts texts;
    std::optional<std::string> join;
  };
  // The scheme is matched in any case and comes out in lower case, while the host keeps its
  // capitals. White space, a closing angle bracket or a double quote ends a link. A rejected link
  // does not end the search: in the row with two links in one text, the first is passed over and
  // the second is returned.
  const Case cases[] = {
      {{"Call: https://us02web.zoom.us/j/123?pwd=x and more"}, "https://us02web.zoom.us/j/123?pwd=x"},
      {{"<HTTPS://MEET.GOOGLE.COM/abc-defg-hij>"}, "https://MEET.GOOGLE.COM/abc-defg-hij"},
      // An authority that a browser and a parser read differently is no meeting link.
      {{"https://evil.example\\@zoom.us/j/1"}, std::nullopt},
      {{"https://evil.example\\.zoom.us/j/1"}, std::nullopt},
      {{"https://evil.example\x01@zoom.us/j/1"}, std::nullopt},
      {{"https://evil.example\t@zoom.us/j/1"}, std::nullopt},
      {{"https://evil.example\\@zoom.us/j/1 then https://zoom.us/j/2"}, "https://zoom.us/j/2"},
      {{"https://evil.example/?x=zoom.us"}, std::nullopt},
      {{"https://zoom.us.evil.example/j/1"}, std::nullopt},
      {{"https://notzoom.us/j/1"}, std::nullopt},
      {{"https://zoom.us@evil.example/j/1"}, std::nullopt},
      {{"http://zoom.us/j/1"}, std::nullopt},  // https only
      {{"see https://intranet.example/x then https://teams.microsoft.com/l/meetup-join/1\"x"},
       "https://teams.microsoft.com/l/meetup-join/1"},
      // the first text with a link wins, whatever the order of services
      {{std::nullopt, "https://whereby.com/room", "https://meet.google.com/a"}, "https://whereby.com/room"},
      {{"", "https://acme.webex.com/meet/x", "https://teams.live.com/meet/1"}, "https://acme.webex.com/meet/x"},
      {{"no links here", std::nullopt}, std::nullopt},
  };
  // The failure label reads the last text of the row, so no row may have an empty list.
  for (const auto& c : cases) EXPECT_EQ(CalendarFeed::joinLink(c.texts), c.join) << c.texts.back().value_or("-");
}

TEST(CalendarFeedRules, SubscriptionLinks) {
  struct Case {
    const char* text;
    std::optional<std::string> link;
  };
  // Surrounding white space goes, and http, https and webcal in any case all become webcal, with
  // the capitals of host and path kept since a path may depend on them. A scheme with no host
  // after it, another scheme or a bare file name gives nothing.
  const Case cases[] = {
      {"  HTTPS://Cal.Example/Team.ics \n", "webcal://Cal.Example/Team.ics"},
      {"http://cal.example/a.ics", "webcal://cal.example/a.ics"},
      {"webcal://cal.example/A.ics", "webcal://cal.example/A.ics"},
      {"ftp://cal.example/a.ics", std::nullopt},
      {"team.ics", std::nullopt},
      {"https://", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(CalendarFeed::subscriptionLink(c.text), c.link) << c.text;
}

TEST(CalendarFeedRules, WindowRunsFromDayStartsAcrossClockChanges) {
  Zone london("Europe/London");
  struct Case {
    const char* now;
    const char* from;
    const char* to;
  };
  // The window runs from local midnight seven days before today to local midnight fifteen days
  // after it. From 25 March that is 18 March to 9 April; the end is in summer time, so it is 23:00
  // UTC on 8 April, and the 22 local days last an hour less than 22 times 24 hours. Adding fixed
  // 24-hour steps would miss midnight.
  const Case cases[] = {
      // the clocks go forward on 29 March 2026 inside the window
      {"2026-03-25T12:00:00Z", "2026-03-18T00:00:00Z", "2026-04-08T23:00:00Z"},
      // and back on 25 October, seen from a late-evening summer time
      {"2026-10-20T22:30:00Z", "2026-10-12T23:00:00Z", "2026-11-04T00:00:00Z"},
  };
  for (const auto& c : cases) {
    // For the October row, 22:30 UTC is 23:30 in London, still the 20th. The start is midnight on
    // the 13th in summer time, 23:00 UTC on the 12th, and the end is midnight on 4 November in
    // winter time, the same hour in UTC.
    const auto [from, to] = CalendarFeed::window(at(c.now));
    EXPECT_EQ(iso8601(from), c.from) << c.now;
    EXPECT_EQ(iso8601(to), c.to) << c.now;
  }
}

// Every occurrence gets the same ids and lasts 30 minutes, so a test that depends on ids or length
// sets them itself.
CalendarOccurrence occurrence(const char* title, const char* start) {
  CalendarOccurrence o;
  o.uid = "uid-1";
  o.eventId = "cal:uid-1";
  o.calendarId = "cal";
  o.title = title;
  o.start = at(start);
  o.end = o.start + 30min;
  return o;
}

TEST(CalendarFeedRecords, EventRecordsCarryWhatThePanelNeeds) {
  auto weekly1 = occurrence("Planning", "2026-03-02T09:00:00Z");
  weekly1.repeats = true;
  // The copy keeps both ids, as two days of one repeating event do, so only the start can tell
  // their records apart.
  auto weekly2 = weekly1;
  weekly2.start += 24h * 7;
  weekly2.end += 24h * 7;
  auto allDay = occurrence("", "2026-03-03T00:00:00Z");
  allDay.allDay = true;
  allDay.declined = true;
  // With no uid, the record's id must be built from the event id instead.
  allDay.uid.clear();
  auto meeting = occurrence("Review", "2026-03-01T15:00:00Z");
  meeting.url = "https://wiki.example/review";
  meeting.location = "";
  meeting.notes = "Join at https://zoom.us/j/42 please";
  auto teams = occurrence("Sync", "2026-03-01T08:00:00Z");
  teams.url = "https://teams.microsoft.com/l/meetup-join/9";
  teams.location = "https://meet.google.com/later";
  auto mailto = occurrence("Odd", "2026-03-01T07:00:00Z");
  mailto.url = "mailto:me@example.com";
  mailto.uid.clear();
  // With both ids gone there is nothing to build a record id from, and no event id to hand on.
  mailto.eventId.clear();

  // The occurrences go in out of time order, so the order checked below comes from the sort by
  // start and not from the input.
  const json list = CalendarFeed::eventList({weekly1, weekly2, allDay, meeting, teams, mailto});
  ASSERT_EQ(list.size(), 6u);
  std::vector<std::string> order;
  for (const auto& e : list) order.push_back(e["title"]);
  // "Busy" stands in for the empty title. It falls between the two Planning entries because it
  // starts on 3 March, they on 2 and 9 March.
  EXPECT_EQ(order, (std::vector<std::string>{"Odd", "Sync", "Review", "Planning", "Busy", "Planning"}));

  EXPECT_EQ(list[3]["id"], "uid-1@2026-03-02T09:00:00Z");
  EXPECT_EQ(list[5]["id"], "uid-1@2026-03-09T09:00:00Z");
  EXPECT_EQ(list[3]["repeats"], true);
  EXPECT_EQ(list[3]["eid"], "cal:uid-1");
  // Comparing the whole record also proves what is absent: an event that does not repeat has no
  // "repeats" key, and without an address, place or notes there are no keys for a link, a location
  // or a meeting.
  EXPECT_EQ(list[4], (json{{"id", "cal:uid-1@2026-03-03T00:00:00Z"}, {"title", "Busy"},
                          {"start", "2026-03-03T00:00:00Z"}, {"end", "2026-03-03T00:30:00Z"}, {"allDay", true},
                          {"calendar", "cal"}, {"declined", true}, {"eid", "cal:uid-1"}}));
  // The event's own address is not on a meeting host, so it stays the link, and the meeting is
  // found in the notes.
  EXPECT_EQ(list[2]["link"], "https://wiki.example/review");
  EXPECT_EQ(list[2]["join"], "https://zoom.us/j/42");
  // An empty location is left out, just as a missing one is.
  EXPECT_FALSE(list[2].contains("location"));
  EXPECT_FALSE(list[1].contains("link"));  // the address is the meeting itself
  // The event's address is searched before its location, so the meeting named in the location
  // loses.
  EXPECT_EQ(list[1]["join"], "https://teams.microsoft.com/l/meetup-join/9");
  // Only web addresses become links; a mail address does not.
  EXPECT_FALSE(list[0].contains("link"));
  EXPECT_FALSE(list[0].contains("eid"));
  EXPECT_EQ(list[0]["id"].get<std::string>().size(), 36u + 1 + 20);  // a fresh UUID, "@", the start
}

TEST(CalendarFeedRecords, AWindowOfTooManyEventsGivesThePageTheEarliestAndSaysSo) {
  std::vector<CalendarOccurrence> many;
  const auto first = at("2026-03-01T00:00:00Z");
  // Slots are a minute apart from index 0, so the last one that fits has index maxEvents - 1.
  const auto lastKept = first + std::chrono::minutes(CalendarFeed::maxEvents - 1);
  auto tie = occurrence("Tie", "2026-03-01T00:00:00Z");
  tie.start = lastKept + 500ms;  // the same whole second as the last one kept, and the service's first
  tie.end = tie.start + 1min;
  many.push_back(tie);
  // The unsigned counter is tested before it is lowered, so the body sees maxEvents + 499 down to
  // 0 and the loop ends without running past zero.
  for (std::size_t i = CalendarFeed::maxEvents + 500; i-- > 0;) {  // latest first
    auto o = occurrence("Slot", "2026-03-01T00:00:00Z");
    o.start = first + std::chrono::minutes(i);
    o.end = o.start + 1min;
    many.push_back(o);
  }
  // The log's size is noted first so that only text added by the call below is searched; an
  // earlier line with the same words can't satisfy the check.
  const std::size_t logged = JsonText::readFile(logPath()).value_or("").size();
  const json list = CalendarFeed::eventList(many);
  ASSERT_EQ(list.size(), CalendarFeed::maxEvents);
  EXPECT_EQ(list.front()["start"], "2026-03-01T00:00:00Z");
  // The slots before lastKept fill maxEvents - 1 places, leaving one for two candidates: the tie
  // and the slot at lastKept. Starts compare by whole seconds, so the half second does not put the
  // tie behind, and coming first in the input wins it the place. A comparison of exact times would
  // keep the slot.
  EXPECT_EQ(list.back()["start"], iso8601(lastKept));
  EXPECT_EQ(list.back()["title"], "Tie") << "of equal starts, the service's order decides";
  const std::string added = JsonText::readFile(logPath()).value_or("").substr(logged);
  const std::string cut = "calendar: at least " + std::to_string(many.size()) +
                          " events in the window; the page gets the first " + std::to_string(CalendarFeed::maxEvents);
  EXPECT_NE(added.find(cut), std::string::npos) << added;

  EXPECT_EQ(CalendarFeed::eventList({many.begin(), many.begin() + 10}).size(), 10u) << "a short list is not cut";
}

TEST(CalendarFeedRecords, CalendarsSortByAccountThenTitle) {
  const std::vector<CalendarInfo> infos = {
      {"1", "b", "Work", "#ABCDEF", CalendarInfo::Kind::calendar},
      {"2", "a", "Work", "#fa0", CalendarInfo::Kind::subscribed},
      {"3", "z", "Home", "", CalendarInfo::Kind::birthday},
      {"4", "y", "", "rgb(1,2,3)", CalendarInfo::Kind::calendar},
      {"5", "x", "home", "#1234567890ab", CalendarInfo::Kind::calendar},
  };
  const json list = CalendarFeed::calendarList(infos);
  std::vector<std::string> ids, colors, kinds;
  for (const auto& c : list) {
    ids.push_back(c["id"]);
    colors.push_back(c["color"]);
    kinds.push_back(c["kind"]);
  }
  // The empty account sorts under its shown name, "On this computer", and capitals sort before
  // small letters. The accounts therefore run Home, On this computer, Work, home, and within Work
  // title "a" comes before "b".
  EXPECT_EQ(ids, (std::vector<std::string>{"3", "4", "2", "1", "5"}));
  // An empty or unreadable colour gets the default. Three digits are doubled, capitals are
  // lowered, and twelve digits keep the upper two of each four: 1234, 5678 and 90ab give 12, 56
  // and 90.
  EXPECT_EQ(colors, (std::vector<std::string>{"#3fd2ff", "#3fd2ff", "#ffaa00", "#abcdef", "#125690"}));
  EXPECT_EQ(kinds, (std::vector<std::string>{"birthday", "calendar", "subscribed", "calendar", "calendar"}));
  EXPECT_EQ(list[1]["account"], "On this computer");
}

class CalendarFeedTest : public ::testing::Test {
 protected:
  // The answer comes by callback, so the main thread's work is run until it arrives, for at most
  // five seconds. With no answer the test is marked failed and a null value returned, which lets
  // the caller's own checks go on.
  json snapshotOf(CalendarFeed& feed) {
    std::optional<json> got;
    feed.snapshot([&](json body) { got = std::move(body); });
    EXPECT_TRUE(MainThread::runUntil([&] { return got.has_value(); }, 5s));
    return got.value_or(json());
  }

  // The store and scheduler belong to the fixture and so outlive the feed each test makes on its
  // stack, which is given only pointers to them.
  FakeCalendarStore store;
  FakeScheduler scheduler;
};

TEST_F(CalendarFeedTest, SnapshotFollowsTheService) {
  Zone utc("UTC");  // no clock change falls in the window, whatever the date
  store.infos = {{"cal", "Personal", "On This Computer", "#62a0ea", CalendarInfo::Kind::calendar}};
  store.items = {occurrence("Soon", iso8601(system_clock::now() + 1h).c_str())};
  CalendarFeed feed(&store, &scheduler);
  json snap = snapshotOf(feed);
  EXPECT_EQ(snap["status"], "granted");
  EXPECT_EQ(snap["calendars"].size(), 1u);
  ASSERT_EQ(snap["events"].size(), 1u);
  EXPECT_EQ(snap["events"][0]["title"], "Soon");
  EXPECT_EQ(store.lastTo - store.lastFrom, 22 * 24h);

  // The same feed is asked again after the service goes away: the status must follow the service,
  // not an earlier answer, and both lists must still be there, empty.
  store.up = false;
  snap = snapshotOf(feed);
  EXPECT_EQ(snap, (json{{"status", "denied"}, {"calendars", json::array()}, {"events", json::array()}}));

  // A feed made without a store still answers both calls, with "denied", so a caller waiting for
  // the callback is never left hanging.
  CalendarFeed none;
  EXPECT_EQ(snapshotOf(none)["status"], "denied");
  std::optional<std::string> state;
  none.connect([&](const std::string& s) { state = s; });
  EXPECT_TRUE(MainThread::runUntil([&] { return state.has_value(); }, 5s));
  EXPECT_EQ(state, "denied");
}

TEST_F(CalendarFeedTest, BurstsOfChangesMakeOneCall) {
  CalendarFeed feed(&store, &scheduler);
  int calls = 0;
  feed.onChange = [&] { ++calls; };
  // The fake clock moves only when told to, so all five changes fall within one settling time and
  // no call can be made yet.
  for (int i = 0; i < 5; ++i) store.changed();
  EXPECT_EQ(calls, 0);
  scheduler.advance(CalendarFeed::changeSettleSeconds);
  EXPECT_EQ(calls, 1);
  // A change after the first call must start a new settling time; a feed that fired just once
  // would fail here.
  store.changed();
  scheduler.advance(CalendarFeed::changeSettleSeconds);
  EXPECT_EQ(calls, 2);
}

// A calendar service that keeps changing while a snapshot is slow to read
// (a new web calendar arriving) must not queue a read per change: those
// made meanwhile share the one read that follows.
TEST_F(CalendarFeedTest, SnapshotsAskedDuringASlowReadShareTheNextRead) {
  std::mutex mu;
  std::condition_variable cv;
  bool reading = false, release = false;
  // The hook holds the read open until the test releases it. This works only because the read runs
  // off the calling thread; otherwise the first snapshot would never return. The release flag
  // stays set, so later reads pass straight through.
  store.whileReading = [&] {
    std::unique_lock lock(mu);
    reading = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  };
  CalendarFeed feed(&store, &scheduler);
  int answered = 0;
  feed.snapshot([&](json) { ++answered; });
  {
    // The five requests must come after the first read has begun, or they might share that read
    // and the count of reads would prove nothing.
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return reading; }));
  }
  for (int i = 0; i < 5; ++i) feed.snapshot([&](json) { ++answered; });
  {
    // The flag is set under the mutex so that the reader can't check it, find it false and then
    // miss the wake-up before it sleeps.
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  EXPECT_TRUE(MainThread::runUntil([&] { return answered == 6; }, 5s));
  // Nothing is pending now, so this request must cause a read of its own: sharing applies only to
  // requests made during a read.
  feed.snapshot([&](json) { ++answered; });
  EXPECT_TRUE(MainThread::runUntil([&] { return answered == 7; }, 5s));
  EXPECT_EQ(store.reads, 3) << "the read in progress, one for the five asked meanwhile, and the last";
}

TEST_F(CalendarFeedTest, SubscribesThroughTheServiceAndPassesOnItsRefusal) {
  CalendarFeed feed(&store, &scheduler);
  std::optional<std::string> problem;
  const auto subscribe = [&](const std::string& link) {
    // The last answer is cleared first, or the wait below would end at once and return the
    // previous call's result. An empty answer means success, which is why a missing one gets words
    // of its own.
    problem.reset();
    feed.subscribe(link, [&](const std::string& p) { problem = p; });
    EXPECT_TRUE(MainThread::runUntil([&] { return problem.has_value(); }, 5s));
    return problem.value_or("(no answer)");
  };
  EXPECT_EQ(subscribe("webcal://cal.example/a.ics"), "");
  EXPECT_EQ(store.subscribed, (std::vector<std::string>{"webcal://cal.example/a.ics"}));
  testing::LogTail log;
  // The quoted words stand for the service's raw message. The page's sentence names just the host,
  // taken from the link, while the log line carries that sentence and the raw words in brackets.
  store.refusal = SubscribeRefusal{SubscribeRefusal::Why::unreachable, "Unable to connect to “b”: No such source for UID 9"};
  EXPECT_EQ(subscribe("webcal://cal.example/b.ics"),
            "Couldn't reach cal.example to add that calendar. Check the link and your connection.");
  EXPECT_EQ(log.lines("calendar: "),
            (std::vector<std::string>{"calendar: could not add the web calendar: Couldn't reach cal.example to add that "
                                      "calendar. Check the link and your connection. (Unable to connect to “b”: No such "
                                      "source for UID 9)"}));
  // The refusal set above is still in place, yet a service that is not running is reported as
  // that.
  store.up = false;
  EXPECT_EQ(subscribe("webcal://cal.example/c.ics"), "Couldn't add that calendar: no calendar service is running.");
}

// The service's words never reach the page: each kind of failure is one sentence.
TEST(CalendarFeedRules, EveryRefusalIsOneSentenceOfOurOwn) {
  using Why = SubscribeRefusal::Why;
  const std::pair<Why, std::string> cases[] = {
      {Why::noService, "Couldn't add that calendar: no calendar service is running."},
      {Why::notALink, "That doesn't look like a calendar link. It should start with https:// or webcal://."},
      {Why::unreachable, "Couldn't reach team.example to add that calendar. Check the link and your connection."},
      {Why::notFound, "There's no calendar at that link. Check the address."},
      {Why::needsPassword, "Couldn't add that calendar: it asks for a password."},
      {Why::untrusted, "Couldn't add that calendar: its server's certificate isn't trusted."},
      {Why::unreadable, "Couldn't add that calendar: the calendar service couldn't read it."},
      {Why::refused, "Couldn't add that calendar: the calendar service refused it."},
  };
  for (const auto& [why, sentence] : cases) {
    // The raw message is the same in each row and must appear in none of the sentences. The
    // sentence that names the host leaves out the port, 8443.
    EXPECT_EQ(CalendarFeed::refusalSentence({why, "Unable to connect to “team”: raw words"},
                                            "webcal://team.example:8443/team.ics"),
              sentence);
  }
}

TEST(CalendarFeedLaunch, OpensEventsDaysAndSettingsInTheDesktopsApps) {
  Zone london("Europe/London");
  // The calendar app installed through Flatpak: its entry runs `flatpak run`,
  // which ends with an error when given the app's own options first. It
  // can't open the event "cal:gone".
  testing::DesktopRecorder apps({
      {.desktopId = "org.gnome.Calendar.desktop",
       .name = "calendar",
       .displayName = "Calendar",
       .types = {"text/calendar"},
       .exec = "run --branch=stable --command=gnome-calendar org.gnome.Calendar @@u %U @@",
       .needsFirst = "run",
       .refuses = "cal:gone"},
      {"web-browser.desktop", "browser", "Browser", {"x-scheme-handler/http", "x-scheme-handler/https"}},
      {"gnome-online-accounts-panel.desktop", "accounts", "Online Accounts", {}},
  });
  using Opt = std::optional<std::string>;
  struct Case {
    const char* what;
    Opt link, eid;
    bool repeats;
    Opt start;
    std::vector<std::string> launches;
  };
  const std::string app = "calendar run --branch=stable --command=gnome-calendar org.gnome.Calendar";
  // A readable web link goes to the browser and nothing else is tried. Otherwise a single event
  // opens by its id, then by its local day if the app refuses the id. A repeating event goes
  // straight to its day, since its occurrences can share one id. With no usable day the app simply
  // opens. The day is London's: 23:30 UTC on 4 July is 00:30 on the 5th, but on 31 January it is
  // still the 31st.
  const Case cases[] = {
      {"a web page", "https://intranet.example/e/1", "cal:1", false, "2026-03-01T09:00:00Z",
       {"browser https://intranet.example/e/1"}},
      {"one event by its id", "mailto:x@example.com", "cal:uid-1", false, std::nullopt, {app + " --uuid cal:uid-1"}},
      {"a repeating event opens at its day", std::nullopt, "cal:uid-2", true, "2026-01-31T23:30:00Z",
       {app + " --date 2026-01-31"}},
      {"a date alone", std::nullopt, std::nullopt, false, "2026-07-04", {app + " --date 2026-07-04"}},
      {"a summer evening in local time", std::nullopt, "", false, "2026-07-04T23:30:00Z",
       {app + " --date 2026-07-05"}},
      {"an event the app can't open opens at its day", std::nullopt, "cal:gone", false, "2026-07-04T10:00:00Z",
       {app + " --uuid cal:gone", app + " --date 2026-07-04"}},
      {"a scheme in capitals is a web link too", "HTTPS://x.example/e", std::nullopt, false, "soon",
       {"browser https://x.example/e"}},
      {"a link read differently by a browser is not opened", "https://x.example\\@intranet.example/e", std::nullopt,
       false, "2026-07-04", {app + " --date 2026-07-04"}},
      {"an unreadable start opens the app", "ftp://x.example", std::nullopt, false, "soon", {app + " @@u @@"}},
  };
  for (const auto& c : cases) {
    // Launches of the case before are cleared so that they can't be counted towards this one.
    apps.clear();
    CalendarFeed::openEvent(c.link, c.eid, c.repeats, c.start);
    // The wait is for as many launches as the case lists, and the comparison covers their order
    // too: for the refused event, the try by id must come before the one by day.
    EXPECT_EQ(apps.waitFor(c.launches.size()), c.launches) << c.what;
  }
  apps.clear();
  EXPECT_TRUE(CalendarFeed::openCalendarApp());
  EXPECT_EQ(apps.waitFor(1), std::vector<std::string>{app + " @@u @@"});  // as GIO starts the entry
  apps.clear();
  EXPECT_TRUE(CalendarFeed::openInternetAccounts());
  // The trailing space is the recorder's separator between the app's name and its arguments, of
  // which there are none here.
  EXPECT_EQ(apps.waitFor(1), std::vector<std::string>{"accounts "});
}

}  // namespace
}  // namespace tavix
