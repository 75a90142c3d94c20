#pragma once
// Moving orb levels for measuring the cost of drawing the orb before the
// audio tap exists: set TAVIX_ORB_BENCH=1 and the orb follows a steady
// synthetic signal instead of silence. Never used otherwise.

#include <chrono>

#include "audio/orb_audio.h"

namespace tavix::BenchLevels {

bool enabled();  // TAVIX_ORB_BENCH is "1" (read once)
OrbBands at(std::chrono::steady_clock::time_point t);

}  // namespace tavix::BenchLevels
