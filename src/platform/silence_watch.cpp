#include "platform/silence_watch.h"

#include <algorithm>
#include <cmath>

namespace tavix {

bool SilenceWatch::heard(const float* samples, std::size_t count, double seconds) {
  const bool sound = samples && std::any_of(samples, samples + count, [](float s) { return std::fabs(s) >= floor; });
  const bool wasQuiet = quiet_;
  if (sound) {
    silentFor_ = 0;
    quiet_ = false;
  } else {
    silentFor_ += std::max(0.0, seconds);
    quiet_ = silentFor_ >= quietAfterSeconds;
  }
  return quiet_ != wasQuiet;
}

void SilenceWatch::reset() {
  silentFor_ = 0;
  quiet_ = false;
}

}  // namespace tavix
