#include "audio/band_meter.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

namespace tavix {
namespace {

constexpr float kPowerFloor = 1e-12f;
constexpr float kSnap = 0.002f;
constexpr float kSizeAttack = 0.008f, kSizeRelease = 0.14f;
constexpr float kShimmerAttack = 0.004f, kShimmerRelease = 0.09f;

float dB(float power) { return 10 * std::log10(std::max(kPowerFloor, power)); }

// One smoothing step of `value` toward `target` with time constant tau.
void approach(float& value, float target, float tau, float dt) {
  value += (1 - std::exp(-dt / tau)) * (target - value);
}

}  // namespace

float clamp01(float value) {
  if (std::isnan(value) || value < 0) return 0;
  return value > 1 ? 1 : value;
}

BandMeter::BandMeter() {
  for (int k = 0; k < n; ++k) window_[k] = 0.5f * (1 - std::cos(2 * static_cast<float>(M_PI) * k / n));
  setup_ = kiss_fftr_alloc(n, 0, nullptr, nullptr);
  if (!setup_) throw std::bad_alloc();
}

BandMeter::~BandMeter() { kiss_fftr_free(setup_); }

void BandMeter::reset(double sampleRate) {
  sampleRate_ = sampleRate > 0 ? static_cast<float>(sampleRate) : 48000;
  ring_.fill(0);
  ringPos_ = 0;
  sinceHop_ = 0;
  env_ = {};
  glowStage_ = 0;
  std::lock_guard guard(lock_);
  bands_ = {};
}

void BandMeter::process(std::span<const AudioBuffer> buffers, Clock::time_point now) {
  auto usable = [](const AudioBuffer& b) { return b.bytes > 0 && b.data; };
  auto channelsOf = [](const AudioBuffer& b) -> std::size_t { return b.channels ? b.channels : 1; };
  std::size_t totalChannels = 0, frames = SIZE_MAX;
  for (const AudioBuffer& b : buffers) {
    if (!usable(b)) continue;
    frames = std::min(frames, b.bytes / (sizeof(float) * channelsOf(b)));
    totalChannels += channelsOf(b);
  }
  if (totalChannels > 0 && frames > 0) {
    const float scale = 1.0f / static_cast<float>(totalChannels);
    for (std::size_t i = 0; i < frames; ++i) {
      float sum = 0;
      for (const AudioBuffer& b : buffers) {
        if (!usable(b)) continue;
        const std::size_t channels = channelsOf(b);
        for (std::size_t c = 0; c < channels; ++c) sum += b.data[i * channels + c];
      }
      push(sum * scale);
    }
  }
  std::lock_guard guard(lock_);
  lastCallback_ = now;
}

void BandMeter::push(float sample) {
  ring_[ringPos_] = sample;
  ringPos_ = (ringPos_ + 1) % n;
  if (++sinceHop_ == hop) {
    sinceHop_ = 0;
    analyse();
  }
}

OrbBands BandMeter::bands() const {
  std::lock_guard guard(lock_);
  return bands_;
}

float BandMeter::level() const {
  std::lock_guard guard(lock_);
  return bands_.size;
}

BandMeter::Clock::time_point BandMeter::lastCallback() const {
  std::lock_guard guard(lock_);
  return lastCallback_;
}

std::pair<int, int> BandMeter::bins(float sampleRate, float lo, float hi) {
  const float width = sampleRate / n;
  return {std::max(1, static_cast<int>(std::ceil(lo / width))),
          std::min(n / 2 - 1, static_cast<int>(std::floor(hi / width)))};
}

bool BandMeter::calledWithin(Clock::duration span, Clock::time_point now) const {
  const Clock::time_point last = lastCallback();
  // The distant past is never recent (and now - min would overflow).
  return last != Clock::time_point::min() && now - last < span;
}

float BandMeter::bandPower(float lo, float hi) const {
  const auto [first, last] = bins(sampleRate_, lo, hi);
  float power = 0;
  for (int k = first; k <= last; ++k) power += re_[k] * re_[k] + im_[k] * im_[k];
  return power;
}

void BandMeter::analyse() {
  float mean = 0;
  for (int i = 0; i < n; ++i) {
    frame_[i] = ring_[(ringPos_ + i) % n];
    mean += frame_[i];
  }
  mean /= n;
  float energy = 0;
  for (int i = 0; i < n; ++i) {
    const float d = frame_[i] - mean;
    energy += d * d;
    frame_[i] = d * window_[i];
  }
  const float loudness = dB(energy / n);

  float midTarget = 0, lowTarget = 0, shimmerTarget = 0;
  if (loudness > gateDB) {
    static_assert(sizeof(kiss_fft_cpx) == 2 * sizeof(float));
    auto* bins = reinterpret_cast<kiss_fft_cpx*>(spectrum_.data());
    kiss_fftr(setup_, frame_.data(), bins);
    // The levels' decibel scales were set on an FFT whose bins hold twice
    // the plain transform; KissFFT gives the plain value.
    for (int k = 0; k < n / 2; ++k) {
      re_[k] = 2 * bins[k].r;
      im_[k] = 2 * bins[k].i;
    }
    const float low = bandPower(80, 300), mid = bandPower(300, 3000), high = bandPower(4000, 12000);
    midTarget = clamp01((dB(mid) - midFloorDB) / midRangeDB);
    lowTarget = clamp01((dB(low) - lowFloorDB) / lowRangeDB);
    const float share = high / std::max(kPowerFloor, low + mid + high);
    shimmerTarget = clamp01((loudness - gateDB) / 20) * clamp01((share - 0.14f) / 0.45f);
  }

  const float dt = hop / sampleRate_;
  approach(env_.size, midTarget, midTarget > env_.size ? kSizeAttack : kSizeRelease, dt);
  approach(glowStage_, lowTarget, glowStage_ < lowTarget ? glowAttackTau : glowReleaseTau, dt);
  approach(env_.glow, glowStage_, env_.glow < glowStage_ ? glowAttackTau : glowReleaseTau, dt);
  if (glowStage_ < kSnap && env_.glow < kSnap) glowStage_ = env_.glow = 0;
  approach(env_.shimmer, shimmerTarget, shimmerTarget > env_.shimmer ? kShimmerAttack : kShimmerRelease, dt);
  if (env_.size < kSnap) env_.size = 0;
  if (env_.shimmer < kSnap) env_.shimmer = 0;

  std::lock_guard guard(lock_);
  bands_ = env_;
}

}  // namespace tavix
