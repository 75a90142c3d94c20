/*
 * Drives the app delegate through a test harness to check when a brief is asked for, what is
 * posted for it and what is logged. The scenarios launch the app on a virtual clock, feed it
 * power, display and network events, and count the "makeBrief" messages sent to the page. The
 * request tests write files with chosen modification times into a temporary folder, scan it, and
 * compare the pending post, the remaining files and the stored mark. That mark and the last-brief
 * times live in the shared preferences, so they must be cleared before each such test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "core/config.h"
#include "core/settings.h"
#include "platform/prefs.h"
#include "shell/app_delegate.h"
#include "tests/shell_harness.h"
#include "tests/log_tail.h"
#include "tests/temp_dir.h"

namespace tavix {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::LogTail;
using testing::ShellHarness;
using testing::TempDir;
using E = PowerEvents::Event;
using Lines = std::vector<std::string>;

// Month and day are the ordinary one-based numbers. The result is in the time zone of the process,
// because the first display wake of a day is judged by date. The -1 lets mktime work out whether
// daylight saving applies.
Scheduler::TimePoint localTime(int year, int month, int day, int hour) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// Gives seconds since the epoch with their fraction, the form in which the brief times are stored
// in the preferences, so the two can be compared directly.
double seconds(Scheduler::TimePoint t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

// Preferences outlive a single harness. Without this a brief time left by one scenario would count
// against the three-hour limit of the next one.
void forgetBriefMarks() {
  for (const char* key : {AppDelegate::lastWakeBriefKey, AppDelegate::lastDisplayWakeDayKey,
                          AppDelegate::briefRequestHandledKey}) {
    Config::prefs().remove(key);
  }
}

// ---- the morning brief, on virtual time ----

struct Step {
  // Each kind reads its own field: wait uses seconds, emit uses event and network uses on.
  enum Kind { wait, emit, network, displayAsleep } kind;
  double seconds = 0;
  E event = E::didWake;
  bool on = false;
  int briefs = -1;  // "makeBrief" messages so far; checked when not negative
};
// The expected count is a running total since launch, not the number of briefs during this wait.
Step Wait(double s, int briefs) { return {Step::wait, s, {}, false, briefs}; }
Step Emit(E e) { return {Step::emit, 0, e}; }
Step Net(bool up) { return {Step::network, 0, {}, up}; }
Step DisplayAsleep() { return {Step::displayAsleep, 0, {}, true}; }

// One launch with its script and its expected log. An empty lastBriefAgo leaves no earlier brief
// on record.
struct Scenario {
  const char* name;
  bool networkAtLaunch;
  std::optional<double> lastBriefAgo;  // seconds before launch
  std::vector<Step> steps;
  Lines log;  // every "brief: " line, in order
};

// The waits bracket the moment of the message. With the network up at launch, the log announces 15
// s, and the page is asked after 16.9 s but by 17.1 s. When the network comes up at 30 s, 30 + 10
// + 6.9 = 46.9 s is still too early and 47.1 s is enough, so the second network event at 40 s
// neither restarts the wait nor adds a brief. The first scenario also shows that an app start
// ignores the three-hour limit, since its last brief was only 300 s ago.
TEST(MorningBrief, Scenarios) {
  const Scenario scenarios[] = {
      {"launch with the network up, a brief 5 min before",
       true,
       300,
       {Wait(16.9, 0), Wait(0.2, 1)},
       {"brief: morning brief in 15 s (app start, network up)"}},
      {"launch without network",
       false,
       {},
       {Wait(59.9, 0), Wait(2.2, 1)},
       {"brief: morning brief in 0 s (app start, no network after 60 s)"}},
      {"network up at 30 s and again at 40 s",
       false,
       {},
       {Wait(30, 0), Net(true), Wait(10, 0), Net(true), Wait(6.9, 0), Wait(0.2, 1), Wait(30, 1)},
       {"brief: morning brief in 15 s (app start, network up)"}},
      {"sleep during the wait, then a wake",
       true,
       {},
       {Wait(5, 0), Emit(E::willSleep), Wait(60, 0), Emit(E::didWake), Wait(17.1, 1)},
       {"brief: morning brief in 15 s (app start, network up)", "brief: morning brief in 15 s (Mac wake, network up)"}},
      {"a wake 2 h after the last brief, and one 3 h after",
       true,
       {},
       {Wait(17.1, 1), Emit(E::willSleep), Wait(7198, 1), Emit(E::didWake), Wait(3600.5, 1), Emit(E::didWake),
        Wait(17.1, 2)},
       {"brief: morning brief in 15 s (app start, network up)",
        "brief: Mac wake, no brief (last morning brief 120 min ago; at most one every 3 h)",
        "brief: morning brief in 15 s (Mac wake, network up)"}},
      {"a wake with the display off waits for the display",
       true,
       {},
       {Wait(17.1, 1), Emit(E::willSleep), Wait(14400, 1), DisplayAsleep(), Emit(E::didWake), Wait(30, 1),
        Emit(E::screensDidWake), Wait(17.1, 2)},
       {"brief: morning brief in 15 s (app start, network up)",
        "brief: Mac wake with the display off; wake brief waits for the display",
        "brief: morning brief in 15 s (Mac wake, display on, network up)"}},
      {"display wakes: the first of the day, a second the same day, the first of the next day",
       true,
       {},
       {Wait(17.1, 1), Emit(E::screensDidSleep), Wait(14400, 1), Emit(E::screensDidWake), Wait(17.1, 2),
        Emit(E::screensDidSleep), Wait(3600, 2), Emit(E::screensDidWake), Wait(30, 2), Emit(E::screensDidSleep),
        Wait(72000, 2), Emit(E::screensDidWake), Wait(17.1, 3)},
       {"brief: morning brief in 15 s (app start, network up)",
        "brief: morning brief in 15 s (first display wake today, network up)",
        "brief: display wake, no brief (not a Mac wake, not the first display wake today)",
        "brief: morning brief in 15 s (first display wake today, network up)"}},
  };

  // The limit counts from the end of the 15 s wait. In the scenario with two wakes, the first
  // comes at 17.1 + 7198 = 7215.1 s, which is 7200.1 s or 120 min after the brief. The second
  // comes 3600.5 s later, at 10800.6 s, just past three hours.
  for (const auto& s : scenarios) {
    SCOPED_TRACE(s.name);
    forgetBriefMarks();
    TempDir dir;
    ShellHarness h(/*withWindow=*/false);
    // A fixed start at six in the morning keeps the date changes predictable. In the last scenario
    // the second display wake falls about 11:00 on the same day, and the third, after another
    // 72000 s, about 07:01 on the next.
    h.scheduler.setNow(localTime(2026, 3, 2, 6));
    const double launchedAt = seconds(h.scheduler.now());
    // Must be written before the launch, and is relative to the virtual clock, not the real one.
    if (s.lastBriefAgo) Config::prefs().set(AppDelegate::lastWakeBriefKey, launchedAt - *s.lastBriefAgo);
    Settings::setCurrent({{"setupDone", true}, {"dataFolder", dir.path()}});
    h.net.set(s.networkAtLaunch);
    // Created before the launch so that the first "brief: " line is caught too.
    LogTail log;
    h.app->applicationDidFinishLaunching();
    // Only the brief's own timers run on.
    for (auto id : h.timers()) h.scheduler.cancel(id);
    h.setPageReady(true);
    h.settle();

    for (const auto& step : s.steps) {
      switch (step.kind) {
        case Step::wait:
          h.scheduler.advance(step.seconds);
          break;
        case Step::emit:
          h.power.emit(step.event);
          break;
        case Step::network:
          h.net.set(step.on);
          break;
        case Step::displayAsleep:
          h.power.displayAsleep = true;
          break;
      }
      // Let the work that the step set off finish before the messages are counted.
      h.settle();
      if (step.briefs >= 0) {
        EXPECT_EQ(h.count("makeBrief"), step.briefs) << "at " << seconds(h.scheduler.now()) - launchedAt << " s";
      }
    }
    // The whole list is compared, so an unexpected extra line fails as surely as one that is
    // absent.
    EXPECT_EQ(log.lines("brief: "), s.log);
    EXPECT_EQ(h.last("makeBrief"), nlohmann::json::object());
  }
}

