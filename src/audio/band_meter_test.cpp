#include "audio/band_meter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tavix {
namespace {

constexpr double kRate = 48000;

// Pushes `count` samples of a sine, continuing its phase from `start`.
void sine(BandMeter& meter, double hz, double amplitude, int count, int start = 0, double rate = kRate) {
  for (int i = start; i < start + count; ++i) meter.push(static_cast<float>(amplitude * std::sin(2 * M_PI * hz * i / rate)));
}

TEST(Clamp01, Table) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float in, out;
  } cases[] = {{std::nanf(""), 0}, {-0.5f, 0}, {-inf, 0}, {0.25f, 0.25f}, {1.7f, 1}, {inf, 1}};
  for (const auto& c : cases) EXPECT_EQ(clamp01(c.in), c.out) << c.in;
}

TEST(BandMeter, BandEdgesAtEachRate) {
  const struct {
    float rate;
    std::pair<int, int> low, mid, high;
  } cases[] = {
      {48000, {1, 3}, {4, 32}, {43, 128}},
      {44100, {1, 3}, {4, 34}, {47, 139}},
      {22050, {2, 6}, {7, 69}, {93, 255}},
      {16000, {3, 9}, {10, 96}, {128, 255}},  // the high band stops at the last bin
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BandMeter::bins(c.rate, 80, 300), c.low) << c.rate;
    EXPECT_EQ(BandMeter::bins(c.rate, 300, 3000), c.mid) << c.rate;
    EXPECT_EQ(BandMeter::bins(c.rate, 4000, 12000), c.high) << c.rate;
  }
}

// A 1,500 Hz sine at 0.1 sampled at 48 kHz: the voice band's level after
// two and after four analyses; a rate of 0 or below means 48 kHz.
TEST(BandMeter, ReferenceLevelsOfAVoiceBandTone) {
  for (double rate : {48000.0, 0.0, -44100.0}) {
    BandMeter meter;
    meter.reset(rate);
    sine(meter, 1500, 0.1, 512);
    EXPECT_NEAR(meter.bands().size, 0.3864, 5e-5) << rate;
    EXPECT_FLOAT_EQ(meter.level(), meter.bands().size);
    sine(meter, 1500, 0.1, 512, 512);
    EXPECT_NEAR(meter.bands().size, 0.5095, 5e-5) << rate;
  }
}

// The loudest level follows a tone as it moves through the low, voice and
// high bands.
TEST(BandMeter, SweepLeadsWithTheBandOfTheTone) {
  enum Lead { glow, size, shimmer };
  const struct {
    double hz;
    Lead lead;
  } steps[] = {{120, glow}, {200, glow}, {260, glow}, {500, size}, {1000, size}, {2000, size},
               {2800, size}, {5000, shimmer}, {8000, shimmer}, {11000, shimmer}};
  BandMeter meter;
  meter.reset(kRate);
  int at = 0;
  for (const auto& step : steps) {
    sine(meter, step.hz, 0.1, 9600, at);  // 0.2 s: the levels settle
    at += 9600;
    const OrbBands b = meter.bands();
    const float levels[] = {b.glow, b.size, b.shimmer};
    for (int other = 0; other < 3; ++other) {
      if (other == step.lead) continue;
      EXPECT_GT(levels[step.lead], levels[other]) << step.hz << " Hz, band " << other;
    }
  }
}

TEST(BandMeter, SilenceAfterSoundFallsToExactlyZero) {
  BandMeter meter;
  meter.reset(kRate);
  sine(meter, 150, 0.2, 4096);
  sine(meter, 6000, 0.2, 4096);
  sine(meter, 1500, 0.2, 4096);
  OrbBands before = meter.bands();
  ASSERT_GT(before.size, 0.3);
  ASSERT_GT(before.glow, 0.01);
  int hops = 0;
  while (hops < 400) {
    for (int i = 0; i < BandMeter::hop; ++i) meter.push(0);
    ++hops;
    const OrbBands b = meter.bands();
    EXPECT_LE(b.size, before.size);
    EXPECT_LE(b.glow, before.glow);
    before = b;
    if (b.size == 0 && b.glow == 0 && b.shimmer == 0) break;
  }
  // Release times of a fraction of a second: gone well within 2 s.
  EXPECT_LT(hops, 375);
  EXPECT_GT(hops, 5);
}

