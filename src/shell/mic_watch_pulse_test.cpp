// The microphone watch on the PulseAudio server of tests/services.sh: apps
// start recording from the null source "fakemic" in other processes, and
// the dashboard reacts as its settings say. Outside tests/services.sh every
// test here skips.

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "core/config.h"
#include "core/settings.h"
#include "platform/pulse_mic_users.h"
#include "shell/mic_defaults.h"
#include "tests/pulse_player.h"
#include "tests/shell_harness.h"
#include "tests/recorder.h"

namespace tavix {
namespace {

using testing::InProcessRecorder;
using testing::Recorder;
using testing::ShellHarness;

class MicWatchPulseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h.setPageReady(true);
    h.app->startMicWatch();
  }

  // Lets the watch look every 0.75 s (virtual time) while the server's
  // reports arrive (real time), until a "micLast" names the app.
  nlohmann::json micLastOf(const std::string& app) {
    for (int i = 0; i < 500; ++i) {
      h.scheduler.advance(0.75);
      h.settle();
      for (const auto& m : h.messages()) {
        if (m["type"] == "micLast" && m["data"]["id"] == app) return m["data"];
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return nullptr;
  }

  PulseMicUsers users{{std::string(Config::displayName), std::string(Config::bundleID)}};
  ShellHarness h{true, &users};
};

TEST_F(MicWatchPulseTest, AllowListedAppBringsTheWindowForward) {
  TAVIX_SKIP_WITHOUT_PULSE();
  const int presents = h.window->presents;
  Recorder app("fakemic", "application.id=org.example.Talk");
  const auto last = micLastOf("org.example.Talk");
  ASSERT_FALSE(last.is_null());
  EXPECT_EQ(last["fired"], true);
  EXPECT_EQ(h.window->recentres, 1);
  EXPECT_GT(h.window->presents, presents);
  h.scheduler.advance(0.25);
  EXPECT_TRUE(h.window->fullScreen);
}

TEST_F(MicWatchPulseTest, ExcludedAppIsReportedButLeavesTheWindowAlone) {
  TAVIX_SKIP_WITHOUT_PULSE();
  const int presents = h.window->presents;
  const std::string excluded = MicDefaults::exclude()[0]["id"];
  Recorder app("fakemic", "application.id=" + excluded);
  const auto last = micLastOf(excluded);
  ASSERT_FALSE(last.is_null());
  EXPECT_EQ(last["fired"], false);
  EXPECT_EQ(last["name"], excluded);
  EXPECT_EQ(h.window->presents, presents);
  EXPECT_EQ(h.window->recentres, 0);
}

TEST_F(MicWatchPulseTest, OwnCaptureIsNeverReported) {
  TAVIX_SKIP_WITHOUT_PULSE();
  InProcessRecorder own("fakemic", "org.example.Any");  // from our process, under any id
  ASSERT_TRUE(own.started());
  Recorder marker("fakemic", "application.id=ai.perplexity.mac");
  ASSERT_FALSE(micLastOf("ai.perplexity.mac").is_null());
  EXPECT_EQ(h.count("micLast"), 1);
  EXPECT_FALSE(h.app->micWatch()->inputApps().contains("org.example.Any"));
}

}  // namespace
}  // namespace tavix
