#include "shell/mic_watch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/config.h"
#include "core/iso_time.h"
#include "core/settings.h"
#include "platform/fake_mic_users.h"
#include "platform/fake_scheduler.h"
#include "shell/mic_defaults.h"
#include "tests/shell_harness.h"
#include "tests/log_tail.h"

namespace tavix {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::LogTail;
using testing::ShellHarness;
using nlohmann::json;

// An app on the default exclude list and one on the default allow list.
std::string defaultExcluded() { return MicDefaults::exclude()[0]["id"]; }
std::string defaultAllowed() { return MicDefaults::allow()[0]["id"]; }

TEST(MicWatchDecision, SettingsChooseWhichAppsBringTheDashboardForward) {
  struct Case {
    json settings;
    std::string app;
    std::optional<bool> fire;
  };
  const json only = {{"micMode", "only"}};
  const Case cases[] = {
      // Default mode: everything but the exclude list.
      {json::object(), defaultExcluded(), false},
      {json::object(), defaultAllowed(), true},
      {json::object(), "org.example.Browser", true},
      {{{"micMode", "Only"}}, "org.example.Browser", true},
      // "only": just the allow list.
      {only, defaultAllowed(), true},
      {only, "com.vexilon.murn", true},
      {only, defaultExcluded(), false},
      {only, "org.example.Browser", false},
      {{{"micMode", "only"}, {"micAllow", {{{"id", "org.example.Browser"}}}}}, "org.example.Browser", true},
      {{{"micMode", "only"}, {"micAllow", {{{"id", "org.example.Browser"}}}}}, defaultAllowed(), false},
      // A stored empty list is empty; a list that is not all objects is not used.
      {{{"micExclude", json::array()}}, defaultExcluded(), true},
      {{{"micExclude", {{{"id", "x.y"}}, {{"name", "no id"}}}}}, "x.y", false},
      {{{"micExclude", {{{"id", "x.y"}}, {{"name", "no id"}}}}}, defaultExcluded(), true},
      {{{"micExclude", {{{"id", "x.y"}}, 5}}}, defaultExcluded(), false},
      {{{"micExclude", defaultExcluded()}}, defaultExcluded(), false},
      // Only a boolean false turns the whole reaction off.
      {{{"frontOnMic", false}}, defaultAllowed(), std::nullopt},
      {{{"frontOnMic", "false"}}, defaultAllowed(), true},
      {{{"frontOnMic", true}, {"micMode", "only"}}, defaultExcluded(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(MicWatch::shouldFire(c.settings, c.app), c.fire) << c.settings << " " << c.app;
}

TEST(MicWatchDecision, HelperProcessesCountAsTheirApp) {
  const std::pair<std::string, std::string> cases[] = {
      {"com.x.app.helper", "com.x.app"},
      {"com.x.App.Helper (Renderer)", "com.x.App"},
      {"com.x.app.Electron-Helper.gpu", "com.x.app"},
      {"com.x.app.electron-helper.helper", "com.x.app"},
      {"com.x.app", "com.x.app"},
      {".helper", ""},
  };
  for (const auto& [id, app] : cases) EXPECT_EQ(MicWatch::withoutHelper(id), app) << id;
}

class MicWatchLook : public ::testing::Test {
 protected:
  MicWatchLook() {
    watch.onStart = [this](const std::string& id) { started.push_back(id); };
  }
  // The look a change asks for.
  void poll() { scheduler.advance(0.75); }

  FakeMicUsers users;
  FakeScheduler scheduler;
  MicWatch watch{users, scheduler};
  std::vector<std::string> started;
};

TEST_F(MicWatchLook, ReportsOnlyTheFirstNewcomerOfEachLook) {
  users.set({"org.already.recording"});
  watch.start();
  poll();
  EXPECT_THAT(started, IsEmpty());

  users.set({"org.already.recording", "org.zed", "com.bee"});
  poll();
  poll();
  EXPECT_THAT(started, ElementsAre("com.bee"));  // org.zed is never reported while it records

  // An app that stops and starts again is new again.
  users.set({"org.zed", "com.bee"});
  poll();
  users.set({"org.zed", "com.bee", "org.already.recording"});
  poll();
  EXPECT_THAT(started, ElementsAre("com.bee", "org.already.recording"));
}

// While the users stay as they are nothing wakes the program; a change is
// looked at 0.75 s after it was told, and changes told meanwhile share that look.
TEST_F(MicWatchLook, LooksOnlyAfterAChange) {
  watch.start();
  EXPECT_EQ(scheduler.pending(), 0u);

  users.set({"org.zed"});
  scheduler.advance(0.5);
  users.set({"org.zed", "com.bee"});
  EXPECT_EQ(scheduler.pending(), 1u);
  scheduler.advance(0.2);
  EXPECT_THAT(started, IsEmpty());
  scheduler.advance(0.05);
  EXPECT_THAT(started, ElementsAre("com.bee"));
  EXPECT_EQ(scheduler.pending(), 0u);

  users.set({"org.zed", "com.bee", "com.ant"});
  poll();
  EXPECT_THAT(started, ElementsAre("com.bee", "com.ant"));
  EXPECT_EQ(scheduler.pending(), 0u);
}

TEST_F(MicWatchLook, OwnAndSystemStreamsNeverCountAndHelpersFoldIntoTheirApp) {
  watch.start();
  users.set({std::string(Config::bundleID), "com.apple.example", "", ".helper"});
  poll();
  EXPECT_THAT(started, IsEmpty());
  EXPECT_THAT(watch.inputApps(), IsEmpty());

  users.set({"com.x.chat.helper.renderer", "com.x.chat.Electron-Helper"});
  poll();
  EXPECT_THAT(watch.inputApps(), ElementsAre("com.x.chat"));
  EXPECT_THAT(started, ElementsAre("com.x.chat"));
}

class MicStartedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h.setPageReady(true);
    h.window->fullScreen = true;  // bringing it forward only presents it
    h.app->startMicWatch();
  }

  // An app starts recording; the next look notices it.
  void starts(const std::string& app) {
    h.mic.add(app);
    h.scheduler.advance(0.75);
    h.settle();
  }

  ShellHarness h;
  LogTail log;
};

TEST_F(MicStartedTest, DefaultModeIgnoresExcludedAppsAndBringsOthersForward) {
  starts(defaultExcluded());
  EXPECT_EQ(log.lines("front: "), std::vector<std::string>{"front: microphone in use by " + defaultExcluded() + " — ignored"});
  EXPECT_EQ(h.last("micLast"),
            (json{{"id", defaultExcluded()}, {"name", defaultExcluded()}, {"fired", false}, {"at", iso8601(h.scheduler.now())}}));
  EXPECT_EQ(h.window->presents, 1);  // only the first showing of the window

  log.mark();
  starts(defaultAllowed());
  EXPECT_EQ(log.lines("front: "),
            std::vector<std::string>{"front: microphone in use by " + defaultAllowed() + " — come forward"});
  EXPECT_EQ(h.last("micLast")["fired"], true);
  EXPECT_EQ(h.last("micLast")["id"], defaultAllowed());
  EXPECT_EQ(h.window->presents, 2);
}

TEST_F(MicStartedTest, FrontOnMicFalseDoesNothingAtAll) {
  Settings::setCurrent({{"frontOnMic", false}});
  starts(defaultAllowed());
  EXPECT_THAT(log.lines(), IsEmpty());
  EXPECT_EQ(h.count("micLast"), 0);
  EXPECT_EQ(h.window->presents, 1);
}

TEST_F(MicStartedTest, OnlyModeBringsForwardJustTheAllowList) {
  Settings::setCurrent({{"micMode", "only"}});
  h.window->fullScreen = false;
  starts("org.example.Browser");
  EXPECT_EQ(h.last("micLast")["fired"], false);
  EXPECT_EQ(h.window->recentres, 0);
  starts(defaultAllowed());
  EXPECT_EQ(h.last("micLast")["fired"], true);
  EXPECT_EQ(h.window->recentres, 1);
  h.scheduler.advance(0.25);
  EXPECT_TRUE(h.window->fullScreen);
}

}  // namespace
}  // namespace tavix
