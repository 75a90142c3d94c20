#pragma once
// Sums several capture streams that each deliver on their own schedule into
// one stream of interleaved frames. Each stream's frames are added at its
// own position; frames are handed on once every stream has reached them,
// except that a stream lagging the furthest one by more than `maxLag`
// frames (an app that sends nothing while it is silent) is not waited for:
// the frames it missed count as its silence, and what it sends later is
// added from the current point on.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace tavix {

class SoundMixer {
 public:
  using Out = std::function<void(const float* samples, std::size_t frames)>;

  SoundMixer(std::uint32_t channels, std::size_t maxLag) : channels_(channels), maxLag_(maxLag) {}

  // Starts over with this many streams (numbered from 0).
  void reset(std::size_t streams);
  // Adds one stream's frames and hands on what is complete.
  void add(std::size_t stream, const float* samples, std::size_t frames, const Out& out);

 private:
  std::uint32_t channels_;
  std::size_t maxLag_;
  std::uint64_t base_ = 0;            // frame number of sum_[0]
  std::vector<float> sum_;            // frames from base_ on
  std::vector<std::uint64_t> next_;   // each stream's next frame number
};

}  // namespace tavix