// The page is not marked ready here, so the test looks at the post that is waiting rather than at
// "makeBrief" messages.
TEST(MorningBrief, StartWaitsForTheWritingAndASleepDropsOnlyAMorningPush) {
  forgetBriefMarks();
  TempDir dir;
  ShellHarness h(/*withWindow=*/false);
  Settings::setCurrent({{"setupDone", true}, {"dataFolder", dir.path()}});
  h.net.set(true);
  h.app->applicationDidFinishLaunching();
  h.scheduler.advance(15);
  h.settle();
  ASSERT_TRUE(h.pendingPost());
  EXPECT_EQ(h.pendingPost()->first, "morning-brief");
  EXPECT_EQ(h.pendingPost()->second, nlohmann::json::object());
  // The time is stored as soon as the 15 s are over, while the post is still pending.
  EXPECT_EQ(Config::prefs().getNumber(AppDelegate::lastWakeBriefKey), seconds(h.scheduler.now()));

  h.power.emit(E::willSleep);
  EXPECT_FALSE(h.pendingPost());

  // Put in by hand to stand for a request by the user's assistant. The post's name decides its
  // fate: this one must survive the display going to sleep.
  h.pendingPost() = {"on-demand-brief", {{"requestedBy", "assistant"}}};
  h.power.emit(E::screensDidSleep);
  ASSERT_TRUE(h.pendingPost());
  EXPECT_EQ(h.pendingPost()->first, "on-demand-brief");
}

