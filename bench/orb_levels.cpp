#include "bench/orb_levels.h"

#include <cmath>

namespace tavix::OrbLevels {

OrbBands at(std::chrono::steady_clock::time_point t) {
  const double s = std::chrono::duration<double>(t.time_since_epoch()).count();
  auto wave = [s](double hz, double phase) { return static_cast<float>(0.5 + 0.5 * std::sin(2 * M_PI * hz * s + phase)); };
  return OrbBands{0.2f + 0.6f * wave(0.7, 0), 0.1f + 0.5f * wave(1.3, 1), 0.3f * wave(3.1, 2)};
}

}  // namespace tavix::OrbLevels
