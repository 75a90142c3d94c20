#pragma once
// Moving orb levels for the rendering benchmark: a steady synthetic signal
// in place of sound.

#include <chrono>

#include "audio/orb_bands.h"

namespace tavix::OrbLevels {

OrbBands at(std::chrono::steady_clock::time_point t);

}  // namespace tavix::OrbLevels