TEST(BandMeter, ConstantOffsetIsSilence) {
  BandMeter meter;
  meter.reset(kRate);
  // A second of it: the step in from the silent ring has faded.
  for (int i = 0; i < 48000; ++i) meter.push(0.5f);
  const OrbBands b = meter.bands();
  EXPECT_EQ(b.size, 0);
  EXPECT_EQ(b.glow, 0);
  EXPECT_EQ(b.shimmer, 0);
}

TEST(BandMeter, AnalysesEvery256thSample) {
  BandMeter meter;
  meter.reset(kRate);
  sine(meter, 1500, 0.1, 255);
  EXPECT_EQ(meter.level(), 0);
  sine(meter, 1500, 0.1, 1, 255);
  EXPECT_GT(meter.level(), 0);
}

std::vector<float> tone(int frames, int channels, double hz, double amplitude, int invertChannel = -1) {
  std::vector<float> out;
  for (int i = 0; i < frames; ++i) {
    const float v = static_cast<float>(amplitude * std::sin(2 * M_PI * hz * i / kRate));
    for (int c = 0; c < channels; ++c) out.push_back(c == invertChannel ? -v : v);
  }
  return out;
}

AudioBuffer bufferOf(const std::vector<float>& samples, std::uint32_t channels) {
  return {samples.data(), samples.size() * sizeof(float), channels};
}

TEST(BandMeter, ProcessMixesBuffersUpToTheShortest) {
  const auto stereo = tone(255, 2, 1500, 0.1);
  const auto mono = tone(400, 1, 1500, 0.1);
  BandMeter meter;
  meter.reset(kRate);
  const AudioBuffer both[] = {bufferOf(stereo, 2), bufferOf(mono, 0)};  // 0 channels: mono
  const auto t = BandMeter::Clock::now();
  meter.process(both, t);
  EXPECT_EQ(meter.level(), 0) << "only the shorter buffer's 255 frames count";
  EXPECT_EQ(meter.lastCallback(), t);
  meter.push(0.1f * static_cast<float>(std::sin(2 * M_PI * 1500 * 255 / kRate)));
  EXPECT_GT(meter.level(), 0);
}

TEST(BandMeter, ProcessAveragesAllChannels) {
  // Left and right cancel out: the mixdown is silence however loud each is.
  const auto opposed = tone(2048, 2, 1500, 0.5, 1);
  BandMeter meter;
  meter.reset(kRate);
  const AudioBuffer one[] = {bufferOf(opposed, 2)};
  meter.process(one);
  EXPECT_EQ(meter.level(), 0);
  const auto same = tone(2048, 2, 1500, 0.5);
  const AudioBuffer two[] = {bufferOf(same, 2)};
  meter.process(two);
  EXPECT_GT(meter.level(), 0.5);
}

TEST(BandMeter, BufferListWithoutSamplesStillCountsAsACallback) {
  BandMeter meter;
  EXPECT_EQ(meter.lastCallback(), BandMeter::Clock::time_point::min());
  const float sample = 0.5f;
  const AudioBuffer empty[] = {{nullptr, 64, 2}, {&sample, 0, 1}, {&sample, 4, 2}};  // the last is less than one frame
  const auto t = BandMeter::Clock::now();
  meter.process(empty, t);
  EXPECT_EQ(meter.lastCallback(), t);
  meter.process({}, t + std::chrono::seconds(1));
  EXPECT_EQ(meter.lastCallback(), t + std::chrono::seconds(1));
}

}  // namespace
}  // namespace tavix