// The two settings are read with opposite defaults. Setup counts as done only for a real boolean
// true, so the text "true" is refused, while briefs are off only for a real boolean false, so an
// absent value or the text "no" leaves them on.
TEST(AskBrief, OnlyAReadyPageWithSetupDoneAndBriefsOnIsAsked) {
  struct Case {
    nlohmann::json settings;
    bool ready;
    bool asked;
  };
  const Case cases[] = {
      {{{"setupDone", true}}, true, true},
      {{{"setupDone", true}, {"briefOn", true}}, true, true},
      {{{"setupDone", true}, {"briefOn", "no"}}, true, true},
      {{{"setupDone", true}, {"briefOn", false}}, true, false},
      {{{"setupDone", true}}, false, false},
      {{{"setupDone", "true"}}, true, false},
      {nlohmann::json::object(), true, false},
  };
  for (const auto& c : cases) {
    // A new harness for each case starts the message count at zero.
    ShellHarness h;
    Settings::setCurrent(c.settings);
    h.setPageReady(c.ready);
    h.app->askBrief();
    EXPECT_EQ(h.count("makeBrief"), c.asked ? 1 : 0) << c.settings << " ready=" << c.ready;
  }
}

// ---- brief-request files ----

class BriefRequestTest : public ::testing::Test {
 protected:
  // The store must point at the temporary folder before a scan, because the requests are looked
  // for in its "brief" subfolder.
  void SetUp() override {
    forgetBriefMarks();
    Settings::setCurrent({{"setupDone", true}});
    h.app->store().setFolder(dir.path());
    h.setPageReady(true);
  }

  // The modification time is set after writing, since writing would replace it. It is split into
  // whole seconds and nanoseconds: 1770000010.5 becomes 1770000010 and 500000000.
  std::string request(const std::string& name, const std::string& content, double mtime) {
    const std::string path = dir.write("brief/" + name, content);
    const auto whole = static_cast<long long>(mtime);
    testing::setMtime(path, whole, static_cast<long>((mtime - static_cast<double>(whole)) * 1e9));
    return path;
  }

  // The check hands work to a queue, so the queue is drained first and the results are settled
  // afterwards. Assertions made earlier could see a half-finished scan.
  void scan() {
    h.app->checkBriefRequests();
    h.app->briefRequests().drain();
    h.settle();
  }

  // Reads 0 when no request has been handled yet.
  double mark() const { return Config::prefs().getNumber(AppDelegate::briefRequestHandledKey).value_or(0); }

  // Members are destroyed in reverse order, so the harness is gone before the folder object it
  // works in.
  TempDir dir;
  ShellHarness h;
  LogTail log;
};

