#pragma once
// Listening to what the computer plays: all of it (the default output's
// monitor) or only chosen playing streams, summed into one. PulseAudioTap
// (pulse_audio_tap.h) asks the sound server; FakeAudioTap (fake_audio_tap.h)
// serves unit tests.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavix {

class AudioTap {
 public:
  // A stream that plays now, and the id (AppIdentity) of the app playing it.
  struct Player {
    std::uint32_t stream = 0;
    std::string appId;
  };
  // Interleaved 32-bit float frames, on the tap's own thread.
  using Sink = std::function<void(const float* samples, std::size_t frames, std::uint32_t channels)>;

  virtual ~AudioTap() = default;

  // The streams playing now, by stream id. Never blocks on the server;
  // empty while it cannot be reached.
  virtual std::vector<Player> players() const = 0;

  // Stops what runs, then listens to all sound (streams = none) or to these
  // playing streams summed, handing the sound to sink. Waits a few seconds
  // at most for the server. Answers "" when listening, else why not (one
  // sentence).
  virtual std::string start(const std::optional<std::vector<std::uint32_t>>& streams, Sink sink) = 0;
  // Stops listening; once it returns, sink is not called again. Any time,
  // also twice.
  virtual void stop() = 0;

  // Started and every stream still connected. A stream that is quiet (an
  // app that sends nothing while silent) is still healthy; one whose app
  // quit, whose output went away, or whose server went away is not.
  virtual bool healthy() const = 0;
  // The frame rate of the sound given to sink (valid once started).
  virtual double sampleRate() const = 0;
  // The name of the output listened to, for the log (valid once started).
  virtual std::string outputName() const = 0;

  // Called on any thread when the playing streams change or a started
  // stream breaks; must not call back into the tap.
  virtual void setOnChange(std::function<void()> onChange) = 0;
};

}  // namespace tavix
