// The player on the private PulseAudio server, into a null sink of the
// test's own whose monitor tells what was heard.

#include "platform/pulse_audio_player.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/main_thread.h"
#include "platform/mp3_decoder.h"
#include "tests/mp3_fixture.h"
#include "tests/pulse_player.h"

namespace tavix {
namespace {

using std::chrono::milliseconds;
using testing::waitUntil;

Sound tone(double seconds, float amplitude, std::uint32_t channels = 1) {
  Sound s;
  s.channels = channels;
  s.sampleRate = 44100;
  const auto frames = static_cast<std::size_t>(seconds * s.sampleRate);
  for (std::size_t f = 0; f < frames; ++f) {
    for (std::uint32_t c = 0; c < channels; ++c) {
      s.samples.push_back(amplitude * static_cast<float>(std::sin(2 * M_PI * 440 * f / s.sampleRate)));
    }
  }
  return s;
}

class PulseAudioPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override { TAVIX_SKIP_WITHOUT_PULSE(); }

  const std::string sinkName = "player_" + std::to_string(::getpid());
  testing::NullSink sink{sinkName};
  std::shared_ptr<PulseConnection> pulse =
      std::make_shared<PulseConnection>(PulseConnection::Options{"Tavix test", "org.example.PlayerTest"});
  PulseAudioPlayer player{pulse, sinkName};
};

TEST_F(PulseAudioPlayerTest, PlaysToTheEndAndSaysSo) {
  ASSERT_TRUE(sink.loaded());
  testing::MonitorLevel monitor(sinkName);
  ASSERT_TRUE(monitor.started());
  bool finished = false;
  const auto mp3 = decodeMp3(testing::mp3Tone(0.8, 440, 0.5f, 2));
  ASSERT_TRUE(mp3);
  ASSERT_EQ(player.play(*mp3, [&] { finished = true; }), "");
  EXPECT_TRUE(player.isPlaying());
  EXPECT_TRUE(waitUntil([&] { return player.currentTime() > 0.2; }));
  EXPECT_TRUE(waitUntil([&] { return monitor.peak() > 0.2f; })) << monitor.peak();
  EXPECT_TRUE(MainThread::runUntil([&] { return finished; }, std::chrono::seconds(30)));
  EXPECT_FALSE(player.isPlaying());
  EXPECT_EQ(player.currentTime(), 0);
}

TEST_F(PulseAudioPlayerTest, StopAndANewSoundSilenceTheOldOne) {
  ASSERT_TRUE(sink.loaded());
  testing::MonitorLevel monitor(sinkName);
  ASSERT_TRUE(monitor.started());
  int firstEnds = 0, secondEnds = 0;
  ASSERT_EQ(player.play(tone(3.0, 0.5f), [&] { ++firstEnds; }), "");
  ASSERT_TRUE(waitUntil([&] { return monitor.peak() > 0.2f; }));
  ASSERT_EQ(player.play(tone(0.3, 0.5f, 2), [&] { ++secondEnds; }), "");
  EXPECT_TRUE(MainThread::runUntil([&] { return secondEnds == 1; }, std::chrono::seconds(30)));
  // The first, 3 s long, was cut off: the output falls silent.
  EXPECT_TRUE(waitUntil([&] { return monitor.last() < 0.01f; }, milliseconds(1000)));
  ASSERT_EQ(player.play(tone(3.0, 0.5f), [&] { ++firstEnds; }), "");
  ASSERT_TRUE(waitUntil([&] { return player.currentTime() > 0.1; }));
  player.stop();
  player.stop();
  EXPECT_FALSE(player.isPlaying());
  MainThread::runUntil([] { return false; }, milliseconds(300));
  EXPECT_EQ(firstEnds, 0);
  EXPECT_EQ(secondEnds, 1);
}

TEST_F(PulseAudioPlayerTest, RefusesAnEmptySound) {
  EXPECT_NE(player.play(Sound{}, [] {}), "");
  Sound odd = tone(0.1, 0.5f);
  odd.channels = 0;
  EXPECT_NE(player.play(odd, [] {}), "");
  EXPECT_FALSE(player.isPlaying());
}

}  // namespace
}  // namespace tavix