TEST_F(BriefRequestTest, NewestRequestStartsOneBriefWithItsTwoMembers) {
  request("brief-request.json", R"({"requestedBy": "older"})", 1'770'000'000);
  request("Brief-Request-2.JSON",
          R"({"requestedBy": "assistant", "requestedAt": "2026-03-01T07:00:00Z", "x": 1})", 1'770'000'010.5);
  // This file and the next are newer than both requests, so they would win if a hidden name or
  // another extension were accepted.
  request(".brief-request-hidden.json", "{}", 1'770'000'020);
  request("brief-requests.txt", "{}", 1'770'000'020);

  scan();
  EXPECT_EQ(log.lines("brief: "), Lines{"brief: on-demand request (request file Brief-Request-2.JSON)"});
  ASSERT_TRUE(h.pendingPost());
  EXPECT_EQ(h.pendingPost()->first, "on-demand-brief");
  // The member "x" is left out, as only the two known members are passed on.
  EXPECT_EQ(h.pendingPost()->second,
            (nlohmann::json{{"requestedBy", "assistant"}, {"requestedAt", "2026-03-01T07:00:00Z"}}));
  // The older request is consumed along with the newest, so it cannot start a brief of its own
  // later.
  EXPECT_FALSE(dir.exists("brief/brief-request.json"));
  EXPECT_FALSE(dir.exists("brief/Brief-Request-2.JSON"));
  EXPECT_TRUE(dir.exists("brief/.brief-request-hidden.json"));
  EXPECT_TRUE(dir.exists("brief/brief-requests.txt"));
  EXPECT_DOUBLE_EQ(mark(), 1'770'000'010.5);

  // The data is reloaded first; the page is asked 1.5 s later.
  EXPECT_EQ(h.count("data"), 1);
  h.scheduler.advance(1.4);
  EXPECT_EQ(h.count("makeBrief"), 0);
  h.scheduler.advance(0.2);
  EXPECT_EQ(h.count("makeBrief"), 1);
}

TEST_F(BriefRequestTest, RequestNoNewerThanTheMarkIsDeletedSilently) {
  Config::prefs().set(AppDelegate::briefRequestHandledKey, 1'770'000'000.0);
  // Equal to the mark, not older: the comparison must treat an equal time as already handled.
  request("brief-request.json", R"({"requestedBy": "assistant"})", 1'770'000'000);
  scan();
  EXPECT_FALSE(dir.exists("brief/brief-request.json"));
  EXPECT_FALSE(h.pendingPost());
  EXPECT_THAT(log.lines(), IsEmpty());
  EXPECT_EQ(mark(), 1'770'000'000.0);
}

TEST_F(BriefRequestTest, SecondRequestWithinTenSecondsIsDroppedButConsumed) {
  request("brief-request.json", R"({"requestedBy": "first"})", 1'770'000'000);
  scan();
  h.scheduler.advance(5);
  request("brief-request.json", R"({"requestedBy": "second"})", 1'770'000'005);
  scan();
  EXPECT_EQ(log.lines("brief: "), (Lines{"brief: on-demand request (request file brief-request.json)",
                                         "brief: on-demand request ignored (request file brief-request.json); "
                                         "last one 5 s ago"}));
  EXPECT_FALSE(dir.exists("brief/brief-request.json"));
  EXPECT_EQ(h.pendingPost()->second, (nlohmann::json{{"requestedBy", "first"}}));
  // The dropped request still moves the mark forward to its own time.
  EXPECT_EQ(mark(), 1'770'000'005.0);

  // Ten seconds after the first, a third one goes through.
  h.scheduler.advance(5);
  // The ten seconds run from the accepted request. The dropped one, only 5 s back, does not extend
  // them.
  request("brief-request.json", R"({"requestedBy": "third"})", 1'770'000'010);
  scan();
  EXPECT_EQ(h.pendingPost()->second, (nlohmann::json{{"requestedBy", "third"}}));
}

// Bad content never blocks a request: empty, cut-off or non-object content still starts a brief,
// with an empty extra.
TEST_F(BriefRequestTest, OnlyNonEmptyTextMembersReachTheExtra) {
  struct Case {
    std::string content;
    nlohmann::json extra;
  };
  const Case cases[] = {
      {R"({"requestedBy": "", "requestedAt": 5})", nlohmann::json::object()},
      {R"({"requestedBy": ["a"], "requestedAt": "today"})", {{"requestedAt", "today"}}},
      {R"(["requestedBy"])", nlohmann::json::object()},
      {R"({"requestedBy": "cut off)", nlohmann::json::object()},
      {"", nlohmann::json::object()},
  };
  double mtime = 1'770'000'000;
  for (const auto& c : cases) {
    // Each file is 20 s newer than the previous one, otherwise the mark would make the scan
    // discard it silently.
    request("brief-request.json", c.content, mtime += 20);
    h.pendingPost().reset();
    scan();
    ASSERT_TRUE(h.pendingPost()) << c.content;
    EXPECT_EQ(h.pendingPost()->second, c.extra) << c.content;
    // Moves past the ten-second gap so that the next case is not dropped.
    h.scheduler.advance(10);
  }
}

// The first scan starts a brief and stores the folder's time as the mark. The second finds the
// same time, so it only reports the failed deletion again and starts nothing.
TEST_F(BriefRequestTest, UndeletableRequestIsRememberedAndReportedOnEachScan) {
  // A folder under a request's name cannot be removed with unlink.
  std::filesystem::create_directories(dir / "brief/brief-request-dir.json/inside");
  testing::setMtime(dir / "brief/brief-request-dir.json", 1'770'000'000);
  scan();
  h.scheduler.advance(30);
  scan();
  EXPECT_EQ(log.lines("brief: "), (Lines{"brief: couldn't delete brief-request-dir.json; remembered as handled",
                                         "brief: on-demand request (request file brief-request-dir.json)",
                                         "brief: couldn't delete brief-request-dir.json; remembered as handled"}));
  EXPECT_EQ(h.pendingPost()->second, nlohmann::json::object());
}

// The file stays and no mark is written, so the request is not used up.
TEST_F(BriefRequestTest, NothingHappensBeforeSetupIsDone) {
  Settings::setCurrent({{"setupDone", false}});
  request("brief-request.json", "{}", 1'770'000'000);
  scan();
  EXPECT_TRUE(dir.exists("brief/brief-request.json"));
  EXPECT_FALSE(h.pendingPost());
  EXPECT_EQ(mark(), 0);
}

}  // namespace
}  // namespace tavix
