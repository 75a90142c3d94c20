#include "platform/mic_capture_pulse.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

#include "tests/temp_dir.h"
#include "tests/tone_source.h"

namespace tavix {
namespace {

using namespace std::chrono_literals;

struct Heard {
  std::mutex mu;
  std::vector<float> samples;
  int rate = 0;
  std::thread::id thread;
  std::atomic<int> buffers{0};
  std::set<std::size_t> sizes;
};

MicCapture::Handler recordInto(Heard& heard) {
  return [&heard](const MicBuffer& buffer) {
    std::lock_guard lock(heard.mu);
    heard.rate = buffer.sampleRate;
    heard.thread = std::this_thread::get_id();
    heard.sizes.insert(buffer.frames());
    for (float f : buffer.floats) heard.samples.push_back(f);
    for (auto i : buffer.ints) heard.samples.push_back(static_cast<float>(i) / 32768.0f);
    ++heard.buffers;
  };
}

bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 10s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// What the sound server lists of its recording streams.
std::string sourceOutputs() {
  std::string out;
  if (FILE* p = ::popen("pactl list source-outputs 2>/dev/null", "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

double rms(const std::vector<float>& samples) {
  double sum = 0;
  for (float s : samples) sum += static_cast<double>(s) * s;
  return samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

TEST(PulseMicCapture, RecordsTheDefaultInputsFirstChannelOnItsOwnThreadInEitherFormat) {
  testing::TempDir dir;
  testing::ToneSource tone(dir.path(), 440.0, 0.5);
  ASSERT_TRUE(tone.ready()) << "module-pipe-source could not be loaded";
  for (auto format : {MicCapture::Format::Float32, MicCapture::Format::Int16}) {
    SCOPED_TRACE(format == MicCapture::Format::Float32 ? "float" : "int16");
    PulseMicCapture mic({"Tavix test", "org.example.TavixTest", "", 2048});
    Heard heard;
    ASSERT_EQ(mic.start(format, recordInto(heard)), std::nullopt);
    EXPECT_TRUE(mic.isRunning());
    ASSERT_TRUE(waitFor([&] {
      std::lock_guard lock(heard.mu);
      return heard.samples.size() >= 48000 / 2;
    }));
    // The stream is known as ours, so the microphone watch can tell it apart.
    EXPECT_NE(sourceOutputs().find("application.id = \"org.example.TavixTest\""), std::string::npos);
    mic.stop();
    const int buffersAtStop = heard.buffers;
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(heard.buffers, buffersAtStop) << "a buffer arrived after stop()";
    EXPECT_FALSE(mic.isRunning());

    std::lock_guard lock(heard.mu);
    EXPECT_EQ(heard.rate, testing::ToneSource::rate);
    EXPECT_EQ(heard.sizes, std::set<std::size_t>{2048});  // whole buffers, whatever the server's pieces
    EXPECT_NE(heard.thread, std::this_thread::get_id());
    // A sine of amplitude 0.5 has an RMS of about 0.354; silence would be 0.
    const std::vector<float> tail(heard.samples.end() - 4800, heard.samples.end());
    EXPECT_NEAR(rms(tail), 0.5 / std::sqrt(2.0), 0.05);
  }
}

TEST(PulseMicCapture, ANamedInputThatDoesNotExistIsASentence) {
  PulseMicCapture mic({"Tavix test", "org.example.TavixTest", "no_such_input", 2048});
  Heard heard;
  const auto failure = mic.start(MicCapture::Format::Float32, recordInto(heard));
  ASSERT_TRUE(failure.has_value());
  EXPECT_FALSE(failure->empty());
  EXPECT_FALSE(mic.isRunning());
}

}  // namespace
}  // namespace tavix
