// The tap's own pace against PulseAudio: what it costs while nothing is
// heard, and that sound still comes through at once. Against the server of
// tests/services.sh with a null sink of each test's own, or a server of the
// test's own where all sound (the default output) is listened to. Outside
// tests/services.sh every test here skips.

#include "platform/pulse_audio_tap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>

#include "platform/silence_watch.h"
#include "tests/pulse_player.h"
#include "tests/temp_dir.h"

namespace tavix {
namespace {

using testing::NullSink;
using testing::PrivatePulse;
using testing::TonePlayer;
using testing::waitUntil;

// What the tap hands on: how often, and whether there was sound in it.
struct Heard {
  std::atomic<int> calls{0};
  std::atomic<int> loudCalls{0};

  AudioTap::Sink sink() {
    return [this](const float* samples, std::size_t frames, std::uint32_t channels) {
      ++calls;
      for (std::size_t i = 0; i < frames * channels; ++i) {
        if (std::fabs(samples[i]) > 0.05f) {
          ++loudCalls;
          break;
        }
      }
    };
  }
};

// No call for a while (the tap rests).
bool staysQuiet(const Heard& heard) {
  const int before = heard.calls;
  return !waitUntil([&] { return heard.calls != before; }, std::chrono::milliseconds(600));
}

std::shared_ptr<PulseConnection> connect(const std::string& server = "") {
  return std::make_shared<PulseConnection>(PulseConnection::Options{"tavix-test", "org.tavix.test", 0.3, server});
}

TEST(PulseAudioTapPace, AllSoundRestsWhileNothingPlaysAndWakesForTheFirstSound) {
  TAVIX_SKIP_WITHOUT_PULSE();
  testing::TempDir dir;
  PrivatePulse server(dir.path());
  ASSERT_TRUE(server.start()) << dir.read("pulse.log");
  PulseAudioTap tap(connect(server.server()));
  Heard heard;
  ASSERT_TRUE(waitUntil([&] { return tap.start(std::nullopt, heard.sink()).empty(); }));
  EXPECT_TRUE(tap.healthy()) << "a capture started at once follows the server's default output";
  // Nothing plays on the output: the capture rests and nothing is handed on.
  EXPECT_TRUE(waitUntil([&] { return tap.pieceMs() == 0; }));
  EXPECT_TRUE(staysQuiet(heard));
  EXPECT_TRUE(tap.healthy()) << "a resting capture is still a working one";

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    {
      TonePlayer player(std::string("own"), testing::uniqueId("tone"), 1000, 0.3f, server.server());
      ASSERT_TRUE(player.started());
      EXPECT_TRUE(waitUntil([&] { return heard.loudCalls > 0; }));
      EXPECT_EQ(tap.pieceMs(), SilenceWatch::smallPieceMs);
    }
    EXPECT_TRUE(waitUntil([&] { return tap.pieceMs() == 0; }));
    EXPECT_TRUE(staysQuiet(heard));
    heard.loudCalls = 0;
  }
  tap.stop();
}

TEST(PulseAudioTapPace, AStreamOfSilenceComesInLargePiecesAndSoundInSmallOnes) {
  TAVIX_SKIP_WITHOUT_PULSE();
  NullSink sink(testing::uniqueId("tap-pace").substr(3));
  ASSERT_TRUE(sink.loaded());
  const std::string id = testing::uniqueId("silent");
  TonePlayer player(sink.name(), id, 1000, 0.0f);
  ASSERT_TRUE(player.started());
  PulseAudioTap tap(connect());
  std::optional<std::uint32_t> stream;
  ASSERT_TRUE(waitUntil([&] {
    for (const auto& p : tap.players()) {
      if (p.appId == id) stream = p.stream;
    }
    return stream.has_value();
  }));
  Heard heard;
  ASSERT_EQ(tap.start(std::vector<std::uint32_t>{*stream}, heard.sink()), "");
  EXPECT_EQ(tap.pieceMs(), SilenceWatch::smallPieceMs);
  EXPECT_TRUE(waitUntil([&] { return tap.pieceMs() == SilenceWatch::largePieceMs; }));
  EXPECT_EQ(heard.loudCalls, 0);

  player.setAmplitude(0.3f);
  EXPECT_TRUE(waitUntil([&] { return heard.loudCalls > 0; }));
  EXPECT_TRUE(waitUntil([&] { return tap.pieceMs() == SilenceWatch::smallPieceMs; }));

  player.setAmplitude(0.0f);
  EXPECT_TRUE(waitUntil([&] { return tap.pieceMs() == SilenceWatch::largePieceMs; }));
  EXPECT_TRUE(tap.healthy());
  tap.stop();
  EXPECT_EQ(tap.pieceMs(), 0);
}

}  // namespace
}  // namespace tavix
