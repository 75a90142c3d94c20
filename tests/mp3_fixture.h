#pragma once
// MP3 files made at test time (LAME): a sine tone of the test's choosing.

#include <string>

namespace tavix::testing {

// `seconds` of a `hz` sine at `amplitude` on every channel, as MP3 bytes.
std::string mp3Tone(double seconds, double hz, float amplitude, int channels = 1, int rate = 44100);

}  // namespace tavix::testing
