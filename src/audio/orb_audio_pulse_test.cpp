// The orb controller on the real tap, against PulseAudio: the server of
// tests/services.sh with a null sink of each test's own, or a server of the
// test's own where a test needs the default output or a restart. Outside
// tests/services.sh every test here skips.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "audio/orb_audio.h"
#include "platform/fake_scheduler.h"
#include "platform/pulse_audio_tap.h"
#include "tests/log_tail.h"
#include "tests/pulse_player.h"
#include "tests/temp_dir.h"

namespace tavix {
namespace {

using nlohmann::json;
using testing::LogTail;
using testing::NullSink;
using testing::PrivatePulse;
using testing::TonePlayer;

using testing::waitUntil;

std::string unique(const std::string& name) { return testing::uniqueId(name); }

// Nothing makes pred true for a while.
bool staysFalse(const std::function<bool()>& pred, std::chrono::milliseconds span = std::chrono::milliseconds(600)) {
  return !waitUntil(pred, span);
}

int tapStarts(const LogTail& tail) {
  int n = 0;
  for (const auto& line : tail.lines()) n += line.starts_with("audio: tap running");
  return n;
}

class OrbOnPulse {
 public:
  explicit OrbOnPulse(const std::string& server = "", double retrySeconds = 5)
      : connection(std::make_shared<PulseConnection>(
            PulseConnection::Options{"tavix-test", "org.tavix.test", retrySeconds, server})),
        tap(connection),
        orb(&tap, &scheduler) {}

  bool loud() const { return orb.bands().size > 0.3f; }
  bool silent() const { return orb.bands().size == 0; }

