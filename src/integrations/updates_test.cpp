// The preflight, its dialog and the updater's reports as steps and log lines.

#include "integrations/updates.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/log_tail.h"
#include "version.h"
#include "tests/temp_dir.h"

namespace tavix {
namespace {

using ::testing::ElementsAre;
using testing::LogTail;

// Counts the checks it is asked for; reports nothing by itself.
class CountingUpdater final : public Updater {
 public:
  CountingUpdater(int* checks, bool canUpdate) : checks_(checks), canUpdate_(canUpdate) {}
  void check() override { ++*checks_; }
  bool canUpdate() const override { return canUpdate_; }

 private:
  int* checks_;
  bool canUpdate_;
};

Preflight at(std::string path) {
  Preflight p;
  p.bundlePath = std::move(path);
  p.owner = "ana";
  p.me = "ana";
  return p;
}

TEST(UpdatePreflight, ProblemsAndTheirDialog) {
  struct Case {
    const char* what;
    std::function<void(Preflight&)> setUp;
    std::vector<std::string> problems;
    std::string detail;
    std::vector<std::string> buttons;
  };
  const std::vector<std::string> move = {"Move to Applications…", "Cancel", "Check anyway"};
  const std::vector<std::string> check = {"Check anyway", "Cancel"};
  const Case cases[] = {
      {"outside the install place", [](Preflight& p) { p.inApplications = false; }, {"notInApplications"},
       "Tavix isn't in ~/Applications (it's at /home/ana/Downloads/Tavix).", move},
      {"read-only mount", [](Preflight& p) { p.translocated = true; }, {"notInApplications"},
       "Tavix is running from a read-only copy, so it can't update itself.", move},
      {"another user's copy", [](Preflight& p) { p.owner = "bo", p.writable = false; }, {"ownedByOtherUser"},
       "This copy of Tavix belongs to the user “bo”, so “ana” can't replace it.", check},
      {"another user's copy we may write", [](Preflight& p) { p.owner = "bo"; }, {}, "", {}},
      {"own copy, folder not writable", [](Preflight& p) { p.parentWritable = false; }, {"notWritable"},
       "This user can't write to Tavix's app folder.", check},
      {"others run it", [](Preflight& p) { p.otherUsers = {"bo", "cy"}; }, {"runningForOtherUser"},
       "Tavix is also open for “bo”, “cy”. Ask them to quit it first, or the update may not finish.", check},
      {"everything at once",
       [](Preflight& p) {
         p.inApplications = false;
         p.owner = "bo";
         p.writable = false;
         p.otherUsers = {"cy"};
       },
       {"notInApplications", "ownedByOtherUser", "runningForOtherUser"},
       "Tavix isn't in ~/Applications (it's at /home/ana/Downloads/Tavix).\n\n"
       "This copy of Tavix belongs to the user “bo”, so “ana” can't replace it.\n\n"
       "Tavix is also open for “cy”. Ask them to quit it first, or the update may not finish.",
       move},
  };
  for (const auto& c : cases) {
    Preflight p = at("/home/ana/Downloads/Tavix");
    c.setUp(p);
    p.decide();
    EXPECT_EQ(p.problems, c.problems) << c.what;
    if (c.problems.empty()) continue;
    const auto alert = Updates::preflightAlert(p);
    EXPECT_EQ(alert.message, "Before Tavix can update") << c.what;
    EXPECT_EQ(alert.detail, c.detail) << c.what;
    EXPECT_EQ(alert.buttons, c.buttons) << c.what;
  }
}

TEST(UpdatePreflight, SummaryLine) {
  Preflight p = at("/home/ana/Applications/Tavix");
  p.parentWritable = false;
  p.otherUsers = {"bo", "cy"};
  EXPECT_EQ(p.summary(),
            "path=/home/ana/Applications/Tavix owner=ana me=ana writable=true parentWritable=false "
            "inApplications=true translocated=false otherUsersRunning=bo,cy");
  EXPECT_THAT(at("/x").summary(), ::testing::EndsWith("otherUsersRunning=none"));
}

// A proc tree of fixture folders, owned by the users they stand for.
TEST(UpdatePreflight, OtherUsersComeFromEachProcessFirstArgumentAndOwner) {
  testing::TempDir proc;
  struct Process {
    const char* pid;
    uid_t uid;
    std::string cmdline;
  };
  const uid_t me = ::getuid();
  const Process processes[] = {
      {"100", 1, std::string("/opt/x/tavix\0--flag\0", 20)},            // daemon runs it
      {"101", 1, std::string("tavix\0", 6)},                             // again: named once
      {"102", 2, std::string("/usr/bin/tavix-helper-with-long-name\0", 37)},  // another program
      {"103", me, std::string("/home/me/Applications/Tavix/tavix\0", 35)},   // this user
      {"104", 2, std::string("/home/bin/Applications/Tavix/tavix\0", 35)},   // bin runs it
      {"self", 3, std::string("tavix\0", 6)},                            // not a process folder
  };
  for (const auto& p : processes) {
    const std::string file = proc.write(std::string(p.pid) + "/cmdline", p.cmdline);
    ASSERT_EQ(::chown((proc / p.pid).c_str(), p.uid, p.uid), 0);
  }
  EXPECT_THAT(Preflight::otherUsersRunning(proc.path(), "tavix", me), ElementsAre("bin", "daemon"));
  EXPECT_TRUE(Preflight::otherUsersRunning(proc.path(), "other", me).empty());
}

class UpdatesFlow : public ::testing::Test {
 protected:
  void configure(Preflight preflight, bool canUpdate = true) {
    Updates::Env env;
    env.updater = std::make_unique<CountingUpdater>(&checks, canUpdate);
    env.alerts = &alerts;
    env.preflight = [preflight] { return preflight; };
    env.move = [this](const Preflight&) {
      ++moves;
      return Updates::Moved{"/home/ana/Applications/Tavix", moveError, moveLeft};
    };
    env.relaunch = [this](const std::string& folder, std::function<void(std::optional<std::string>)> done) {
      relaunched.push_back(folder);
      done(std::nullopt);
    };
    env.quit = [this] { ++quits; };
    updates.configure(std::move(env));
    updates.onChange = [this](const nlohmann::json& j) { page.push_back(j); };
  }
  Updates updates;

