#include "audio/orb_audio.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include "audio/system_audio_tap.h"
#include "platform/fake_audio_tap.h"
#include "platform/fake_scheduler.h"
#include "tests/log_tail.h"

namespace tavix {
namespace {

using nlohmann::json;
using Streams = std::optional<std::vector<std::uint32_t>>;
using P = OrbAudio::Pause;

constexpr const char* kOwn = "com.orvanesoft.vendrel-dashboard";
constexpr const char* kMurn = "com.vexilon.murn";

class OrbAudioTest : public ::testing::Test {
 protected:
  // Lets the controller's queue finish what it was given.
  void settle() { orb.voiceApps(); }

  void play(std::vector<AudioTap::Player> players) {
    tap.setPlaying(std::move(players));
    settle();
  }

  void startWith(const json& settings) {
    orb.configure(settings);
    orb.start();
    settle();
  }

  void advance(double seconds) {
    scheduler.advance(seconds);
    settle();
  }

  // A loud 1.5 kHz tone, as the tap's thread would hand it on.
  void loud() {
    std::vector<float> s(4096);
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 1500 * i / 48000.0));
    tap.deliver(s.data(), s.size(), 1);
  }

  // Waits until the orb's levels are all zero.
  bool silentSoon(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
      const OrbBands b = orb.bands();
      if (b.size == 0 && b.glow == 0 && b.shimmer == 0) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  FakeAudioTap tap;
  FakeScheduler scheduler;
  OrbAudio orb{&tap, &scheduler};
};

TEST_F(OrbAudioTest, VoiceAppsFromTheSettings) {
  const struct {
    json settings;
    std::vector<std::string> apps;
  } cases[] = {
      {json::object(), {kMurn, kOwn}},
      {{{"orbVoiceApps", json::array()}}, {}},
      {{{"orbVoiceApps", {{{"id", kMurn}, {"name", "Vendrel"}}}}}, {kMurn, kOwn}},
      {{{"orbVoiceApps", {{{"id", kOwn}}, {{"id", "org.x"}}}}}, {kOwn, "org.x"}},
      {{{"orbVoiceApps", {{{"name", "no id"}}, {{"id", 5}}, {{"id", "org.a"}}}}}, {"org.a", kOwn}},
      {{{"orbVoiceApps", "org.a"}}, {kMurn, kOwn}},
      {{{"orbVoiceApps", {"org.a"}}}, {kMurn, kOwn}},
  };
  for (const auto& c : cases) {
    orb.configure(c.settings);
    EXPECT_EQ(orb.voiceApps(), c.apps) << c.settings.dump();
  }
}

TEST_F(OrbAudioTest, StatesWithoutAVoiceApp) {
  startWith({{"orbVoiceApps", json::array()}});
  EXPECT_EQ(orb.state(), "no voice app chosen");
  play({{3, "org.a"}});
  orb.configure({{"orbVoiceApps", {{{"id", "org.b"}}}}});
  settle();
  EXPECT_EQ(orb.state(), "waiting for the voice app");
  EXPECT_EQ(tap.starts, 0);
}

TEST_F(OrbAudioTest, AChosenAppThatStartsPlayingIsHeardAtOnce) {
  startWith({{"orbVoiceApps", {{{"id", "org.b"}}}}});
  EXPECT_EQ(orb.state(), "waiting for the voice app");
  // No 10 s tick: the change of players starts the tap.
  play({{9, "org.b.helper"}, {4, "org.other"}, {7, "ORG.B"}, {8, "org.bb"}});
  EXPECT_EQ(orb.state(), "live");
  EXPECT_EQ(tap.started, (Streams{{7, 9}}));
  // The app quits: the tap is released and the orb waits again.
  play({{4, "org.other"}});
  EXPECT_FALSE(tap.isRunning());
  EXPECT_EQ(orb.state(), "waiting for the voice app");
}

TEST_F(OrbAudioTest, AllSoundAndChangesOfSource) {
  play({{1, kMurn}});
  startWith(json::object());
  EXPECT_EQ(tap.started, (Streams{{1}}));
  orb.configure({{"orbVoiceApps", {{{"id", kMurn}}, {{"id", kOwn}}}}});  // the same apps
  settle();
  EXPECT_EQ(tap.starts, 1);
  orb.configure({{"orbVoiceApps", {{{"id", kOwn}}, {{"id", kMurn}}}}});  // another order
  settle();
  EXPECT_EQ(tap.starts, 2);
  orb.configure({{"orbSource", "all"}});
  settle();
  EXPECT_EQ(tap.starts, 3);
  EXPECT_EQ(tap.started, Streams{});
  EXPECT_EQ(orb.state(), "live");
}

TEST_F(OrbAudioTest, ChecksLeaveAWorkingTapAloneAndRestartADeadOne) {
  play({{1, kMurn}});
  startWith({{"orbSource", "all"}});
  // Never a sound (an app silent since it started), streams intact: alive.
  advance(10);
  EXPECT_EQ(tap.starts, 1);
  // A stream broke: the next check starts again.
  tap.broken = true;
  advance(10);
  EXPECT_EQ(tap.starts, 2);
}

TEST_F(OrbAudioTest, AFailedStartIsTheStateAndIsTriedAgain) {
  testing::LogTail tail;
  tap.failure = "the sound server cannot be reached";
  startWith({{"orbSource", "all"}});
  EXPECT_EQ(orb.state(), "the sound server cannot be reached");
  EXPECT_THAT(tail.lines(), ::testing::Contains("audio: the sound server cannot be reached"));
  tap.failure.clear();
  advance(10);
  EXPECT_EQ(orb.state(), "live");
}

TEST_F(OrbAudioTest, PausesReleaseTheTapAndTheLastResumeBringsItBack) {
  play({{1, kMurn}});
  startWith(json::object());
  orb.pause(P::screens, false);
  orb.pause(P::system, true);
  EXPECT_FALSE(tap.isRunning());
  EXPECT_EQ(orb.state(), "waiting: paused, computer asleep, display asleep");
  advance(10);  // checks do nothing while paused
  EXPECT_FALSE(tap.isRunning());
  orb.resume({P::screens});
  advance(2);
  EXPECT_EQ(orb.state(), "waiting: paused, computer asleep");
  EXPECT_FALSE(tap.isRunning());
  orb.resume({P::system});
  advance(1);
  EXPECT_FALSE(tap.isRunning()) << "back only after 1.5 s";
  advance(1);
  EXPECT_TRUE(tap.isRunning());
  EXPECT_EQ(orb.state(), "live");
}

TEST_F(OrbAudioTest, APauseSoonAfterAResumeKeepsTheTapReleased) {
  play({{1, kMurn}});
  startWith(json::object());
  orb.pause(P::session, false);
  orb.resume({P::session});
  advance(1);
  orb.pause(P::screens, false);
  advance(1);
  EXPECT_FALSE(tap.isRunning());
  EXPECT_EQ(orb.state(), "waiting: paused, display asleep");
}

TEST_F(OrbAudioTest, NothingStartsTheTapAfterStop) {
  startWith(json::object());
  orb.stop();
  play({{1, kMurn}});
  orb.configure({{"orbSource", "all"}});
  orb.resume({P::screens});
  advance(20);
  EXPECT_EQ(tap.starts, 0);
}

TEST_F(OrbAudioTest, VoiceBands) {
  const struct {
    float in[3];
    std::optional<OrbBands> stored;
  } cases[] = {
      {{0.0005f, 0, 0.001f}, std::nullopt},
      {{1.7f, -0.2f, 0.5f}, OrbBands{1, 0, 0.5f}},
      {{0, 0.002f, 0}, OrbBands{0, 0.002f, 0}},
  };
  for (const auto& c : cases) {
    orb.setVoiceBands(c.in[0], c.in[1], c.in[2]);
    const OrbBands b = orb.bands();
    const OrbBands want = c.stored.value_or(OrbBands{});
    EXPECT_EQ(b.size, want.size);
    EXPECT_EQ(b.glow, want.glow);
    EXPECT_EQ(b.shimmer, want.shimmer);
  }
  orb.setExternalBands(std::nullopt);
  EXPECT_EQ(orb.bands().size, 0);
}

TEST_F(OrbAudioTest, TapLevelsMergeWithTheVoiceAndGoStale) {
  play({{1, kMurn}});
  startWith(json::object());
  loud();
  orb.setExternalBands(OrbBands{0.2f, 0.1f, 0.9f});
  OrbBands b = orb.bands();
  EXPECT_GT(b.size, 0.5f) << "the tap's louder size";
  EXPECT_EQ(b.shimmer, 0.9f) << "the voice's larger shimmer";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  b = orb.bands();
  EXPECT_EQ(b.size, 0.2f);
  EXPECT_EQ(b.glow, 0.1f);
  EXPECT_EQ(b.shimmer, 0.9f);
}

TEST_F(OrbAudioTest, TheFirstSoundAfterSilenceIsSignalledOnce) {
  std::atomic<int> signals{0};
  orb.setOnSound([&] { ++signals; });
  startWith({{"orbSource", "all"}});
  loud();
  EXPECT_EQ(signals, 0) << "nobody waits for sound";

  // Silent: the one who shows the orb waits; silence does not wake it.
  std::vector<float> zeros(4096, 0.0f);
  for (int i = 0; i < 100 && !silentSoon(std::chrono::milliseconds(0)); ++i) tap.deliver(zeros.data(), zeros.size(), 1);
  ASSERT_TRUE(silentSoon(std::chrono::milliseconds(0))) << "the meter settles at zero";
  orb.awaitSound();
  EXPECT_EQ(signals, 0);
  tap.deliver(zeros.data(), zeros.size(), 1);
  EXPECT_EQ(signals, 0);
  loud();
  EXPECT_EQ(signals, 1);
  loud();
  EXPECT_EQ(signals, 1) << "once per wait";

  // Levels already there when it starts to wait: signalled at once.
  orb.awaitSound();
  EXPECT_EQ(signals, 2);

  // The voice session's levels wake it too.
  ASSERT_TRUE(silentSoon());
  orb.awaitSound();
  EXPECT_EQ(signals, 2);
  orb.setVoiceBands(0, 0, 0);
  EXPECT_EQ(signals, 2) << "cleared levels are silence";
  orb.setVoiceBands(0.5f, 0.2f, 0.1f);
  EXPECT_EQ(signals, 3);
  orb.stop();
}

TEST(OrbAudio, WithoutACaptureOnlyTheVoiceMoves) {
  // No switch of the environment makes the levels up.
  setenv("TAVIX_ORB_BENCH", "1", 1);
  OrbAudio orb;
  EXPECT_EQ(orb.bands().size, 0.f);
  unsetenv("TAVIX_ORB_BENCH");
  orb.configure(json::object());
  orb.start();
  EXPECT_EQ(orb.state(), "system audio capture is not available");
  orb.setVoiceBands(0.5f, 0, 0);
  EXPECT_EQ(orb.bands().size, 0.5f);
  EXPECT_EQ(OrbAudio::sharedInstance(), &orb);
}

TEST(SystemAudioTap, VoiceProcessObjectsMatchIdsAndTheirDottedChildren) {
  FakeAudioTap capture;
  capture.playing = {{5, "com.a"}, {2, "COM.A.Helper"}, {3, "com.ab"}, {4, ""}, {1, "org.b"}};
  SystemAudioTap tap(capture);
  const struct {
    std::vector<std::string> prefixes;
    std::vector<std::uint32_t> ids;
  } cases[] = {
      {{"com.a"}, {2, 5}},
      {{"Com.A", "org.b"}, {1, 2, 5}},
      {{""}, {}},
      {{"com"}, {2, 3, 5}},
      {{"com.a.helper.x"}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(tap.voiceProcessObjects(c.prefixes), c.ids) << c.prefixes[0];
}

}  // namespace
}  // namespace tavix