  std::shared_ptr<PulseConnection> connection;
  PulseAudioTap tap;
  FakeScheduler scheduler;
  OrbAudio orb;
};

TEST(OrbAudioPulse, HearsOnlyTheChosenAppAndPicksItUpAgain) {
  TAVIX_SKIP_WITHOUT_PULSE();
  NullSink sink(unique("sink").substr(3));
  ASSERT_TRUE(sink.loaded());
  const std::string chosen = unique("chosen"), other = unique("other");
  TonePlayer otherPlayer(sink.name(), other, 1000, 0.3f);
  ASSERT_TRUE(otherPlayer.started());

  OrbOnPulse o;
  o.orb.configure({{"orbVoiceApps", {{{"id", chosen}}}}});
  o.orb.start();
  EXPECT_TRUE(waitUntil([&] { return o.orb.state() == "waiting for the voice app"; })) << o.orb.state();
  EXPECT_TRUE(staysFalse([&] { return !o.silent(); })) << "another app's sound reached the orb";

  auto player = std::make_unique<TonePlayer>(sink.name(), chosen, 1500, 0.3f);
  EXPECT_TRUE(waitUntil([&] { return o.orb.state() == "live" && o.loud(); })) << o.orb.state();

  // The chosen app quits while the other plays on: the orb rests.
  player.reset();
  EXPECT_TRUE(waitUntil([&] { return o.silent() && o.orb.state() == "waiting for the voice app"; }))
      << o.orb.state();

  // And it is heard again when it comes back.
  player = std::make_unique<TonePlayer>(sink.name(), chosen + ".helper", 1500, 0.3f);
  EXPECT_TRUE(waitUntil([&] { return o.orb.state() == "live" && o.loud(); })) << o.orb.state();
  o.orb.stop();
}

// The server moves the app's stream to another output when its own goes
// away; the tap follows it there.
TEST(OrbAudioPulse, AnAppWhoseOutputGoesAwayIsHeardOnItsNewOutput) {
  TAVIX_SKIP_WITHOUT_PULSE();
  auto sink = std::make_unique<NullSink>(unique("gone").substr(3));
  const std::string id = unique("app");
  TonePlayer player(sink->name(), id, 1500, 0.3f);
  OrbOnPulse o;
  LogTail tail;
  o.orb.configure({{"orbVoiceApps", {{{"id", id}}}}});
  o.orb.start();
  ASSERT_TRUE(waitUntil([&] { return o.loud(); }));
  sink.reset();
  EXPECT_TRUE(waitUntil([&] { return tapStarts(tail) == 2 && o.loud(); }))
      << o.orb.state() << ::testing::PrintToString(tail.lines());
  EXPECT_EQ(o.orb.state(), "live");
  o.orb.stop();
}

TEST(OrbAudioPulse, TwoChosenAppsAreSummed) {
  TAVIX_SKIP_WITHOUT_PULSE();
  NullSink sink(unique("sink").substr(3));
  const std::string a = unique("a"), b = unique("b");
  TonePlayer playerA(sink.name(), a, 1500, 0.3f);
  TonePlayer playerB(sink.name(), b, 1500, 0.3f);
  OrbOnPulse o;
  LogTail tail;
  o.orb.configure({{"orbVoiceApps", {{{"id", a}}, {{"id", b}}}}});
  o.orb.start();
  EXPECT_TRUE(waitUntil([&] { return o.loud(); }));
  EXPECT_THAT(tail.lines(), ::testing::Contains(::testing::StartsWith("audio: tap running (2 voice process(es)), clock ")));
  // One quiet app is silence, not a dead tap: the other is still heard.
  playerA.pause(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(waitUntil([&] { return o.loud(); }));
  o.orb.stop();
}

TEST(OrbAudioPulse, AQuietAppKeepsTheTapAlive) {
  TAVIX_SKIP_WITHOUT_PULSE();
  NullSink sink(unique("sink").substr(3));
  const std::string id = unique("quiet");
  TonePlayer player(sink.name(), id, 1500, 0.3f);
  OrbOnPulse o;
  LogTail tail;
  o.orb.configure({{"orbVoiceApps", {{{"id", id}}}}});
  o.orb.start();
  ASSERT_TRUE(waitUntil([&] { return o.loud(); }));
  player.pause(true);  // sends nothing for longer than the liveness span
  EXPECT_TRUE(waitUntil([&] { return o.silent(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(5500));
  o.scheduler.advance(10);
  o.orb.voiceApps();  // the check has run
  EXPECT_EQ(o.orb.state(), "live");
  EXPECT_EQ(tapStarts(tail), 1) << "the quiet tap was started again";
  player.pause(false);
  EXPECT_TRUE(waitUntil([&] { return o.loud(); }));
  o.orb.stop();
}

TEST(OrbAudioPulse, AllSoundFollowsEveryAppAndComesBackAfterAServerRestart) {
  TAVIX_SKIP_WITHOUT_PULSE();
  testing::TempDir dir;
  PrivatePulse server(dir.path());
  ASSERT_TRUE(server.start()) << dir.read("pulse.log");
  LogTail tail;
  OrbOnPulse o(server.server(), 0.3);
  o.orb.configure({{"orbSource", "all"}});
  o.orb.start();
  EXPECT_TRUE(waitUntil([&] { return o.orb.state() == "live"; })) << o.orb.state();
  {
    TonePlayer one(std::string("own"), unique("one"), 1500, 0.3f, server.server());
    EXPECT_TRUE(waitUntil([&] { return o.loud(); }));
  }
  EXPECT_TRUE(waitUntil([&] { return o.silent(); }));
  {
    TonePlayer two(std::string("own"), unique("two"), 800, 0.3f, server.server());
    EXPECT_TRUE(waitUntil([&] { return o.loud(); }));
  }

  server.kill();
  EXPECT_TRUE(waitUntil([&] { return o.silent(); }));
  ASSERT_TRUE(server.start());
  TonePlayer again(std::string("own"), unique("again"), 1500, 0.3f, server.server());
  ASSERT_TRUE(again.started());
  // The connection is back within its retry time; the next check starts
  // the tap again.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  o.scheduler.advance(10);
  EXPECT_TRUE(waitUntil([&] { return o.orb.state() == "live" && o.loud(); }))
      << o.orb.state() << ::testing::PrintToString(tail.lines());
  o.orb.stop();
}

}  // namespace
}  // namespace tavix