  FakeUpdateAlerts alerts;
  int checks = 0, moves = 0, quits = 0;
  std::optional<std::string> moveError, moveLeft;
  std::vector<std::string> relaunched;
  std::vector<nlohmann::json> page;
};

TEST_F(UpdatesFlow, TheDialogsAnswersLeadToACheckAMoveOrNothing) {
  Preflight outside = at("/home/ana/Downloads/Tavix");
  outside.inApplications = false;
  outside.decide();
  Preflight others = at("/home/ana/Applications/Tavix");
  others.otherUsers = {"bo"};
  others.decide();
  struct Case {
    const char* what;
    Preflight preflight;
    int button;  // -2: no dialog expected
    std::optional<std::string> moveError;
    int checks, moves, quits;
    std::vector<std::string> steps;
    bool canUpdate = true;
  };
  const Case cases[] = {
      {"no problems", at("/home/ana/Applications/Tavix"), -2, {}, 1, 0, 0, {"preflight", "checking"}},
      {"cancel", outside, 1, {}, 0, 0, 0, {"preflight", "cancelled by user at preflight"}},
      {"closed", outside, -1, {}, 0, 0, 0, {"preflight", "cancelled by user at preflight"}},
      {"check anyway (third)", outside, 2, {}, 1, 0, 0, {"preflight", "checking"}},
      {"move", outside, 0, {}, 0, 1, 1, {"preflight", "move to Applications", "cancelled by user at preflight"}},
      {"failed move", outside, 0, "no space left", 0, 1, 0,
       {"preflight", "move to Applications", "cancelled by user at preflight"}},
      {"check anyway (first)", others, 0, {}, 1, 0, 0, {"preflight", "checking"}},
      // A build with no release key says so at once: moving it first would help nothing.
      {"a build that never updates", outside, -2, {}, 1, 0, 0, {"preflight", "checking"}, false},
  };
  for (const auto& c : cases) {
    checks = moves = quits = 0;
    relaunched.clear();
    moveError = c.moveError;
    alerts.asked.clear();
    configure(c.preflight, c.canUpdate);
    LogTail log;
    updates.checkForUpdates();
    if (c.button != -2) {
      ASSERT_EQ(alerts.open.size(), 1u) << c.what;
      alerts.answer(c.button);
    }
    std::vector<std::string> steps;
    for (const auto& line : log.lines("updates: step ")) steps.push_back(line.substr(14));
    EXPECT_EQ(steps, c.steps) << c.what;
    EXPECT_EQ(checks, c.checks) << c.what;
    EXPECT_EQ(moves, c.moves) << c.what;
    EXPECT_EQ(log.lines("updates: preflight: ").size(), 1u) << c.what;
    if (c.moves && !c.moveError) {
      // Where the copy went is said before it opens from there.
      ASSERT_EQ(alerts.asked.size(), 2u) << c.what;
      EXPECT_EQ(alerts.asked[1].message, "Tavix is now in /home/ana/Applications/Tavix");
      EXPECT_THAT(alerts.asked[1].detail, ::testing::HasSubstr("applications menu"));
      EXPECT_TRUE(relaunched.empty());
      alerts.answer(0);
      EXPECT_THAT(relaunched, ElementsAre("/home/ana/Applications/Tavix"));
    }
    EXPECT_EQ(quits, c.quits) << c.what;
    if (c.moveError) {
      ASSERT_EQ(alerts.asked.size(), 2u);
      EXPECT_EQ(alerts.asked[1].message, "Tavix couldn't move itself to Applications.");
      EXPECT_THAT(alerts.asked[1].detail, ::testing::StartsWith("no space left\n\nThe details are in ~/"));
      EXPECT_THAT(log.lines("updates: FAILED"),
                  ElementsAre("updates: FAILED at step move to Applications: no space left | " + c.preflight.summary()));
      alerts.answer(0);
    }
  }
}

TEST_F(UpdatesFlow, AMoveSaysWhatOfTheEarlierCopyCouldntBeMovedOutOfItsWay) {
  Preflight outside = at("/home/ana/Downloads/Tavix");
  outside.inApplications = false;
  outside.decide();
  moveLeft = "“notes.txt” couldn't be moved back into “/home/ana/Applications/Tavix” (File exists): it is still in "
             "“/home/ana/Applications/.Tavix.move-1”";
  configure(outside);
  LogTail log;
  updates.checkForUpdates();
  alerts.answer(0);
  ASSERT_EQ(alerts.asked.size(), 2u);
  EXPECT_THAT(alerts.asked[1].detail, ::testing::EndsWith("this copy closes.\n\n" + *moveLeft + "."));
  EXPECT_THAT(log.lines("updates: after the move, "), ElementsAre("updates: after the move, " + *moveLeft));
}

TEST_F(UpdatesFlow, ReportsBecomeStepsAndLogLines) {
  configure(at("/home/ana/Applications/Tavix"));
  using K = UpdateEvent::Kind;
  const UpdateError noUpdate{"You're up to date.", Updater::errorDomain, Updater::noUpdateCode};
  const UpdateError broken{"The download failed: the server answered 500.", Updater::errorDomain, 1};
  const std::string summary = " | " + at("/home/ana/Applications/Tavix").summary();
  struct Case {
    const char* what;
    std::vector<UpdateEvent> events;
    std::vector<std::string> lines;
    nlohmann::json end;
  };
  const Case cases[] = {
      {"no update",
       {{K::feedRead, 2}, {K::noUpdate}, {K::cycleFinished, 0, "", "", noUpdate}},
       {"updates: step feed read (2 item(s))", "updates: step up to date", "updates: cycle finished at step up to date"},
       {{"step", "idle"}, {"result", "upToDate"}, {"version", Version::string}}},
      {"a failed download",
       {{K::feedRead, 1},
        {K::found, 0, "0.2.0", "0.2"},
        {K::willDownload, 0, "0.2.0"},
        {K::downloadFailed, 0, "0.2.0", "", broken},
        {K::cycleFinished, 0, "", "", broken}},
       // Logged once, though the cycle's end reports it again.
       {"updates: step feed read (1 item(s))", "updates: step found 0.2 (0.2.0)", "updates: step downloading 0.2.0",
        "updates: FAILED at step download 0.2.0: The download failed: the server answered 500. [TavixUpdater 1]" +
            summary},
       {{"step", "idle"}, {"result", "failed"}, {"message", "The download failed: the server answered 500."}}},
      {"an install that aborts",
       {{K::downloaded, 0, "0.2.0"},
        {K::willExtract},
        {K::extracted},
        {K::willInstall, 0, "0.2.0"},
        {K::willRelaunch},
        {K::aborted, 0, "", "", broken},
        {K::cycleFinished, 0, "", "", broken}},
       {"updates: step downloaded 0.2.0", "updates: step extracting", "updates: step extracted",
        "updates: step installing 0.2.0", "updates: step relaunching",
        "updates: FAILED at step relaunching: The download failed: the server answered 500. [TavixUpdater 1]" + summary},
       {{"step", "idle"}, {"result", "failed"}, {"message", "The download failed: the server answered 500."}}},
      {"a cycle that ends with an error of its own",
       {{K::feedRead, 1}, {K::cycleFinished, 0, "", "", broken}},
       {"updates: step feed read (1 item(s))",
        "updates: FAILED at step feed read (1 item(s)): The download failed: the server answered 500. [TavixUpdater 1]" +
            summary},
       {{"step", "idle"}, {"result", "failed"}, {"message", "The download failed: the server answered 500."}}},
  };
  for (const auto& c : cases) {
    page.clear();
    LogTail log;
    for (const auto& e : c.events) updates.handle(e);
    EXPECT_EQ(log.lines("updates: "), c.lines) << c.what;
    if (!c.end.is_null()) {
      EXPECT_EQ(page.back(), c.end) << c.what;
      EXPECT_EQ(updates.step(), "idle") << c.what;
    }
  }
}

}  // namespace
}  // namespace tavix
