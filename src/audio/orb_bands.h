#pragma once

namespace tavix {

// The orb's three levels, each 0..1: size follows the voice band, glow the
// low band, shimmer the loudness of the high band.
struct OrbBands {
  float size = 0;
  float glow = 0;
  float shimmer = 0;
};

}  // namespace tavix
