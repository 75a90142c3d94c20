#pragma once
// Playing one sound at a time to the default output (or a chosen one):
// PulseAudioPlayer (pulse_audio_player.h) over the sound server,
// FakeAudioPlayer (fake_audio_player.h) for unit tests. Called on the main
// thread.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tavix {

// Interleaved 32-bit float frames.
struct Sound {
  std::vector<float> samples;
  std::uint32_t channels = 1;
  double sampleRate = 44100;

  std::size_t frames() const { return channels ? samples.size() / channels : 0; }
};

class AudioPlayer {
 public:
  virtual ~AudioPlayer() = default;

  // Stops what plays and starts this sound. `finished` runs once, on the
  // main thread, when the sound has been played to its end or the output
  // went away; never after stop() or a later play(). Answers "" when the
  // sound is playing, else why not (one sentence).
  virtual std::string play(Sound sound, std::function<void()> finished) = 0;
  // Stops at once; any time, also twice.
  virtual void stop() = 0;
  // Between play() and the end of the sound (or stop()).
  virtual bool isPlaying() const = 0;
  // Seconds of the current sound heard so far; 0 before it is heard.
  virtual double currentTime() const = 0;
};

}  // namespace tavix
