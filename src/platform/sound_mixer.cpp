#include "platform/sound_mixer.h"

#include <algorithm>

namespace tavix {

void SoundMixer::reset(std::size_t streams) {
  base_ = 0;
  sum_.clear();
  next_.assign(streams, 0);
}

void SoundMixer::add(std::size_t stream, const float* samples, std::size_t frames, const Out& out) {
  if (stream >= next_.size() || frames == 0) return;
  std::uint64_t& at = next_[stream];
  at = std::max(at, base_);
  const std::size_t offset = static_cast<std::size_t>(at - base_) * channels_;
  const std::size_t count = frames * channels_;
  if (sum_.size() < offset + count) sum_.resize(offset + count, 0.0f);
  for (std::size_t i = 0; i < count; ++i) sum_[offset + i] += samples[i];
  at += frames;

  const std::uint64_t furthest = *std::max_element(next_.begin(), next_.end());
  const std::uint64_t waitFloor = furthest > maxLag_ ? furthest - maxLag_ : 0;
  std::uint64_t ready = furthest;
  for (std::uint64_t n : next_) ready = std::min(ready, std::max(n, waitFloor));
  if (ready <= base_) return;
  const std::size_t done = static_cast<std::size_t>(ready - base_);
  out(sum_.data(), done);
  sum_.erase(sum_.begin(), sum_.begin() + static_cast<std::ptrdiff_t>(done * channels_));
  base_ = ready;
}

}  // namespace tavix
