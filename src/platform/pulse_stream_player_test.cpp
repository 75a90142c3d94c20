// The stream player on the private PulseAudio server, into a null sink of
// the test's own whose monitor tells what was heard.

#include "platform/pulse_stream_player.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/main_thread.h"
#include "platform/mic_capture_pulse.h"
#include "tests/pulse_player.h"

namespace tavix {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

std::vector<float> tone(double seconds, float amplitude) {
  std::vector<float> out(static_cast<std::size_t>(seconds * 22050));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = amplitude * static_cast<float>(std::sin(2 * M_PI * 440 * i / 22050.0));
  return out;
}

class PulseStreamPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TAVIX_SKIP_WITHOUT_PULSE();
    ASSERT_TRUE(sink.loaded());
    ASSERT_TRUE(monitor.started());
  }

  const std::string sinkName = "stream_" + std::to_string(::getpid());
  testing::NullSink sink{sinkName};
  testing::MonitorLevel monitor{sinkName};
  std::shared_ptr<PulseConnection> pulse =
      std::make_shared<PulseConnection>(PulseConnection::Options{"Tavix test", "org.example.StreamTest"});
  PulseStreamPlayer player{pulse, sinkName};
};

TEST_F(PulseStreamPlayerTest, PlaysChunksInOrderAndTapsWhatItPlays) {
  std::atomic<std::size_t> tapped{0};
  // A microphone records meanwhile, as in a call.
  PulseMicCapture mic({"Tavix test", "org.example.StreamTest", "fakemic", 2048});
  ASSERT_EQ(mic.start(MicCapture::Format::Float32, [](const MicBuffer&) {}), std::nullopt);
  ASSERT_EQ(player.open(22050, [&](std::span<const float> s) { tapped += s.size(); }), "");
  std::vector<int> done;
  const auto start = Clock::now();
  for (int i = 0; i < 3; ++i) player.enqueue(tone(0.3, 0.5f), [&done, i] { done.push_back(i); });
  // A short last chunk plays too, without waiting for the buffer to fill.
  player.enqueue(tone(0.01, 0.5f), [&done] { done.push_back(3); });
  EXPECT_TRUE(MainThread::runUntil([&] { return monitor.peak() > 0.2f; }, std::chrono::seconds(30))) << monitor.peak();
  ASSERT_TRUE(MainThread::runUntil([&] { return done.size() == 4; }, std::chrono::seconds(30)));
  EXPECT_EQ(done, (std::vector<int>{0, 1, 2, 3}));
  // Played in real time, and the last one ends when it has been heard out
  // (0.91 s of sound), not when it was handed to the server.
  EXPECT_GE(Clock::now() - start, milliseconds(910));
  EXPECT_EQ(tapped, 3 * 6615u + 220u);
  EXPECT_TRUE(player.isOpen());
}

TEST_F(PulseStreamPlayerTest, AChunkQueuedWhileTheLastOnePlaysEndsWhenItHasBeenHeard) {
  ASSERT_EQ(player.open(22050, {}), "");
  std::vector<Clock::time_point> ends;
  const auto start = Clock::now();
  player.enqueue(tone(0.3, 0.5f), [&] { ends.push_back(Clock::now()); });
  MainThread::runUntil([] { return false; }, milliseconds(150));
  player.enqueue(tone(0.3, 0.5f), [&] { ends.push_back(Clock::now()); });
  ASSERT_TRUE(MainThread::runUntil([&] { return ends.size() == 2; }, std::chrono::seconds(30)));
  EXPECT_GE(ends[0] - start, milliseconds(240));
  EXPECT_GE(ends[1] - start, milliseconds(600));
}

TEST_F(PulseStreamPlayerTest, FlushSilencesAtOnceAndDropsTheQueuedEnds) {
  ASSERT_EQ(player.open(22050, {}), "");
  // Opened well before the first chunk arrives, as a call opens it.
  MainThread::runUntil([] { return false; }, milliseconds(400));
  int done = 0;
  for (int i = 0; i < 120; ++i) player.enqueue(tone(0.25, 0.5f), [&done] { ++done; });  // 30 s queued
  ASSERT_TRUE(MainThread::runUntil([&] { return monitor.peak() > 0.2f; }, std::chrono::seconds(30)));
  player.flush();
  const int before = done;
  const auto flushed = Clock::now();
  EXPECT_TRUE(MainThread::runUntil([&] { return monitor.last() < 0.01f; }, std::chrono::seconds(30)));
  EXPECT_LT(Clock::now() - flushed, std::chrono::seconds(15));  // far sooner than the queue would end
  MainThread::runUntil([] { return false; }, milliseconds(300));
  EXPECT_LE(done, before + 1);  // at most the chunk that was already handed over
  // The output stays open for what comes next.
  monitor.reset();
  player.enqueue(tone(0.3, 0.5f), {});
  EXPECT_TRUE(MainThread::runUntil([&] { return monitor.peak() > 0.2f; }, std::chrono::seconds(30)));
  player.close();
  EXPECT_FALSE(player.isOpen());
}

}  // namespace
}  // namespace tavix
