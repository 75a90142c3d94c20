#pragma once
// Turns a stream of audio samples into the orb's three levels. The last 512
// mono samples are kept in a ring; every 256 samples the offset is removed,
// a Hann window applied, the loudness measured, a 512-point FFT taken, the
// power of three bands mapped to 0..1 on decibel scales and smoothed with
// separate attack and release times.
//
// One thread feeds a meter (process or push); any thread may read bands,
// level and lastCallback, which are published under a lock.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <utility>

#include "audio/orb_bands.h"

struct kiss_fftr_state;

namespace tavix {

// Not a number gives 0; the rest is clamped to 0..1.
float clamp01(float value);

// One buffer of interleaved 32-bit float frames.
struct AudioBuffer {
  const float* data = nullptr;
  std::size_t bytes = 0;
  std::uint32_t channels = 0;  // 0 is read as 1
};

class BandMeter {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr int n = 512;
  static constexpr int log2n = 9;
  static constexpr int hop = 256;
  static constexpr float gateDB = -52;
  static constexpr float glowAttackTau = 0.06f;
  static constexpr float glowReleaseTau = 0.18f;
  static constexpr float lowFloorDB = 7;
  static constexpr float lowRangeDB = 36;
  static constexpr float midFloorDB = 10;
  static constexpr float midRangeDB = 36;

  BandMeter();
  ~BandMeter();
  BandMeter(const BandMeter&) = delete;
  BandMeter& operator=(const BandMeter&) = delete;

  // Back to silence for a new stream; a rate of 0 or less means 48000 Hz.
  void reset(double sampleRate);

  // Mixes the buffers down to mono (frames up to the shortest buffer) and
  // feeds the samples; moves lastCallback to `now` even when no buffer
  // holds a sample.
  void process(std::span<const AudioBuffer> buffers, Clock::time_point now = Clock::now());
  // Feeds one mono sample; every 256th runs an analysis.
  void push(float sample);

  // The first and last FFT bin summed for the band lo..hi Hz (none when
  // last < first).
  static std::pair<int, int> bins(float sampleRate, float lo, float hi);

  OrbBands bands() const;
  float level() const;
  // When process() last ran; the distant past before that.
  Clock::time_point lastCallback() const;
  // Whether process() ran less than `span` before `now`.
  bool calledWithin(Clock::duration span, Clock::time_point now = Clock::now()) const;

 private:
  void analyse();
  float bandPower(float lo, float hi) const;

  mutable std::mutex lock_;
  OrbBands bands_;
  Clock::time_point lastCallback_ = Clock::time_point::min();

  std::array<float, n> ring_{};
  int ringPos_ = 0;
  int sinceHop_ = 0;
  float sampleRate_ = 48000;
  std::array<float, n> window_{};
  kiss_fftr_state* setup_ = nullptr;
  std::array<float, n> frame_{};
  std::array<float, n + 2> spectrum_{};  // the FFT's n/2 + 1 complex bins
  std::array<float, n / 2> re_{};
  std::array<float, n / 2> im_{};
  OrbBands env_;
  float glowStage_ = 0;
};

}  // namespace tavix
