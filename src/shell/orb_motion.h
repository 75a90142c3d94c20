#pragma once
// The orb as the window draws it over the page (on machines that paint on
// the CPU, where repainting the page's own canvas 30 times a second costs a
// core): where the page keeps it, how it looks, and how the shown levels
// follow the sound. The page's own orb follows the same rules.

#include <array>
#include <nlohmann/json.hpp>

#include "audio/orb_audio.h"

namespace tavix {

// Drawing factors: attack and release are the shares of the distance to a
// rising and a falling level covered per step; the gains scale glow, shimmer
// and the rim's resting brightness.
struct OrbTuning {
  double attack = 0.55;
  double release = 0.14;
  double glowGain = 0.85;
  double shimmerGain = 1;
  double rimGain = 0.2;
};

// The orb's place in page coordinates (CSS pixels), its colour and tuning.
struct OrbPlace {
  bool shown = false;
  double x = 0, y = 0, width = 0, height = 0;
  std::array<double, 3> rgb{70, 150, 245};
  OrbTuning tuning;
};

// Reads the page's "orbPlace" command. Numbers out of their range are
// clamped and missing ones keep their defaults; a place without a finite,
// positive size is not shown.
OrbPlace orbPlaceFrom(const nlohmann::json& message);

class OrbMotion {
 public:
  void setTuning(const OrbTuning& tuning) { tuning_ = tuning; }
  void setTarget(const OrbBands& target);
  // One drawn frame: two steps of the 60-a-second level stream toward the
  // target.
  void frame();
  // Nothing to animate: the target is silent and the shown levels have faded.
  bool settled() const;
  // Shown size, glow and shimmer, each 0..1, with the gains applied.
  OrbBands shown() const;

 private:
  OrbTuning tuning_;
  std::array<double, 3> target_{};
  std::array<double, 3> shown_{};
};

}  // namespace tavix
