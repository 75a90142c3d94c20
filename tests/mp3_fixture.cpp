#include "tests/mp3_fixture.h"

#include <lame/lame.h>

#include <cmath>
#include <vector>

namespace tavix::testing {

std::string mp3Tone(double seconds, double hz, float amplitude, int channels, int rate) {
  lame_global_flags* lame = lame_init();
  lame_set_in_samplerate(lame, rate);
  lame_set_out_samplerate(lame, rate);
  lame_set_num_channels(lame, channels);
  lame_set_mode(lame, channels == 1 ? MONO : STEREO);
  lame_set_brate(lame, 128);
  lame_set_quality(lame, 7);
  lame_init_params(lame);
  const int frames = static_cast<int>(seconds * rate);
  std::vector<float> tone(static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i) tone[i] = amplitude * static_cast<float>(std::sin(2 * M_PI * hz * i / rate));
  std::vector<unsigned char> out(static_cast<std::size_t>(1.25 * frames + 7200 + 16384));
  int n = lame_encode_buffer_ieee_float(lame, tone.data(), tone.data(), frames, out.data(), static_cast<int>(out.size()));
  std::string bytes(reinterpret_cast<const char*>(out.data()), n > 0 ? n : 0);
  n = lame_encode_flush(lame, out.data(), static_cast<int>(out.size()));
  bytes.append(reinterpret_cast<const char*>(out.data()), n > 0 ? n : 0);
  lame_close(lame);
  return bytes;
}

}  // namespace tavix::testing
